# The share search index on a million shared files: build time, memory, and the answer time of
# one search (word, several words, TTH, no match). Target: under 1 ms per search.
# Measured on the shared 8-core development machine (other sessions at work), 1,000,000 files in
# 50,000 folders: build 2.5-3.2 s, index arrays 124 MiB (resident growth 266 MiB with the build's
# transient tables); one word 0.014 ms, three words 0.042 ms, TTH 0.001 ms, no match 0.000 ms;
# worst case, three common words that no file holds together (every run walked): 24.7 ms.
# Run: bench_sharesearch [files]
if(TARGET BrindleShareSearch)
  add_executable(bench_sharesearch ${CMAKE_CURRENT_LIST_DIR}/ShareSearchBench.cpp)
  target_link_libraries(bench_sharesearch PRIVATE BrindleShareSearch)
  kx_strict(bench_sharesearch)
endif()
