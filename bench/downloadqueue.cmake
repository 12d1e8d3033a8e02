# The in-memory download queue at its full size (a timed tool: run it once, read the figures).
add_executable(DownloadQueueBench ${CMAKE_CURRENT_SOURCE_DIR}/DownloadQueueBench.cpp)
target_link_libraries(DownloadQueueBench PRIVATE BrindleQueue)
kx_strict(DownloadQueueBench)
