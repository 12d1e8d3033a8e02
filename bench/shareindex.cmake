# Share indexing throughput, cold: the whole indexing run of one folder (walk, the sandboxed
# Treewarden on every core, reading its answers) against `rhash --tth` run as one process per
# core over the same files, each with the files' pages dropped from the cache first.
# Target: at least 0.9 of rhash's throughput on big files and on many small ones.
# Measured on the shared 8-core development machine (7 other sessions at work), with the smaller
# default set instead of 8 GiB and 100,000 files: 8 files of 128 MiB: index 1682 MB/s, rhash x8
# 1855 MB/s, ratio 0.91; 20,000 files of 1 B to 32 KiB (329 MB): index 507 MB/s, rhash x8
# 458 MB/s, ratio 1.11.
# Run: bench_shareindex [--big-files N --big-mib M] [--small-files N] [--keep DIR]
if(TARGET BrindleShare AND TARGET Treewarden)
  add_executable(bench_shareindex ${CMAKE_CURRENT_LIST_DIR}/ShareIndexBench.cpp)
  target_link_libraries(bench_shareindex PRIVATE BrindleShare)
  add_dependencies(bench_shareindex Treewarden)
  kx_strict(bench_shareindex)
endif()
