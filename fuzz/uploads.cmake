# Uploads: the "$ADCGET" payload reader, fed by downloading peers.
kx_fuzz(uploads_request ${CMAKE_CURRENT_SOURCE_DIR}/UploadsRequestFuzz.cpp DEPS BrindleUploads Qt6::Core)
# Other users' searches: their checks, the share search index and the answer datagrams.
kx_fuzz(uploads_search ${CMAKE_CURRENT_SOURCE_DIR}/UploadsSearchFuzz.cpp DEPS BrindleShareSearch Qt6::Core)
# The uploading side's NMDC handshake and requests, whole and cut into pieces.
kx_fuzz(uploads_nmdc_handshake ${CMAKE_CURRENT_SOURCE_DIR}/UploadsNmdcHandshakeFuzz.cpp DEPS BrindleUploads Qt6::Core)
