# The share search index on a million shared files: build time, memory, and the answer time of
# one search (word, several words, TTH, no match, short words). Target: under 1 ms per search.
# Measured on the shared 8-core development machine while it was saturated by other builds (load
# average about 36), 1,000,000 files in 50,000 folders, three runs each: index arrays 123.6 MiB
# before the trigram lists, 136.6 MiB with them (24.6 MiB of lists in place of the per-stretch
# filters), resident growth 263-266 MiB either way. Three common words that no file holds together
# ("no match, full walk"): 73-214 ms walking every stretch before, 0.07-0.62 ms with the lists;
# two one-letter words never together ("no match, short words"): 114-151 ms before, 1.0-3.0 ms.
# Run: bench_sharesearch [files]
if(TARGET BrindleShareSearch)
  add_executable(bench_sharesearch ${CMAKE_CURRENT_LIST_DIR}/ShareSearchBench.cpp)
  target_link_libraries(bench_sharesearch PRIVATE BrindleShareSearch)
  kx_strict(bench_sharesearch)
endif()
