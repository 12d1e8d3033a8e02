// Client-to-client connection brokering through the hub. Not carried by this build yet: the
// peer commands are refused and hub connection requests are dropped.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Invalid.h"

namespace hubbrowser {

void Browser::requestPeer(const std::string &, const std::string &)
{
    throw Invalid(kUnsupportedCommand);
}

void Browser::cancelPeer(const std::string &)
{
    throw Invalid(kUnsupportedCommand);
}

void Browser::answerPeer(const std::string &)
{
    throw Invalid(kUnsupportedCommand);
}

bool Browser::acceptPeerOffer(std::string_view)
{
    return false;
}

void Browser::acceptConnectCall(std::string_view) {}
void Browser::acceptReverseCall(std::string_view) {}
void Browser::acceptAdcConnect(const AdcMessage &) {}
void Browser::acceptAdcReverse(const AdcMessage &) {}
void Browser::tickPeerRequest(Time) {}
void Browser::resetPeerConnection() {}

void Browser::appendPeerRequestPart(std::string &out) const
{
    out += "null";
}

std::uint32_t Browser::peerRemaining() const
{
    return 0;
}

}
