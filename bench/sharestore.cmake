# The share store's storage work for a share of 1,000,000 files: the own file list against
# `bzip2 -9` on the same XML (target: at most 1.0x its time) with the write's peak RSS, the
# whole storage step, and reading the catalog back at start.
# Run: bench_sharestore [--files N]
if(TARGET BrindleShare)
  add_executable(bench_sharestore ${CMAKE_CURRENT_LIST_DIR}/ShareStoreBench.cpp)
  target_link_libraries(bench_sharestore PRIVATE BrindleShare)
  kx_strict(bench_sharestore)
endif()
