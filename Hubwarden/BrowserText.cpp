// Hub text at the boundary: everything kept is UTF-8, everything sent to an NMDC hub is in the
// hub's encoding, and every text shown back hides the session's passwords.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"
#include "Hubwarden/WireText.h"

namespace hubbrowser {

namespace {
const char *codePage(const std::string &encoding)
{
    return encoding == "windows1251" ? "CP1251" : "CP1252";
}

bool clean(std::string_view text, bool multiline)
{
    return multiline ? cleanMultiline(text) : cleanUTF8(text);
}

void replaceAll(std::string &text, std::string_view find, std::string_view with)
{
    if (find.empty())
        return;
    std::size_t at = 0;
    while ((at = text.find(find, at)) != std::string::npos) {
        text.replace(at, find.size(), with);
        at += with.size();
    }
}
}

std::string Browser::decode(std::string_view text, bool multiline) const
{
    if (encoding == "utf8") {
        require(clean(text, multiline), "Hub text contains invalid encoding or controls");
        return std::string(text);
    }
    const char *page = codePage(encoding);
    std::string converted = kestrix::WireText::convert(text, page, "UTF-8");
    require(clean(converted, multiline), "Hub text contains invalid encoding or controls");
    require(kestrix::WireText::convert(converted, "UTF-8", page) == text, "Hub text contains invalid encoding or controls");
    return converted;
}

std::pair<std::string, bool> Browser::decodePeer(std::string_view text, bool multiline)
{
    if (encoding == "utf8" && !kestrix::WireText::decode(text, nullptr)) {
        std::string converted = kestrix::WireText::convert(text, "CP1251", "UTF-8");
        require(clean(converted, multiline) && kestrix::WireText::convert(converted, "UTF-8", "CP1251") == text,
                "Peer text is neither UTF-8 nor CP1251");
        legacyTextSeen = true;
        return {std::move(converted), true};
    }
    return {decode(text, multiline), false};
}

std::string Browser::display(std::string_view text, std::size_t maximum, const std::string &fallback, bool peer,
                             bool multiline)
{
    std::string out;
    try {
        out = peer ? decodePeer(text, multiline).first : decode(text, multiline);
    } catch (const Invalid &) {
        return fallback;
    }
    for (const auto &secret : passwords)
        replaceAll(out, secret, "[redacted]");
    if (out.size() > maximum) {
        out.resize(maximum);
        while (!out.empty() && !kestrix::WireText::decode(out, nullptr))
            out.pop_back();
    }
    return out;
}

std::string Browser::encode(std::string_view text) const
{
    if (encoding == "utf8" || text.empty())
        return std::string(text);
    const char *page = codePage(encoding);
    std::string converted = kestrix::WireText::convert(text, "UTF-8", page);
    require(!converted.empty() && kestrix::WireText::convert(converted, page, "UTF-8") == text,
            "Text cannot be represented by the selected hub encoding");
    return converted;
}

std::string Browser::unescape(std::string_view text)
{
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    replaceAll(out, "&#36;", "$");
    replaceAll(out, "&#124;", "|");
    replaceAll(out, "&amp;", "&");
    return out;
}

void Browser::rememberWire(const std::string &nickname, std::string_view wire, bool legacy)
{
    if (!legacy) {
        legacyWireNicks.erase(nickname);
        return;
    }
    if (legacyWireNicks.size() >= kMaxMapKeys && legacyWireNicks.count(nickname) == 0)
        return;
    legacyWireNicks[nickname] = std::string(wire);
}

void Browser::checkPassword(const std::string &password) const
{
    require(!password.empty() && password.size() <= 256 && cleanUTF8(password)
                && password.find('|') == std::string::npos,
            "Invalid password text");
    std::string encoded = encode(password);
    wipe(encoded);
}

}
