# Download queue: the stored JSON forms of byte ranges and sources (older queue journals). The
# decoders' own sources are compiled into the target, so that libFuzzer sees their coverage.
kx_fuzz(queue_records ${CMAKE_CURRENT_SOURCE_DIR}/QueueRecordsFuzz.cpp DEPS BrindleQueue Qt6::Core)
target_sources(fuzz_queue_records PRIVATE ${CMAKE_SOURCE_DIR}/BrindleApp/queue/ByteRanges.cpp
  ${CMAKE_SOURCE_DIR}/BrindleApp/queue/DownloadSource.cpp)
