# Hub directory: decoding a full public hub list of 20,000 hubs, plain and bzip2-compressed
# (target: under 250 ms each on one core, off the main thread, so a refresh shows its list at once).
# Run: bench_hubdirectory (Google Benchmark; read the per-iteration times).
add_executable(bench_hubdirectory ${CMAKE_CURRENT_LIST_DIR}/HubDirectoryBench.cpp)
target_link_libraries(bench_hubdirectory PRIVATE BrindleHubDirectory BZip2::BZip2 benchmark::benchmark)
target_include_directories(bench_hubdirectory PRIVATE ${CMAKE_SOURCE_DIR})
kx_strict(bench_hubdirectory)
