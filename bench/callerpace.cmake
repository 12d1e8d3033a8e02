# How real clients call a peer that never comes: ncdc (in tmux), eiskaltdcpp-daemon (JSON-RPC) or
# our own application, active or passive, on the scripted NMDC hub (tests/fixtures/nmdc_hub.py) or
# on uhub, asked for the list of a user that never connects; prints every call with its time and
# the gaps between them. A measuring tool, not a check: it is not run by the test command, and
# bench/callerpace-all.sh runs every client, hub and mode and prints the table for the README.
# Needs python3, tmux, ncdc, eiskaltdcpp-daemon, uhub.
# Run: bench_callerpace --client ncdc|eiskalt|kestrix --hub nmdc|adc --mode active|passive [--seconds 240] [--quiet 60]
add_executable(bench_callerpace ${CMAKE_CURRENT_LIST_DIR}/CallerPaceBench.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestEnv.cpp)
target_link_libraries(bench_callerpace PRIVATE BrindleAppShellUi HubwardenTestSupport Qt6::Widgets Qt6::Test Qt6::Network)
target_include_directories(bench_callerpace PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_callerpace PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
kx_strict(bench_callerpace)
foreach(helper Hubwarden Treewarden)
  if(TARGET ${helper})
    add_dependencies(bench_callerpace ${helper})
  endif()
endforeach()
