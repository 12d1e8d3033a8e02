# The download front end: a 200,000-file folder from its plan to queued entries (a timed tool).
add_executable(DownloadFrontEndBench ${CMAKE_CURRENT_SOURCE_DIR}/DownloadFrontEndBench.cpp)
target_link_libraries(DownloadFrontEndBench PRIVATE BrindleDownloadFrontEnd SQLite::SQLite3)
kx_strict(DownloadFrontEndBench)
