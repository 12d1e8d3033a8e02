# File lists: reading a generated list (.xml.bz2 and .xml) against `bzip2 -dc`, and writing one
# against `bzip2 -9`. Targets (checked by the tool, which exits 1 when one is missed):
#   reading .xml.bz2: at most 1.3 times the bzip2 decode time, at most 200 bytes of peak RSS per entry;
#   (its blocks decode on all cores while one thread parses: on 8 idle cores the aim is 0.5 times;
#   the parse of the XML itself then sets the pace);
#   writing: at most 1.2 times `bzip2 -9` of the same XML.
# Run: bench_filelist [--files N] [--repeat R] (default 1,000,000 files; --files 4000000 for the largest list).
add_executable(bench_filelist ${CMAKE_CURRENT_SOURCE_DIR}/FileListBench.cpp)
target_link_libraries(bench_filelist PRIVATE QueueCore benchmark::benchmark)
kx_strict(bench_filelist)
