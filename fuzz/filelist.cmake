# The file-list reader (plain XML and bzip2) and the queue snapshot reader: both read files
# other people control.
kx_fuzz(filelist ${CMAKE_CURRENT_SOURCE_DIR}/FileListFuzz.cpp DEPS QueueCore)
kx_fuzz(filelist_queuesnapshot ${CMAKE_CURRENT_SOURCE_DIR}/FileListQueueSnapshotFuzz.cpp DEPS QueueCore)
