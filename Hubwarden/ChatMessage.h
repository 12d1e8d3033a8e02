#pragma once
// One line of the session's short chat log (main chat or a private conversation).
#include <cstdint>
#include <string>

namespace hubbrowser {

struct ChatMessage {
    std::uint64_t seq = 0;
    std::string scope; // empty: main chat; else the other party's nickname
    std::string from;
    std::string text;
    bool own = false;

    std::string jsonValue() const;
};

}
