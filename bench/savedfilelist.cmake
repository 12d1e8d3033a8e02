# Saved file lists: opening a generated list of 1,000,000 files in the file-list store (time to the
# first rows, peak RSS) and filtering one large folder as the user types (target: under 100 ms per
# keystroke after the first). Run: bench_savedfilelist [--files N]
add_executable(bench_savedfilelist ${CMAKE_CURRENT_SOURCE_DIR}/SavedFileListBench.cpp)
target_link_libraries(bench_savedfilelist PRIVATE BrindleRemoteLists QCoro6::Core)
kx_strict(bench_savedfilelist)
