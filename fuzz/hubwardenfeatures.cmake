# What a connected hub session acts on (results, searches, calls, chat, menu commands, trace),
# with every reply held to the application's acceptance rules.
kx_fuzz(hubwarden_features ${CMAKE_CURRENT_SOURCE_DIR}/HubwardenFeaturesFuzz.cpp DEPS HubwardenCore)
