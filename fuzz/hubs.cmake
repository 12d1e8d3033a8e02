# Hub chat and users: chat text (emoji, links, mentions, commands), client tags and user-command
# expansion, all fed by what hubs and other users send.
kx_fuzz(hubs_chat_text ${CMAKE_CURRENT_SOURCE_DIR}/HubChatTextFuzz.cpp DEPS BrindleHubs Qt6::Core)
