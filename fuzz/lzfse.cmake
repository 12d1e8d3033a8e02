# The LZFSE decoder of older queue journals.
kx_fuzz(lzfse ${CMAKE_CURRENT_SOURCE_DIR}/LzfseFuzz.cpp DEPS BrindlePlatform Qt6::Core)
