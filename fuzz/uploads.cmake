# Uploads: the "$ADCGET" payload reader, fed by downloading peers.
kx_fuzz(uploads_request ${CMAKE_CURRENT_SOURCE_DIR}/UploadsRequestFuzz.cpp DEPS BrindleUploads Qt6::Core)
