// Hub user commands: the hub's menu entries and the `run` command that sends one. Not carried
// by this build yet: announcements are dropped and `run` is refused.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Invalid.h"

namespace hubbrowser {

void Browser::acceptUserCommand(std::string_view) {}

void Browser::sendUserCommand(const std::string &)
{
    throw Invalid(kUnsupportedCommand);
}

}
