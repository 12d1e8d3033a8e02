# Share indexing throughput, cold: the whole indexing run of one folder (walk, the sandboxed
# Treewarden on every core, reading its answers) against `rhash --tth` run as one process per
# core over the same files, each with the files' pages dropped from the cache first.
# Target: at least 0.9 of rhash's throughput on big files and on many small ones.
# Run: bench_shareindex [--big-files N --big-mib M] [--small-files N] [--keep DIR]
if(TARGET BrindleShare AND TARGET Treewarden)
  add_executable(bench_shareindex ${CMAKE_CURRENT_LIST_DIR}/ShareIndexBench.cpp)
  target_link_libraries(bench_shareindex PRIVATE BrindleShare)
  add_dependencies(bench_shareindex Treewarden)
  kx_strict(bench_shareindex)
endif()
