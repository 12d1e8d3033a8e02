# The user table of a 100,000-user hub: loading the table (arranged on a worker, applied on the
# main thread) and one sort, then rebuilds after single joins (coalesced, one per 0.4 s) with the
# main thread's share of each. Targets: load and one sort under 0.5 s; one coalesced rebuild after
# a join under 50 ms of main-thread time.
# Measured on the shared 8-core development machine (load average about 15, other helpers building
# and testing), 100,000 users, two runs: load 202-233 ms wall (10-15 ms of it on the main thread),
# one sort by share 244-267 ms wall (11-12 ms main thread), together 446-500 ms; a rebuild after
# one join 15 ms median, 18 ms max of main-thread time (the arrangement itself, 165-230 ms, runs
# on a worker thread after the 0.4 s coalescing wait).
# Run: bench_hubusers [--users N] [--joins J]
add_executable(bench_hubusers ${CMAKE_CURRENT_LIST_DIR}/HubUsersBench.cpp)
target_link_libraries(bench_hubusers PRIVATE BrindleHubs)
kx_strict(bench_hubusers)
