# Hub helper feature paths at their bounds: paged result intake, full result pages, incoming
# searches at the queue bound, trace recording.
add_executable(bench_hubwarden_features ${CMAKE_CURRENT_LIST_DIR}/HubwardenFeaturesBench.cpp)
target_link_libraries(bench_hubwarden_features PRIVATE HubwardenCore benchmark::benchmark)
kx_strict(bench_hubwarden_features)
