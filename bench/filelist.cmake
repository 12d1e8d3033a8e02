# File lists: reading a generated list (.xml.bz2 and .xml) against `bzip2 -dc`, and writing one
# against `bzip2 -9`. Targets (checked by the tool, which exits 1 when one is missed):
#   reading .xml.bz2: at most 1.3 times the bzip2 decode time, at most 200 bytes of peak RSS per entry;
#   (its blocks decode on all cores while one thread parses: on 8 idle cores the aim is 0.5 times;
#   the parse of the XML itself then sets the pace);
#   writing: at most 1.2 times `bzip2 -9` of the same XML.
# Goal: reading .xml.bz2 in at most 0.30 times `bzip2 -dc`. Measured on the shared 8-core machine,
# 1,116,675 entries, the reader before and after the pages touched ahead and the one-pass
# attributes run alternately with `bzip2 -dc` (four rounds; plain XML five):
# - load 26-28 (the parallel decoders got little of the machine): ratio 0.85-1.14 (median 1.0)
#   before, 0.79-1.23 (median 0.83) after; plain XML 1.75-3.9 s (median 2.29 s) before,
#   1.56-2.4 s (median 1.81 s) after.
# - load 8-9: .xml.bz2 3.04-4.05 s (median 3.25 s), ratio 0.64-0.74 (median 0.71) before;
#   3.05-3.19 s (median 3.17 s), ratio 0.51-0.74 (median 0.69) after, `bzip2 -dc` 4.2-6.3 s;
#   plain XML 1.49-2.21 s (median 1.60 s) before, 1.23-1.83 s (median 1.32 s) after.
# Peak RSS is unchanged (176 bytes per entry). What is left on the parsing thread: expat itself
# (over half of its instructions), the element rules, the text gate, and the page faults of
# reading the input file; with the decoders busy elsewhere, the decoding sets the pace.
# Run: bench_filelist [--files N] [--repeat R] (default 1,000,000 files; --files 4000000 for the largest list).
add_executable(bench_filelist ${CMAKE_CURRENT_SOURCE_DIR}/FileListBench.cpp)
target_link_libraries(bench_filelist PRIVATE QueueCore benchmark::benchmark)
kx_strict(bench_filelist)
