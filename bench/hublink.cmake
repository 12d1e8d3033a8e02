# Hub link: decoding and accepting one full 64 KB helper reply (target under 1 ms), and merging
# 200 search result pages of 100 results into one 20,000-result list.
# Run: bench_hublink (Google Benchmark; read the per-iteration times).
add_executable(bench_hublink ${CMAKE_CURRENT_LIST_DIR}/HubLinkBench.cpp)
target_link_libraries(bench_hublink PRIVATE BrindleHubLink benchmark::benchmark)
target_include_directories(bench_hublink PRIVATE ${CMAKE_SOURCE_DIR})
kx_strict(bench_hublink)
