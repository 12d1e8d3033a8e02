// The protocol trace. Not carried by this build yet: nothing is recorded and `trace` is
// refused.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Invalid.h"

namespace hubbrowser {

void Browser::trace(bool, std::string_view) {}

void Browser::setTrace(bool)
{
    throw Invalid(kUnsupportedCommand);
}

}
