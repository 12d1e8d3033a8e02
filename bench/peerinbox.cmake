# The active-mode listener and the peer inbox under abuse: slow sockets and a connection storm
# from one address while an expected peer from another waits to be served, then a flood of
# 1600-byte datagrams. Run: bench_peerinbox [storm seconds] (a timed tool; target: the expected
# peer served in under 1 s).
add_executable(bench_peerinbox ${CMAKE_CURRENT_LIST_DIR}/PeerInboxBench.cpp)
target_link_libraries(bench_peerinbox PRIVATE BrindlePeers)
target_include_directories(bench_peerinbox PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
kx_strict(bench_peerinbox)
