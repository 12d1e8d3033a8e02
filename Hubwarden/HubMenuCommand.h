#pragma once
// One hub user command (a hub menu entry) as the hub announced it.
#include <cstdint>
#include <string>

namespace hubbrowser {

struct HubMenuCommand {
    std::int32_t type = 0;
    std::int32_t context = 0;
    std::string name;
    std::string text;

    std::string jsonValue() const;
};

}
