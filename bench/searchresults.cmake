# 20,000 answers from 5 hubs: grouping, building the rows, and one filter pass per filter change.
# Target: a filter change under 16 ms.
# Measured on the shared 8-core machine with other builds running (12,000 rows, 20 passes each):
# kind audio median 7.3 ms (p90 9.1), size bound and free slots 2.9 ms (p90 4.2), folded path
# text 2.8 ms (p90 4.2), user excluded 8.5 ms (p90 13.2); grouping all 20,000 answers median
# 84 ms and building the rows 95 ms, once per regrouping, not per filter change.
# Run: bench_search_results
add_executable(bench_search_results ${CMAKE_CURRENT_LIST_DIR}/SearchResultsBench.cpp)
target_link_libraries(bench_search_results PRIVATE BrindleSearchCenter)
kx_strict(bench_search_results)
target_include_directories(bench_search_results PRIVATE ${CMAKE_SOURCE_DIR}/tests)
