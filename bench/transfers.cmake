# The transfers table: one full row build, visible rows and the footer over a busy client (a timed tool).
add_executable(TransfersBench ${CMAKE_CURRENT_SOURCE_DIR}/TransfersBench.cpp)
target_link_libraries(TransfersBench PRIVATE BrindleTransfers SQLite::SQLite3)
kx_strict(TransfersBench)
