# The share search index on a million shared files: build time, memory, and the answer time of
# one search (word, several words, TTH, no match, short words), then the slowest of 10,752
# searches of one- and two-letter words and of pieces cut from the names. Target: under 1 ms per
# search, whatever the words; the index within 154 MiB (123.6 MiB before the trigram lists, +25 %).
# Measured on the shared 8-core development machine, 1,000,000 files in 50,000 folders:
# - before the trigram lists (load about 36): index arrays 123.6 MiB; three common words that no
#   file holds together ("no match, full walk") 73-214 ms; two one-letter words never together
#   ("no match, short words") 114-151 ms.
# - trigram lists (load 36): 136.6 MiB; full walk 0.07-0.62 ms; short words 1.0-3.0 ms. At load
#   3-8: short words 0.23-0.35 ms; the slowest pairs of one-letter words 3.2-3.6 ms (a letter of
#   "album", held by every folder of albums: every such folder's span was gathered before the
#   first answer).
# - with byte lists, trigrams running past the end of each name (a two-letter word needs only the
#   trigrams starting with it), folder spans gathered block by block as the files go by, the
#   narrowing stopped once 64 files or fewer are left, and candidates checked 64 at a time with
#   their names fetched ahead: 142.4 MiB (byte lists 5.0 MiB, trigram lists 25.4 MiB). Load 8-9:
#   full walk 0.09-0.11 ms, short words 0.02-0.03 ms (three runs); over six runs, the slowest
#   search of one- and two-letter words alone 0.04-0.08 ms (median 0.05), the 99th percentile of
#   the 10,752 searches 0.11-0.19 ms, the slowest of them 0.41-1.22 ms (median 0.57): two pieces
#   of names ("ue ", "ive l") whose trigrams 7,000 files hold together without holding the words,
#   each of those files checked.
# Run: bench_sharesearch [files] ["word|word" to time that search alone]
if(TARGET BrindleShareSearch)
  add_executable(bench_sharesearch ${CMAKE_CURRENT_LIST_DIR}/ShareSearchBench.cpp)
  target_link_libraries(bench_sharesearch PRIVATE BrindleShareSearch)
  kx_strict(bench_sharesearch)
endif()
