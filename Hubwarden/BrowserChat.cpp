// The session's chat log. Hub status texts are logged here already; the intake of users' chat
// lines and the `chat` / `pm` senders hook in below.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Invalid.h"

namespace hubbrowser {

namespace {
constexpr std::size_t kChatKept = 32;
constexpr std::size_t kChatCopyLimit = 65536;
constexpr std::size_t kChatTextLimit = 8192;
}

bool Browser::hearsChat() const
{
    return phase == "connected" || phase == "connecting" || phase == "passwordRequired";
}

std::string Browser::chatText(std::string_view text, const std::string &fallback)
{
    std::string copy;
    for (std::size_t i = 0; i < text.size() && copy.size() < kChatCopyLimit; ++i) {
        if (text[i] == '\r') {
            copy.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            copy.push_back(text[i]);
        }
    }
    while (!copy.empty() && copy.back() == '\n')
        copy.pop_back();
    std::string shown = display(copy, kChatTextLimit, fallback, true, true);
    if (shown == fallback)
        return shown;
    if (copy.size() > kChatTextLimit)
        shown += "\xE2\x80\xA6";
    return shown;
}

void Browser::record(const std::string &scope, const std::string &from, const std::string &text, bool own)
{
    if (chatSeq >= kMaxRevision)
        return;
    ++chatSeq;
    chat.push_back(ChatMessage{chatSeq, scope, from, text, own});
    while (chat.size() > kChatKept)
        chat.pop_front();
}

// Hub chat intake: not carried by this build yet; the lines are dropped.
void Browser::acceptRoomMessage(std::string_view) {}
void Browser::acceptPrivateMessage(std::string_view) {}
void Browser::acceptAdcRoomMessage(const AdcMessage &) {}
void Browser::acceptAdcPrivateMessage(const AdcMessage &) {}

void Browser::say(const std::string &)
{
    throw Invalid(kUnsupportedCommand);
}

void Browser::privateMessage(const std::string &, const std::string &)
{
    throw Invalid(kUnsupportedCommand);
}

}
