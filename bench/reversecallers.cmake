# Reverse callers that never connect back, against the main thread: the share (real Treewarden),
# upload server, hub registry with its listener and peer inbox, and the upload rendezvous, over 31
# scripted hub sessions with 8 never-coming callers each, plus an honest caller that connects back
# and greets. Prints the main thread's CPU, timer wake-ups, log lines, the event loop's lateness and
# the honest caller's rounds served; exit status 3 when a target is missed. Targets: main thread
# under 5 % of a core, late by under 100 ms, the honest caller served every round within 20 s.
# Measured on the shared 15-core machine (load average 17-47, 60 s runs): main thread 1.9-2.8 %
# of a core, 64 log lines a second (one per call read, plus the turns still closed), event loop late
# by 37-373 ms at worst, the main thread on its core for 20-33 ms of that (the rest was the machine's);
# honest caller waits 0.3-28 s (it waits for its hub's one place among the expectations when 31
# hubs answer). A line that looked again at every call read: 8.7 % and 695 lines a second.
# KX_BENCH_LOG=1 passes every log line through.
# Run: bench_reversecallers [--hubs 31] [--callers 8] [--seconds 60] [--period 5]
add_executable(bench_reversecallers ${CMAKE_CURRENT_LIST_DIR}/ReverseCallersBench.cpp)
target_link_libraries(bench_reversecallers PRIVATE BrindleShareSearch Qt6::Network)
target_include_directories(bench_reversecallers PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
kx_strict(bench_reversecallers)
if(TARGET Treewarden)
  add_dependencies(bench_reversecallers Treewarden)
endif()

# The same callers against the whole application as the executable builds it: a real Hubwarden for
# each of 31 scripted NMDC hubs (tests/fixtures/nmdc_hub.py), the real listener, inbox, upload
# server and line of answers, the main window open; the callers are played from threads of their
# own; the share holds --files files (one of 64 KiB, the rest a few hundred bytes). Targets: main
# thread under 5 % of a core, late by under 100 ms, the honest caller served every round within
# 20 s; exit status 3 when one is missed. Needs python3.
# Measured on the shared 15-core machine (load 16-19), 31 hubs, 30,000 files, 60 s: main thread 1.4-1.7 % of a core,
# late by 8 ms at worst, the honest caller served 16 of 17 rounds (the last still waiting 11 s
# at the end), longest wait 8.0 s. With the share's bytes summed over the whole catalog at every
# advert (once per joined hub at every call): 25.6 %, late by 194 ms.
# Run: bench_reversecallers_app [--hubs 31] [--callers 8] [--seconds 60] [--period 5] [--files 30000]
add_executable(bench_reversecallers_app ${CMAKE_CURRENT_LIST_DIR}/ReverseCallersAppBench.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestEnv.cpp)
target_link_libraries(bench_reversecallers_app PRIVATE BrindleAppShellUi HubwardenTestSupport Qt6::Widgets Qt6::Test Qt6::Network)
target_include_directories(bench_reversecallers_app PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_reversecallers_app PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
kx_strict(bench_reversecallers_app)
foreach(helper Hubwarden Treewarden)
  if(TARGET ${helper})
    add_dependencies(bench_reversecallers_app ${helper})
  endif()
endforeach()
