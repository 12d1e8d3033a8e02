# Hub stores at scale: 300 stores over scripted sessions that answer in 1 to 5 ms, each polled
# once a second. Prints the main thread's CPU share and the poll jitter (how late each poll starts
# after the one second that follows the previous poll). Targets: under 5 % of one core, jitter
# under 50 ms.
# Measured on the shared 8-core development machine (load average about 14; 10 s, 3000 polls):
# main thread 0.5 % of one core, scripted sessions' timers included; poll jitter median 1.0 ms,
# p99 4.8 ms, max 5.3 ms.
# Run: bench_hubstores [--stores N] [--seconds S]
add_executable(bench_hubstores ${CMAKE_CURRENT_LIST_DIR}/HubStoresBench.cpp)
target_include_directories(bench_hubstores PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_hubstores PRIVATE BrindleHubs)
kx_strict(bench_hubstores)
