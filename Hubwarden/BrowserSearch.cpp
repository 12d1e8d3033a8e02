// Own searches and their results, other users' searches, and UDP results forwarded by the
// application. Not carried by this build yet: `search` and `sr` are refused, hub search
// traffic is dropped, and no search part is reported.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Invalid.h"

namespace hubbrowser {

void Browser::startSearch(const std::string &, const std::string &, const std::string &, bool, const std::string &,
                          bool)
{
    throw Invalid(kUnsupportedCommand);
}

void Browser::acceptResult(std::string_view) {}
void Browser::acceptAdcResult(const AdcMessage &, const std::string &) {}
void Browser::acceptSearch(std::string_view) {}
void Browser::acceptAdcSearch(const AdcMessage &) {}

void Browser::sendResults(const std::string &, const std::string &, bool)
{
    throw Invalid(kUnsupportedCommand);
}

void Browser::datagram(const std::string &payload)
{
    // Results are only taken while a search of this session is collecting in active mode.
    if (phase != "connected" || searchGeneration == 0 || activePort == 0 || payload.empty())
        return;
}

void Browser::tickSearch(Time) {}
void Browser::resetSearchConnection() {}

void Browser::appendSearchPart(std::string &out)
{
    out += "null";
}

void Browser::afterReplySearch() {}

}
