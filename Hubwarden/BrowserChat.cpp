// The session's chat log (main chat and private conversations, both dialects) and the `chat`
// and `pm` senders with their shared interval.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"
#include "Hubwarden/WireText.h"

namespace hubbrowser {

namespace {
constexpr std::size_t kChatKept = 32;
constexpr std::size_t kChatCopyLimit = 65536;
constexpr std::size_t kChatTextLimit = 8192;
constexpr std::size_t kChatLineLimit = 65536;
// The reply's chat window is 12,288 bytes. A text of 8,192 bytes made of quotes or line
// feeds escapes to twice that: it would never fit, and would hold back every message older
// than it. Each kept message's JSON is therefore held to what a plain 8,192-byte text takes,
// so it always fits, with room left for the newer messages after it.
constexpr std::size_t kMessageJsonLimit = 8192 + 512;
constexpr std::size_t kMessageLimit = 4096;
constexpr auto kMessageInterval = std::chrono::nanoseconds(1200000000LL);
constexpr const char *kEllipsis = "\xE2\x80\xA6";

bool speakerName(std::string_view name)
{
    return !name.empty() && name.size() <= 128 && !nicknameWhitespace(name);
}

// A private conversation is kept under the other user's nickname, and `pm` must be able to
// answer it: a conversation can only have a nickname that `pm` takes as a recipient.
bool conversationName(std::string_view name)
{
    return validNickname(name, 128);
}

// Cuts UTF-8 text to at most `bytes` without splitting a character.
void cutText(std::string &text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return;
    text.resize(bytes);
    while (!text.empty() && !kestrix::WireText::decode(text, nullptr))
        text.pop_back();
}

std::string nmdcEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '$') {
            out += "&#36;";
        } else if (c == '|') {
            out += "&#124;";
        } else if (c == '&') {
            const std::string_view rest = text.substr(i);
            const bool entity = rest.rfind("&amp;", 0) == 0 || rest.rfind("&#36;", 0) == 0 || rest.rfind("&#124;", 0) == 0;
            out += entity ? "&amp;" : "&";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string privateAuthor(Browser &b, std::string_view sender, std::string_view author)
{
    if (author.empty() || author == sender)
        return std::string(sender);
    try {
        const std::string name = b.userName(author);
        const auto found = name.empty() ? b.users.end() : b.users.find(name);
        if (found != b.users.end() && !found->second.op && !found->second.bot)
            return std::string(sender);
    } catch (const Invalid &) {
        return std::string(sender);
    }
    return std::string(author);
}

void acceptText(Browser &b, std::string_view scopeWire, std::string_view authorWire, std::string_view text)
{
    std::string scope;
    std::pair<std::string, bool> author;
    try {
        if (!scopeWire.empty())
            scope = b.decodePeer(scopeWire, false).first;
        author = b.decodePeer(authorWire, false);
    } catch (const Invalid &) {
        return;
    }
    if (speakerName(author.first))
        b.rememberWire(author.first, authorWire, author.second);
    const std::string shown = b.chatText(Browser::unescape(text), "Hub sent text with unsupported characters");
    if (!speakerName(author.first) || !(scope.empty() || conversationName(scope)) || shown.empty())
        return;
    b.record(scope, author.first, shown, scope.empty() && author.first == b.nick);
}

std::string adcChatText(Browser &b, const AdcMessage &m)
{
    std::string text = b.chatText(m.params[0], "The hub sent text with unsupported characters");
    if (text.empty())
        return text;
    for (std::size_t i = 1; i < m.params.size(); ++i)
        if (m.params[i] == "ME1")
            return "/me " + text;
    return text;
}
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
        shown += kEllipsis;
    return shown;
}

void Browser::record(const std::string &scope, const std::string &from, const std::string &text, bool own)
{
    // The reply reports the next number as "nextSeq", which must itself stay an exact JSON
    // number the application accepts, so the last message kept is numbered 2^53 - 2.
    if (chatSeq >= kMaxRevision - 1)
        return;
    ChatMessage entry{chatSeq + 1, scope, from, text, own};
    // The application takes an author only as a name without blanks of at most 128 bytes; a
    // hub's own status lines are logged under its name, which may be longer or hold blanks,
    // and then go under the host name instead.
    if (!speakerName(entry.from) || !cleanUTF8(entry.from)) {
        if (!speakerName(host) || !cleanUTF8(host))
            return;
        entry.from = host;
    }
    // A text is at most 8192 bytes and the ellipsis; one whose escaped form is larger than the
    // window allows is delivered cut rather than never.
    if (entry.text.size() > kChatTextLimit + 3) {
        cutText(entry.text, kChatTextLimit);
        entry.text += kEllipsis;
    }
    for (std::size_t length = entry.jsonValue().size(); length > kMessageJsonLimit; length = entry.jsonValue().size()) {
        const std::size_t excess = length - kMessageJsonLimit;
        const std::size_t keep = entry.text.size() > excess + 3 ? entry.text.size() - excess - 3 : 0;
        cutText(entry.text, keep);
        entry.text += kEllipsis;
    }
    ++chatSeq;
    chat.push_back(std::move(entry));
    while (chat.size() > kChatKept)
        chat.pop_front();
}

void Browser::acceptRoomMessage(std::string_view line)
{
    if (!hearsChat() || line.size() > kChatLineLimit || line.size() < 3)
        return;
    const std::size_t close = line.find("> ", 1);
    if (close == std::string_view::npos || close <= 1)
        return;
    acceptText(*this, {}, line.substr(1, close - 1), line.substr(close + 2));
}

void Browser::acceptPrivateMessage(std::string_view line)
{
    if (!hearsChat() || line.size() < 12 || line.size() > kChatLineLimit)
        return;
    const std::size_t from = line.find(" From: ", 5);
    if (from == std::string_view::npos || line.substr(5, from - 5) != wireNick)
        return;
    const std::size_t senderAt = from + 7;
    const std::size_t quote = line.find(" $<", senderAt);
    if (quote == std::string_view::npos || quote == senderAt)
        return;
    const std::string_view sender = line.substr(senderAt, quote - senderAt);
    const std::size_t authorAt = quote + 3;
    const std::size_t close = line.find("> ", authorAt);
    if (close == std::string_view::npos)
        return;
    const std::string author = privateAuthor(*this, sender, line.substr(authorAt, close - authorAt));
    acceptText(*this, sender, author, line.substr(close + 2));
}

void Browser::acceptAdcRoomMessage(const AdcMessage &m)
{
    if (m.params.empty())
        return;
    const std::string from = adcNick(m.sender);
    if (from.empty())
        return;
    const std::string text = adcChatText(*this, m);
    if (!text.empty())
        record({}, from, text, m.sender == ownSid);
}

void Browser::acceptAdcPrivateMessage(const AdcMessage &m)
{
    if (m.params.empty() || ownSid.empty() || (m.sender != ownSid && m.recipient != ownSid))
        return;
    const std::string from = adcNick(m.sender);
    const std::string to = adcNick(m.recipient);
    if (from.empty() || to.empty())
        return;
    const bool own = m.sender == ownSid;
    if (!conversationName(own ? to : from))
        return;
    const std::string text = adcChatText(*this, m);
    if (!text.empty())
        record(own ? to : from, from, text, own);
}

void Browser::acceptAdcHubMessage(const AdcMessage &m)
{
    // The hub's welcome text and its answers to hub commands: shown in the main chat under
    // the hub's name, as its status lines are.
    if (m.params.empty() || !hearsChat())
        return;
    const std::string text = adcChatText(*this, m);
    if (!text.empty())
        record({}, hubName.empty() ? host : hubName, text, false);
}

namespace {
void send(Browser &b, const std::string &text, const std::string &recipient)
{
    require(b.phase == "connected", "Hub handshake is not complete");
    require(!text.empty() && text.size() <= kMessageLimit, "Invalid message text");
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 || c == '\t' || c == '\n', "Message text contains control characters");
    }
    require(cleanMultiline(text), "Invalid message text");
    const Browser::Time at = b.now();
    require(!b.lastMessageAt || at - *b.lastMessageAt >= kMessageInterval, "Wait for the message interval");

