# The download runner with its production wiring: one file over loopback from local uploaders
# (one source, then four), block checks and the whole-file check through the tree helper.
# Run: bin/bench_downloadrunner [MiB]  (a timed tool, default 1024; targets: >= 380 MiB/s with
# one source, four sources no slower than one). KX_BENCH_NO_TREES=1 skips the block checks.
kx_download_bench(bench_downloadrunner DownloadRunnerBench.cpp)
