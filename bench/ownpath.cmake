# Our own download path: one file from one of our clients (a process of its own: peer inbox,
# upload server, share) to another (the download runner with its production wiring and the tree
# helper) over loopback, timed to the final file in place, beside a loopback TCP copy of the same
# bytes measured in the same run. Run: bin/bench_ownpath [MiB]  (a timed tool, default 1024;
# target: >= 1 GiB/s to the final file on an otherwise idle machine).
kx_download_bench(bench_ownpath OwnPathBench.cpp BrindleUploads)
