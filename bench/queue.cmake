# Queue engine timings on a 4,000,000-entry mirror (a timed tool: run it, read the figures).
add_executable(QueueEngineBench ${CMAKE_CURRENT_SOURCE_DIR}/QueueEngineBench.cpp)
target_link_libraries(QueueEngineBench PRIVATE QueueCore benchmark::benchmark)
kx_strict(QueueEngineBench)
