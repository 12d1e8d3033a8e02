# Transfer speed against real peers on 127.0.0.1 (uhub, ncdc, eiskaltdcpp-daemon) with the whole
# application as our side: MiB/s of the six ways between the three clients, plain and TLS, with
# our ratio to the peer pair and our CPU per MiB. A timed tool, not a test:
# bench_realpeers [--size-mib N] [--only ncdc|eiskalt]  (1024 by default, in 8 files; --only runs
# just that peer's two ways to us; needs uhub, ncdc, tmux, rhash and eiskaltdcpp-daemon installed).
add_executable(bench_realpeers ${CMAKE_CURRENT_LIST_DIR}/RealPeersBench.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestEnv.cpp)
target_link_libraries(bench_realpeers PRIVATE BrindleAppShellUi HubwardenTestSupport Qt6::Widgets Qt6::Test Qt6::Network)
target_include_directories(bench_realpeers PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_realpeers PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
kx_strict(bench_realpeers)
foreach(helper Hubwarden Treewarden)
  if(TARGET ${helper})
    add_dependencies(bench_realpeers ${helper})
  endif()
endforeach()
