#pragma once
// The one refusal type of the hub helper: every check failure throws it with an English text.
// Inside a command it becomes an ok-false reply; anywhere else it ends the process.
#include <stdexcept>
#include <string>

namespace hubbrowser {

class Invalid : public std::runtime_error {
public:
    explicit Invalid(const std::string &message) : std::runtime_error(message) {}
};

inline void require(bool condition, const char *message)
{
    if (!condition)
        throw Invalid(message);
}

}
