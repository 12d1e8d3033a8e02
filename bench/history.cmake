# The transfer history: loading a history of 1,000,000 records and page queries over it (a timed tool).
add_executable(HistoryBench ${CMAKE_CURRENT_SOURCE_DIR}/HistoryBench.cpp)
target_link_libraries(HistoryBench PRIVATE BrindleHistory)
kx_strict(HistoryBench)
