# Hub search forms: the typed size amount and the query rules.
kx_fuzz(search_form ${CMAKE_CURRENT_SOURCE_DIR}/SearchFormFuzz.cpp DEPS BrindleSearch Qt6::Core)
