# Links from other programs and chat: the magnet and hub link grammar and percent coding.
kx_fuzz(links_grammar ${CMAKE_CURRENT_SOURCE_DIR}/LinkGrammarFuzz.cpp DEPS BrindleLinks Qt6::Core)
