# L10n::tr of a message without arguments and with two: target well under 1 µs each.
add_executable(bench_l10n ${CMAKE_CURRENT_LIST_DIR}/L10nBench.cpp)
target_link_libraries(bench_l10n PRIVATE AppLocalization Qt6::Core benchmark::benchmark)
kx_strict(bench_l10n)
