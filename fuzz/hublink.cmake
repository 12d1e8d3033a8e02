# Hub link: helper reply lines (strict JSON reader, decoding, acceptance and every part's
# checks) and typed hub addresses.
kx_fuzz(hublink_reply ${CMAKE_CURRENT_SOURCE_DIR}/HubLinkReplyFuzz.cpp DEPS BrindleHubLink Qt6::Core)
kx_fuzz(hublink_address ${CMAKE_CURRENT_SOURCE_DIR}/HubLinkAddressFuzz.cpp DEPS BrindleHubLink Qt6::Core)
