# The download runner with its production wiring: one file over loopback from local uploaders
# (one source, then four), block checks and the whole-file check through the tree helper.
# Run: bin/bench_downloadrunner [MiB]  (a timed tool, default 1024; targets: >= 380 MiB/s with
# one source, four sources no slower than one). KX_BENCH_NO_TREES=1 skips the block checks.
add_executable(bench_downloadrunner ${CMAKE_CURRENT_LIST_DIR}/DownloadRunnerBench.cpp)
target_link_libraries(bench_downloadrunner PRIVATE BrindleDownloadRunner Qt6::Network)
target_include_directories(bench_downloadrunner PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
kx_strict(bench_downloadrunner)
# GCC 12 at -O3 sees the text inside an inactive error alternative as possibly uninitialized when
# a ready offer is handed through a coroutine; a known false warning of that release.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(bench_downloadrunner PRIVATE -Wno-maybe-uninitialized)
endif()
if(TARGET Treewarden)
  add_dependencies(bench_downloadrunner Treewarden)
endif()
