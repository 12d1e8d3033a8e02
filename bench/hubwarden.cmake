# The hub helper with a 100,000-user hub: time until its state settles after login, the
# helper's peak RSS, and the time to build one full reply (target under 1 ms).
if(TARGET HubwardenTestSupport)
  add_executable(bench_hubwarden ${CMAKE_CURRENT_LIST_DIR}/HubwardenBench.cpp)
  target_link_libraries(bench_hubwarden PRIVATE HubwardenTestSupport HubwardenCore benchmark::benchmark)
  kx_strict(bench_hubwarden)
endif()
