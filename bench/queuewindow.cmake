# The downloads section's queue table scrolled over a 4,000,000-entry queue: the worst main-thread
# stall (a timed tool: run it offscreen, read the figures).
add_executable(QueueWindowBench ${CMAKE_CURRENT_SOURCE_DIR}/QueueWindowBench.cpp)
target_link_libraries(QueueWindowBench PRIVATE BrindleQueueUi)
kx_strict(QueueWindowBench)
