# Hub search forms: the typed size amount and the query rules.
kx_fuzz(search_form ${CMAKE_CURRENT_SOURCE_DIR}/SearchFormFuzz.cpp DEPS BrindleSearch Qt6::Core)
# Search answers from outside: the route of UDP "$SR" datagrams, the recovery of damaged answer
# paths against a file list, the folder of an answer and the local name made from its path.
kx_fuzz(search_answers ${CMAKE_CURRENT_SOURCE_DIR}/SearchAnswersFuzz.cpp DEPS BrindleSearchCenter Qt6::Core)
