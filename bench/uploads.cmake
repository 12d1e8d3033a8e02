# Uploads: one file range served over loopback to a local fake ADC downloader, plain and TLS,
# printing MiB/s, CPU per MiB and peak RSS; with a limit, the rate the upload throttle holds.
# Run: bench_uploads [MiB] [limit KiB/s, 0 for none] [plain|tls|small]  (a timed tool; targets: plain >= 1 GiB/s,
# TLS >= 0.8x plain, RSS flat; a 5120 KiB/s limit within 10 %).
# bench_uploads [MiB] 0 ratio [pairs]: plain and TLS back to back, 10 pairs by default, with the
# median and range of TLS / plain (target: median >= 1.0, none under 0.85).
add_executable(bench_uploads ${CMAKE_CURRENT_LIST_DIR}/UploadsBench.cpp)
target_link_libraries(bench_uploads PRIVATE BrindleUploads Qt6::Network)
kx_strict(bench_uploads)
