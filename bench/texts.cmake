# Byte-count texts for every visible row (target: under 2 µs each) and link reading (under 20 µs
# for a typical magnet link).
add_executable(bench_texts ${CMAKE_CURRENT_LIST_DIR}/TextsBench.cpp)
target_link_libraries(bench_texts PRIVATE BrindleLinks BrindleFoundation Qt6::Core benchmark::benchmark)
kx_strict(bench_texts)
