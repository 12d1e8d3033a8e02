# The hub helper reads two kinds of outside input: the command pipe (written by the
# application, but a parser all the same) and everything a hub sends.
kx_fuzz(hubwarden_pipe ${CMAKE_CURRENT_SOURCE_DIR}/HubwardenPipeFuzz.cpp DEPS HubwardenCore)
kx_fuzz(hubwarden_hub ${CMAKE_CURRENT_SOURCE_DIR}/HubwardenHubFuzz.cpp DEPS HubwardenCore)
