# Download queue: the stored JSON forms of byte ranges and sources.
kx_fuzz(queue_records ${CMAKE_CURRENT_SOURCE_DIR}/QueueRecordsFuzz.cpp DEPS BrindleQueue Qt6::Core)
