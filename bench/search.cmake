# A multi-hub search at its 20,000-answer cap (5 hubs, pages of 100): the cost of one refresh
# pass of the search document and of grouping every answer from scratch. Target: a refresh pass
# under 16 ms.
# Measured on the shared 8-core development machine (load average about 11, other builds and
# tests running): refresh pass with 500 new answers median 1.5 ms, p90 2.8 ms, max 13.6 ms; a
# pass with nothing new 0.001 ms; grouping all 20,000 answers from scratch median 62 ms.
# Run: bench_search
add_executable(bench_search ${CMAKE_CURRENT_LIST_DIR}/SearchBench.cpp)
target_include_directories(bench_search PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_search PRIVATE BrindleSearchCenter)
kx_strict(bench_search)
