# The hub session views: chat rows and the hub user table under load (a timed tool).
add_executable(HubSessionBench ${CMAKE_CURRENT_SOURCE_DIR}/HubSessionBench.cpp)
target_link_libraries(HubSessionBench PRIVATE BrindleHubSessionUi)
kx_strict(HubSessionBench)
