# Our own download path: one file from one of our clients (a process of its own: peer inbox,
# upload server, share) to another (the download runner with its production wiring and the tree
# helper) over loopback, timed to the final file in place, beside a loopback TCP copy of the same
# bytes measured in the same run. Run: bin/bench_ownpath [MiB]  (a timed tool, default 1024;
# target: >= 1 GiB/s to the final file on an otherwise idle machine).
add_executable(bench_ownpath ${CMAKE_CURRENT_LIST_DIR}/OwnPathBench.cpp)
target_link_libraries(bench_ownpath PRIVATE BrindleDownloadRunner BrindleUploads Qt6::Network)
target_include_directories(bench_ownpath PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
kx_strict(bench_ownpath)
# GCC 12 at -O3 sees the text inside an inactive error alternative as possibly uninitialized when
# a ready offer is handed through a coroutine; a known false warning of that release.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(bench_ownpath PRIVATE -Wno-maybe-uninitialized)
endif()
if(TARGET Treewarden)
  add_dependencies(bench_ownpath Treewarden)
endif()
