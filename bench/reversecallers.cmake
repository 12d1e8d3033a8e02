# Reverse callers that never connect back, against the main thread: the share (real Treewarden),
# upload server, hub registry with its listener and peer inbox, and the upload rendezvous, over 31
# scripted hub sessions with 8 never-coming callers each, plus an honest caller that connects back
# and greets. Prints the main thread's CPU, timer wake-ups, log lines, the event loop's lateness and
# the honest caller's rounds served; exit status 3 when a target is missed. Targets: main thread
# under 5 % of a core, late by under 100 ms, the honest caller served every round within 20 s.
# Run: bench_reversecallers [--hubs 31] [--callers 8] [--seconds 60] [--period 5]
add_executable(bench_reversecallers ${CMAKE_CURRENT_LIST_DIR}/ReverseCallersBench.cpp)
target_link_libraries(bench_reversecallers PRIVATE BrindleShareSearch Qt6::Network)
target_include_directories(bench_reversecallers PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
kx_strict(bench_reversecallers)
if(TARGET Treewarden)
  add_dependencies(bench_reversecallers Treewarden)
endif()
