# Hub directory: downloaded public hub lists (plain or bzip2 XML).
kx_fuzz(hubdirectory_publiclist ${CMAKE_CURRENT_SOURCE_DIR}/HubDirectoryPublicListFuzz.cpp DEPS BrindleHubDirectory Qt6::Core)
