# EiskaltDC++ import: scanning a 200,000-file Queue.xml on every core and reading its begun
# downloads (a timed tool; target under 2 s for the scan). Run: bench_import.
add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/ImportBench.cpp)
target_link_libraries(bench_import PRIVATE BrindleImport benchmark::benchmark)
target_include_directories(bench_import PRIVATE ${CMAKE_SOURCE_DIR})
kx_strict(bench_import)
