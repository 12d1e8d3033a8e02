# Hub sessions at scale: 100 sandboxed helpers, each through its own relay, to one uhub, polled
# once a second. Prints the main thread's CPU share while polling and the RSS per helper.
# Measured on the shared 8-core development machine: 100 sessions connected in 3.8 s, main thread
# 0.8 % of one core while polling, 9.0 MiB RSS per helper including its two sandbox processes.
# Run: bench_hubsessions [--sessions N] [--seconds S]
if(TARGET HubwardenTestSupport)
  add_executable(bench_hubsessions ${CMAKE_CURRENT_LIST_DIR}/HubSessionsBench.cpp)
  target_link_libraries(bench_hubsessions PRIVATE BrindleHubLink HubwardenTestSupport benchmark::benchmark)
  kx_strict(bench_hubsessions)
endif()
