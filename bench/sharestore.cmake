# The share store's storage work for a share of 1,000,000 files: the own file list against
# `bzip2 -9` on the same XML (target: at most 1.0x its time) with the write's peak RSS, the
# whole storage step, and reading the catalog back at start.
# Measured on the shared 8-core development machine (load average 12-14 from other sessions),
# 1,000,000 files in 10 folders, 145 MB of XML: own list 7.9-9.4 s against bzip2 -9 11.6-11.9 s
# (0.68-0.79x), 34.3 MB compressed; RSS 513 MiB with the catalog, peak 1457 MiB during the write
# (+943 MiB); whole storage step (110 MB catalog + list) 10.7-11.2 s; catalog load 1.27 s, store
# start with names, skip list and TTH lookup 3.4 s (read off the main thread above 8 MiB).
# Run: bench_sharestore [--files N]
if(TARGET BrindleShare)
  add_executable(bench_sharestore ${CMAKE_CURRENT_LIST_DIR}/ShareStoreBench.cpp)
  target_link_libraries(bench_sharestore PRIVATE BrindleShare)
  kx_strict(bench_sharestore)
endif()
