# The download scheduler: one pass over a large queue, cold and warm (a timed tool).
add_executable(DownloadSchedulerBench ${CMAKE_CURRENT_SOURCE_DIR}/DownloadSchedulerBench.cpp)
target_link_libraries(DownloadSchedulerBench PRIVATE BrindleDownloadScheduler SQLite::SQLite3)
kx_strict(DownloadSchedulerBench)
