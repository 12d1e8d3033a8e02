# The share: the binary catalog a damaged or foreign "index.bin" is read with, and the answer
# lines of the tree-hash helper (a program fed with other people's files).
kx_fuzz(share_catalog ${CMAKE_CURRENT_SOURCE_DIR}/ShareCatalogFuzz.cpp DEPS BrindleShare Qt6::Core)
kx_fuzz(share_hash_lines ${CMAKE_CURRENT_SOURCE_DIR}/ShareHashLinesFuzz.cpp DEPS BrindleShare Qt6::Core)
