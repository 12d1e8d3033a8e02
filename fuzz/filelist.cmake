# The file-list reader (plain XML and bzip2) and the queue snapshot reader: both read files
# other people control. The readers' own sources are compiled into each target as well, so that
# libFuzzer sees their coverage and not only the harness's (the QueueCore library itself is
# built without coverage instrumentation).
set(kx_filelist_fuzzed DCFileList.cpp DCFileListError.cpp DCFileListReader.cpp DCFileListScanner.cpp
  DCFileListXMLDelegate.cpp SeededByteHash.cpp HugePageBlock.cpp BZip2Blocks.cpp)
list(TRANSFORM kx_filelist_fuzzed PREPEND ${CMAKE_SOURCE_DIR}/QueueCore/)
kx_fuzz(filelist ${CMAKE_CURRENT_SOURCE_DIR}/FileListFuzz.cpp DEPS QueueCore)
target_sources(fuzz_filelist PRIVATE ${kx_filelist_fuzzed})

set(kx_snapshot_fuzzed QueueSnapshotXML.cpp QueueSnapshotXMLDelegate.cpp QueueSnapshotError.cpp SafeQueueXMLStream.cpp)
list(TRANSFORM kx_snapshot_fuzzed PREPEND ${CMAKE_SOURCE_DIR}/QueueCore/)
kx_fuzz(filelist_queuesnapshot ${CMAKE_CURRENT_SOURCE_DIR}/FileListQueueSnapshotFuzz.cpp DEPS QueueCore)
target_sources(fuzz_filelist_queuesnapshot PRIVATE ${kx_snapshot_fuzzed})

# Plain XML under the standard limits, with a repetition marker that reaches deep and huge texts.
kx_fuzz(filelist_plain ${CMAKE_CURRENT_SOURCE_DIR}/FileListPlainFuzz.cpp DEPS QueueCore)
target_sources(fuzz_filelist_plain PRIVATE ${kx_filelist_fuzzed})

# The bzip2 block layer of the parallel read: layouts, framing and decoding blocks on their own.
kx_fuzz(filelist_blocks ${CMAKE_CURRENT_SOURCE_DIR}/FileListBlocksFuzz.cpp DEPS QueueCore)
target_sources(fuzz_filelist_blocks PRIVATE ${CMAKE_SOURCE_DIR}/QueueCore/BZip2Blocks.cpp)

# Damaged lists of many blocks through the parallel road (and the pages touched ahead for large
# lists), against the serial road.
kx_fuzz(filelist_parallel ${CMAKE_CURRENT_SOURCE_DIR}/FileListParallelFuzz.cpp DEPS QueueCore)
target_sources(fuzz_filelist_parallel PRIVATE ${kx_filelist_fuzzed} ${CMAKE_SOURCE_DIR}/QueueCore/PageReserve.cpp)
