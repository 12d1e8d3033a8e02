# The hub helper with a 100,000-user hub: time until its state settles after login, the
# helper's peak RSS, and the time to build one full reply (target under 1 ms).
# Measured on the 8-core development machine under heavy load: settle 0.63 s, peak RSS 41 MiB,
# full listing 220 pages in 83 ms, full reply 84 us (with a full users page 0.30 ms).
if(TARGET HubwardenTestSupport)
  add_executable(bench_hubwarden ${CMAKE_CURRENT_LIST_DIR}/HubwardenBench.cpp)
  target_link_libraries(bench_hubwarden PRIVATE HubwardenTestSupport HubwardenCore benchmark::benchmark)
  kx_strict(bench_hubwarden)
endif()
