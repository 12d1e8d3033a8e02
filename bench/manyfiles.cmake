# Many small files against real peers on 127.0.0.1 (uhub, ncdc, eiskaltdcpp-daemon) with the whole
# application as our side: files per second of KestrixDC ← ncdc and KestrixDC ← EiskaltDC++ beside
# EiskaltDC++ ← ncdc on the same sets, their ratio, and the longest main-thread stall. A timed
# tool, not a test: bench_manyfiles (2,000 × 16 KiB and 200 × 1 MiB; KX_MANYFILES_QUICK=1 runs
# 200 × 16 KiB and 20 × 1 MiB; KX_MANYFILES_SETS=500x16K,... the sets listed; KX_MANYFILES_WINDOW=1
# queues through the window as well; KX_MANYFILES_SLICES=N prints our N longest main-thread slices). Needs uhub, ncdc, tmux, rhash and eiskaltdcpp-daemon installed.
add_executable(bench_manyfiles ${CMAKE_CURRENT_LIST_DIR}/ManyFilesBench.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestEnv.cpp)
target_link_libraries(bench_manyfiles PRIVATE BrindleAppShellUi HubwardenTestSupport Qt6::Widgets Qt6::Test Qt6::Network)
target_include_directories(bench_manyfiles PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_manyfiles PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
kx_strict(bench_manyfiles)
foreach(helper Hubwarden Treewarden)
  if(TARGET ${helper})
    add_dependencies(bench_manyfiles ${helper})
  endif()
endforeach()
