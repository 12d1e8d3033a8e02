# The file-list browser views: a generated list of a million files shown in the pane (a timed tool).
add_executable(FileListBrowserBench ${CMAKE_CURRENT_SOURCE_DIR}/FileListBrowserBench.cpp)
target_link_libraries(FileListBrowserBench PRIVATE BrindleFileListUi)
kx_strict(FileListBrowserBench)
