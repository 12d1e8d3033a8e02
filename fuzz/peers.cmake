# Peer protocols: the NMDC and ADC downloader state machines, the ADC uploader's parser and the
# IP block-list reader, all fed by other people's clients or files.
kx_fuzz(peers_nmdc ${CMAKE_CURRENT_SOURCE_DIR}/PeersNmdcFuzz.cpp DEPS BrindlePeers Qt6::Core)
kx_fuzz(peers_adc_download ${CMAKE_CURRENT_SOURCE_DIR}/PeersAdcDownloadFuzz.cpp DEPS BrindlePeers Qt6::Core)
kx_fuzz(peers_adc_upload ${CMAKE_CURRENT_SOURCE_DIR}/PeersAdcUploadFuzz.cpp DEPS BrindlePeers Qt6::Core)
kx_fuzz(peers_blocklist ${CMAKE_CURRENT_SOURCE_DIR}/PeersBlockListFuzz.cpp DEPS BrindlePeers Qt6::Core)
kx_fuzz(peers_greeting ${CMAKE_CURRENT_SOURCE_DIR}/PeersGreetingFuzz.cpp DEPS BrindlePeers Qt6::Core)
