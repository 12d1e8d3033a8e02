# Peer connections: reading a 200,000-line IP block list (time and memory) and block-list
# lookups per second (target: 1,000,000 or more on one core).
# Run: bench_peers (Google Benchmark; "items_per_second" of the lookup is the figure).
add_executable(bench_peers ${CMAKE_CURRENT_LIST_DIR}/PeersBench.cpp)
target_link_libraries(bench_peers PRIVATE BrindlePeers benchmark::benchmark)
target_include_directories(bench_peers PRIVATE ${CMAKE_SOURCE_DIR})
kx_strict(bench_peers)
