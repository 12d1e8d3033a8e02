# Quitting with many hubs open: 100 real sandboxed helpers opened through the hub registry to one
# uhub (listening on 100 loopback ports, one hub address each), then the registry's shutdown,
# timed against its one deadline (12 s).
# Measured on the shared 8-core development machine (load average about 10): 100 hubs connected
# in 16.1 s (opened eight logins at a time), quit in 0.23 s with no helper left running.
# Run: bench_hubregistry [--hubs N]
if(TARGET HubwardenTestSupport)
  add_executable(bench_hubregistry ${CMAKE_CURRENT_LIST_DIR}/HubRegistryBench.cpp)
  target_link_libraries(bench_hubregistry PRIVATE BrindleHubs HubwardenTestSupport)
  kx_strict(bench_hubregistry)
endif()
