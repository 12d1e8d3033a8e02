# A history row's JSON and the older history journal are read back from disk: the record's
# decoder must take anything without harm, and what it accepts must encode and decode the same.
kx_fuzz(history_record ${CMAKE_CURRENT_SOURCE_DIR}/HistoryRecordFuzz.cpp DEPS BrindleHistory)
target_sources(fuzz_history_record PRIVATE ${CMAKE_SOURCE_DIR}/BrindleApp/history/FinishedTransferJson.cpp)
