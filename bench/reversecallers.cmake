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
# own; the share holds --files files (one of 64 KiB, the rest a few hundred bytes). The honest
# caller asks every --honest-period seconds while it waits (15, as our own client asks a hub at
# most), or with --once 1 once a round, the round given up after 20 s (real clients call again
# only a minute or more later). --busy N forks N processes that spin at normal priority beside the
# application while it is measured. The whole run is kept to a few cores of the shared machine,
# always: the application, its helpers and the spinning processes on the highest --cores (2 unless
# told, at most 4) this process may use, the hubs and the callers on the 2 below; --busy 30 is
# then 15 spinning processes to a core, a far harder load than 30 spread over the machine.
# Targets: main thread under 5 % of a core, late by under 100 ms (beside spinning processes: under
# 1 s, the main thread on a core under 100 ms of it), the honest caller served every round within
# 20 s; exit status 3 when one is missed. Needs python3.
# Measured on the shared 15-core machine (load 19-74 over the runs), 31 hubs, 30,000 files, 60 s,
# kept to cores 13-14 (hubs and callers on 11-12), 3 runs each:
#   alone: main thread 1.4-1.9 % of a core, late by 6-11 ms, honest caller (every 15 s) served 18
#     of 18 rounds each time, longest wait 3.0 s;
#   beside 30 spinning processes: 1.3-1.7 %, late by 73-113 ms (the main thread on a core 1-4 ms
#     of it; it waited for a core 24-31 s of the 60), served 18 of 18 (once 17 of 18, the last
#     round begun 1.6 s before the end), longest wait 2.9-4.3 s; calling once a round: 1.4-1.6 %,
#     late by 61-89 ms, 18 of 18 each time, longest wait 3.0 s, never a round given up.
# With the share's bytes summed over the whole catalog at every advert (once per joined hub at
# every call): alone 23.1-25.8 %, late by 192-204 ms; beside 30 spinning processes the main thread
# wants more than its turns give it: it fell 38-78 s behind, the 60 s run took 69-106 s, and the
# honest caller was answered once for 5-8 calls and never served (0 of 1 round).
# Run: bench_reversecallers_app [--hubs 31] [--callers 8] [--seconds 60] [--period 5] [--files 30000]
#        [--honest-period 15] [--once 0|1] [--busy 0] [--cores 2]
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
