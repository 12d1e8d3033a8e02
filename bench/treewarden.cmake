# Treewarden verify throughput against `rhash --tth` on one 1 GiB file from the page cache.
# Target: Treewarden at least 0.9 of rhash's throughput, both on one core. It then times the same
# check on every core the helper may use, as a download's end pause runs it. Not run by ctest:
#   bin/bench_treewarden [file-size-in-MiB]
if(TARGET Treewarden)
  add_executable(bench_treewarden ${CMAKE_CURRENT_LIST_DIR}/treewarden.cpp)
  kx_strict(bench_treewarden)
  add_dependencies(bench_treewarden Treewarden)
endif()
