# The queue store's main-thread latencies: the first journal write after a huge folder add, and
# the list's change set on a very large queue (a timed tool).
add_executable(QueueOpsBench ${CMAKE_CURRENT_SOURCE_DIR}/QueueOpsBench.cpp)
target_link_libraries(QueueOpsBench PRIVATE BrindleQueueStore SQLite::SQLite3)
kx_strict(QueueOpsBench)
