# File lists: reading a generated list (.xml.bz2 and .xml) against `bzip2 -dc`, and writing one
# against `bzip2 -9`. Targets (checked by the tool, which exits 1 when one is missed):
#   reading .xml.bz2: at most 1.3 times the bzip2 decode time, at most 200 bytes of peak RSS per entry;
#   (its blocks decode on all cores while one thread parses: on 8 idle cores the aim is 0.5 times;
#   the parse of the XML itself then sets the pace);
#   writing: at most 1.2 times `bzip2 -9` of the same XML.
# Goal: reading .xml.bz2 in at most 0.30 times `bzip2 -dc`. Measured on the shared 8-core machine
# at load 26-28 (other builds; the parallel decoders got little of the machine), 1,116,675 entries:
# - before the pages touched ahead and the one-pass attributes: read .xml.bz2 5.1-7.3 s against
#   bzip2 -dc 5.6-7.0 s, ratio 0.85-1.14 (median 1.0) over four alternating runs; plain XML
#   1.75-3.9 s (median 2.29 s) over five.
# - after: ratio 0.79-1.23 (median 0.83) over the same four runs, 0.86 in the tool's own run;
#   plain XML 1.56-2.4 s (median 1.81 s); peak RSS unchanged (176 bytes per entry).
#   What is left on the parsing thread: expat itself (over half of its instructions), the
#   element rules, the text gate, and the page faults of reading the input file.
# Run: bench_filelist [--files N] [--repeat R] (default 1,000,000 files; --files 4000000 for the largest list).
add_executable(bench_filelist ${CMAKE_CURRENT_SOURCE_DIR}/FileListBench.cpp)
target_link_libraries(bench_filelist PRIVATE QueueCore benchmark::benchmark)
kx_strict(bench_filelist)
