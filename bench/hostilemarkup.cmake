# Hostile file lists and queue snapshots at full size (a timed tool: each input is read in a
# child process; target: refused within 2 s of CPU and 64 MiB of extra memory; exit status 3
# when every input was refused but a target was missed, 1 when one was not refused).
# Run: bench_hostile_markup [--full] (--full adds a 44 KB bzip2 list of about 1 GiB of XML).
add_executable(bench_hostile_markup ${CMAKE_CURRENT_SOURCE_DIR}/HostileMarkupBench.cpp)
target_link_libraries(bench_hostile_markup PRIVATE QueueCore)
kx_strict(bench_hostile_markup)
