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
# - with 64 bits per file for its four-byte grams (hashed; 7.6 MiB) sifting what the trigram
#   lists let through, a later word that nearly every file answers through its folders left to
#   the final check, and candidates' stretches found by galloping: 150.0 MiB. Six runs each,
#   before and after alternately, load 8-10: the slowest of all 10,760 searches (now counting
#   the single ones above) 0.37-0.82 ms before (median 0.45, "ue bl"/"ive " or "ue "/"ive l"),
#   0.15-0.38 ms after (median 0.24, the same pairs or pieces of numbers such as "43.jp"/"ive
#   al"); 99th percentile 0.10-0.20 ms before (median 0.115), 0.08-0.13 after (median 0.11);
#   full walk 0.08-0.13 ms either way; one- and two-letter words alone 0.04-0.08 ms before,
#   0.03-0.06 after.
# Run: bench_sharesearch [files] ["word|word" to time that search alone]
if(TARGET BrindleShareSearch)
  add_executable(bench_sharesearch ${CMAKE_CURRENT_LIST_DIR}/ShareSearchBench.cpp)
  target_link_libraries(bench_sharesearch PRIVATE BrindleShareSearch)
  kx_strict(bench_sharesearch)
endif()
