#pragma once
// The NMDC lock/key answer.
#include <string>
#include <string_view>

namespace hubbrowser {

// The key for a hub's lock, with the /%DCNnnn%/ escapes; empty for a lock under 3 bytes.
std::string lockKey(std::string_view lock);
bool extendedLock(std::string_view lock);

}
