# 20,000 answers from 5 hubs: grouping, building the rows, and one filter pass per filter change.
# Target: a filter change under 16 ms.
# Run: bench_search_results
add_executable(bench_search_results ${CMAKE_CURRENT_LIST_DIR}/SearchResultsBench.cpp)
target_link_libraries(bench_search_results PRIVATE BrindleSearchCenter)
kx_strict(bench_search_results)