    if (b.adcDialect) {
        AdcMessage m;
        m.command = "MSG";
        m.sender = b.ownSid;
        const bool me = text.size() > 4 && text.rfind("/me ", 0) == 0;
        m.params.push_back(me ? text.substr(4) : text);
        if (recipient.empty()) {
            m.type = 'B';
        } else {
            const std::string sid = b.adcSIDFor(recipient);
            require(!sid.empty() && sid != b.ownSid, "That user is not on this hub");
            m.type = 'E';
            m.recipient = sid;
            m.params.push_back("PM" + b.ownSid);
        }
        if (me)
            m.params.push_back("ME1");
        const std::string line = m.wire();
        require(!line.empty(), "Message text cannot be sent to this hub");
        b.enqueue(line + "\n");
    } else {
        const std::string escaped = nmdcEscape(b.encode(text));
        if (recipient.empty()) {
            b.enqueue("<" + b.wireNick + "> " + escaped + "|");
        } else {
            const auto remembered = b.legacyWireNicks.find(recipient);
            const std::string to = remembered != b.legacyWireNicks.end() ? remembered->second : b.encode(recipient);
            b.enqueue("$To: " + to + " From: " + b.wireNick + " $<" + b.wireNick + "> " + escaped + "|");
            b.record(recipient, b.nick, text, true);
        }
    }
    b.lastMessageAt = at;
}
}

void Browser::say(const std::string &text)
{
    send(*this, text, {});
}

void Browser::privateMessage(const std::string &recipient, const std::string &text)
{
    require(validNickname(recipient, 128) && recipient != nick, "Invalid message recipient");
    send(*this, text, recipient);
}

}
