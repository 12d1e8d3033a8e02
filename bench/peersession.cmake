# Peer sessions: a 1 GiB file range downloaded from a local scripted uploader over loopback,
# plain and TLS, printing MiB/s, CPU per MiB (the session's thread) and peak RSS.
# Then 200 answers of 16 KiB in turn from an uploader that writes each header and its bytes apart
# with Nagle on: answers/s, median and longest answer.
# Run: bench_peersession [MiB]  (a timed tool; targets: plain >= 1 GiB/s, TLS >= 0.8x plain,
# RSS flat).
add_executable(bench_peersession ${CMAKE_CURRENT_LIST_DIR}/PeerSessionBench.cpp)
target_link_libraries(bench_peersession PRIVATE BrindlePeers)
target_include_directories(bench_peersession PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
kx_strict(bench_peersession)
