# The queue database: journal writer batches and the restore of a full queue (a timed tool).
add_executable(QueueStoreBench ${CMAKE_CURRENT_SOURCE_DIR}/QueueStoreBench.cpp)
target_link_libraries(QueueStoreBench PRIVATE BrindleQueue)
kx_strict(QueueStoreBench)
