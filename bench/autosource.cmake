# Automatic sourcing: the rules applied to a 400,000-node list, and one alternate-source round
# over a 100,000-entry queue (a timed tool).
add_executable(AutoSourceBench ${CMAKE_CURRENT_SOURCE_DIR}/AutoSourceBench.cpp)
target_link_libraries(AutoSourceBench PRIVATE BrindleAutoSource SQLite::SQLite3)
target_include_directories(AutoSourceBench PRIVATE ${CMAKE_SOURCE_DIR})
kx_strict(AutoSourceBench)
