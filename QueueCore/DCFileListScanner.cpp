#include "QueueCore/DCFileListScanner.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {
// What a byte may be inside an attribute value: copied as it is, or looked at closely (a
// reference, white space the parser turns into a space, a control character, '<', or the
// start of a multi-byte sequence).
enum ByteClass : std::uint8_t { Plain = 0, Special = 1 };
// Name bytes: ASCII only; a name with any other character goes to the expat road.
enum NameClass : std::uint8_t { NotName = 0, NameStart = 1, NameChar = 2 };

constexpr auto kValueBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[std::size_t(c)] = (c < 0x20 || c >= 0x80 || c == '&' || c == '<') ? Special : Plain;
    return t;
}();

constexpr auto kNameBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c)
        t[std::size_t(c)] = NameStart;
    for (int c = 'a'; c <= 'z'; ++c)
        t[std::size_t(c)] = NameStart;
    t['_'] = NameStart;
    t[':'] = NameStart;
    for (int c = '0'; c <= '9'; ++c)
        t[std::size_t(c)] = NameChar;
    t['.'] = NameChar;
    t['-'] = NameChar;
    return t;
}();

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The end of the name starting at p[i], or 0 when p[i] cannot start one; n when it runs to
// the end of what is there.
std::size_t nameEnd(const char *p, std::size_t i, std::size_t n)
{
    if (i >= n)
        return n;
    if (kNameBytes[static_cast<unsigned char>(p[i])] != NameStart)
        return 0;
    ++i;
    while (i < n && kNameBytes[static_cast<unsigned char>(p[i])] != NotName)
        ++i;
    return i;
}

std::size_t skipSpace(const char *p, std::size_t i, std::size_t n)
{
    while (i < n && isSpace(p[i]))
        ++i;
    return i;
}

// A character a reference may name: XML's Char production.
bool isXmlChar(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at p[0] (a lead byte of 0x80 or above), or 0
// when it is not one, is cut short, or is U+FFFE or U+FFFF (which the expat road turns into
// another character).
std::size_t utf8Sequence(const unsigned char *p, std::size_t n)
{
    const unsigned char b = p[0];
    std::size_t length;
    unsigned char min = 0x80, max = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            min = 0xA0;
        else if (b == 0xED)
            max = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            min = 0x90;
        else if (b == 0xF4)
            max = 0x8F;
    } else {
        return 0;
    }
    if (n < length || p[1] < min || p[1] > max)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    if (b == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF))
        return 0;
    return length;
}
}

DCFileListScanner::DCFileListScanner(const DCFileListLimits &limits, std::stop_token stop)
    : m_stop(stop), m_delegate(limits, std::move(stop))
{
}

bool DCFileListScanner::feed(const char *data, std::size_t n)
{
    if (m_gaveUp)
        return false;
    if (!m_carry.empty() && n > 0) {
        // Finish the token the last slice cut: give it as much as it may still need.
        const std::size_t before = m_carry.size();
        const std::size_t take = std::min(n, kTagMax + 1 - std::min(before, kTagMax + 1));
        m_carry.append(data, take);
        // Every token ends with '>': without one among the new bytes, the scan can wait.
        const bool mayEnd = std::memchr(m_carry.data() + before, '>', take) != nullptr;
        const std::size_t used = mayEnd ? scan(m_carry.data(), m_carry.size()) : 0;
        if (m_gaveUp)
            return false;
        if (used <= before) {
            if (m_carry.size() > kTagMax) {
                giveUp();
                return false;
            }
            m_carry.erase(0, used);
            return true; // all of this slice went into the carry
        }
        data += used - before;
        n -= used - before;
        m_carry.clear();
    }
    if (n == 0)
        return true;
    const std::size_t used = scan(data, n);
    if (m_gaveUp)
        return false;
    m_carry.assign(data + used, n - used);
    if (m_carry.size() > kTagMax)
        giveUp();
    return !m_gaveUp;
}

std::optional<Result<DCFileList, DCFileListError>> DCFileListScanner::finish()
{
    using R = Result<DCFileList, DCFileListError>;
    if (m_gaveUp || !m_carry.empty() || !m_rootClosed || delegateFailed() || !m_delegate.completed())
        return std::nullopt;
    if (m_stop.stop_requested())
        return R::failure(DCFileListError::cancelled());
    return R(m_delegate.takeList());
}

std::size_t DCFileListScanner::scan(const char *p, std::size_t n)
{
    std::size_t i = 0;
    if (m_atStart) {
        static constexpr char bom[] = "\xEF\xBB\xBF";
        const std::size_t seen = std::min<std::size_t>(n, 3);
        if (std::memcmp(p, bom, seen) == 0) {
            if (n < 3)
                return 0; // may still be a byte order mark
            i = 3;
        }
        m_atStart = false;
        m_declarationAllowed = true;
    }
    while (i < n) {
        if (isSpace(p[i])) {
            m_declarationAllowed = false;
            i = skipSpace(p, i + 1, n);
            continue;
        }
        if (p[i] != '<' || m_rootClosed) {
            giveUp(); // text, or anything after the root element
            return i;
        }
        const std::size_t length = tag(p + i, n - i);
        if (m_gaveUp || length == 0) {
            if (!m_gaveUp && n - i > kTagMax)
                giveUp();
            return i;
        }
        if (length > kTagMax) {
            giveUp();
            return i;
        }
        m_declarationAllowed = false;
        i += length;
        if (m_stop.stop_requested()) {
            giveUp();
            return i;
        }
    }
    return i;
}

std::size_t DCFileListScanner::tag(const char *p, std::size_t n)
{
    if (n < 2)
        return 0;
    switch (p[1]) {
    case '/':
        return endTag(p, n);
    case '?':
        if (m_declarationAllowed)
            return declaration(p, n);
        giveUp(); // a processing instruction
        return 0;
    case '!':
        giveUp(); // a comment, CDATA or a declaration
        return 0;
    default:
        return startTag(p, n);
    }
}

// <?xml version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"] ?>, with either quote and
// the encoding named as UTF-8 or UTF8 in any case. Any other declaration goes to expat.
std::size_t DCFileListScanner::declaration(const char *p, std::size_t n)
{
    // Longer declarations (the expat road refuses those past 4 KiB) go to expat.
    constexpr std::size_t longest = 256;
    const std::string_view text(p, std::min(n, longest));
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos) {
        if (n >= longest)
            giveUp();
        return 0;
    }
    const std::string_view inside = text.substr(0, close);
    std::size_t i = 5;
    if (inside.substr(0, 5) != "<?xml" || i >= inside.size() || !isSpace(inside[i])) {
        giveUp();
        return 0;
    }
    // One pseudo-attribute: white space before it, its name, "=", a quoted value.
    auto pseudo = [&](std::string_view name, std::string_view &value) {
        std::size_t j = skipSpace(inside.data(), i, inside.size());
        if (j == i || inside.substr(j, name.size()) != name)
            return false;
        j = skipSpace(inside.data(), j + name.size(), inside.size());
        if (j >= inside.size() || inside[j] != '=')
            return false;
        j = skipSpace(inside.data(), j + 1, inside.size());
        if (j >= inside.size() || (inside[j] != '"' && inside[j] != '\''))
            return false;
        const std::size_t end = inside.find(inside[j], j + 1);
        if (end == std::string_view::npos)
            return false;
        value = inside.substr(j + 1, end - j - 1);
        i = end + 1;
        return true;
    };
    std::string_view value;
    if (!pseudo("version", value) || value != "1.0") {
        giveUp();
        return 0;
    }
    if (pseudo("encoding", value)) {
        std::string lower(value);
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (lower != "utf-8" && lower != "utf8") {
            giveUp();
            return 0;
        }
    }
    if (pseudo("standalone", value) && value != "yes" && value != "no") {
        giveUp();
        return 0;
    }
    if (skipSpace(inside.data(), i, inside.size()) != inside.size()) {
        giveUp();
        return 0;
    }
    return close + 2;
}

std::size_t DCFileListScanner::startTag(const char *p, std::size_t n)
{
    if (m_rootSeen && m_openStarts.empty()) {
        giveUp(); // a second root
        return 0;
    }
    std::size_t i = nameEnd(p, 1, n);
    if (i == 0) {
        giveUp();
        return 0;
    }
    if (i == n)
        return 0;
    m_scratch.assign(p + 1, i - 1);
    m_scratch.push_back('\0');
    m_offsets.assign(1, 0);
    m_lengths.assign(1, std::uint32_t(i - 1));
    bool empty = false;
    for (;;) {
        const std::size_t afterName = i;
        i = skipSpace(p, i, n);
        if (i == n)
            return 0;
        if (p[i] == '>') {
            ++i;
            break;
        }
        if (p[i] == '/') {
            if (i + 1 == n)
                return 0;
            if (p[i + 1] != '>') {
                giveUp();
                return 0;
            }
            i += 2;
            empty = true;
            break;
        }
        const std::size_t nameStart = i;
        i = nameEnd(p, i, n);
        // Attributes are parted by white space; more than the delegate takes go to expat too.
        if (nameStart == afterName || i == 0 || m_offsets.size() > 2 * 32) {
            giveUp();
            return 0;
        }
        if (i == n)
            return 0;
        const std::string_view name(p + nameStart, i - nameStart);
        i = skipSpace(p, i, n);
        if (i < n && p[i] != '=') {
            giveUp();
            return 0;
        }
        i = skipSpace(p, i + 1, n);
        if (i >= n)
            return 0;
        const char quote = p[i];
        if (quote != '"' && quote != '\'') {
            giveUp();
            return 0;
        }
        // A value is looked for only within the longest tag taken: one running past it is never
        // copied (the caller gives up on a tag that long).
        const std::size_t bound = std::min(n, kTagMax + 1);
        const void *found = i + 1 < bound ? std::memchr(p + i + 1, quote, bound - i - 1) : nullptr;
        if (!found)
            return 0;
        const std::size_t close = std::size_t(static_cast<const char *>(found) - p);
        // The parser refuses an element naming one attribute twice.
        for (std::size_t k = 1; k < m_offsets.size(); k += 2)
            if (std::string_view(m_scratch.data() + m_offsets[k], m_lengths[k]) == name) {
                giveUp();
                return 0;
            }
        m_offsets.push_back(std::uint32_t(m_scratch.size()));
        m_lengths.push_back(std::uint32_t(name.size()));
        m_scratch.append(name).push_back('\0');
        m_offsets.push_back(std::uint32_t(m_scratch.size()));
        if (!appendValue(p + i + 1, close - i - 1))
            return 0;
        m_lengths.push_back(std::uint32_t(m_scratch.size() - m_offsets.back()));
        m_scratch.push_back('\0');
        i = close + 1;
    }
    if (i > kTagMax) {
        giveUp();
        return 0;
    }
    m_attributes.clear();
    for (std::size_t k = 1; k < m_offsets.size(); ++k)
        m_attributes.push_back(m_scratch.data() + m_offsets[k]);
    m_attributes.push_back(nullptr);
    m_delegate.startElement(m_scratch.data(), m_attributes.data());
    m_rootSeen = true;
    if (!empty) {
        m_openStarts.push_back(std::uint32_t(m_openNames.size()));
        m_openNames.append(m_scratch.data(), m_lengths[0]);
    } else {
        m_delegate.endElement();
        m_rootClosed = m_openStarts.empty();
    }
    if (delegateFailed()) {
        giveUp();
        return 0;
    }
    return i;
}

std::size_t DCFileListScanner::endTag(const char *p, std::size_t n)
{
    std::size_t i = nameEnd(p, 2, n);
    if (i == 0 || m_openStarts.empty()) {
        giveUp();
        return 0;
    }
    if (i == n)
        return 0;
    const std::string_view name(p + 2, i - 2);
    i = skipSpace(p, i, n);
    if (i == n)
        return 0;
    const std::string_view open = std::string_view(m_openNames).substr(m_openStarts.back());
    if (p[i] != '>' || name != open) {
        giveUp();
        return 0;
    }
    m_openNames.resize(m_openStarts.back());
    m_openStarts.pop_back();
    m_delegate.endElement();
    m_rootClosed = m_openStarts.empty();
    if (delegateFailed()) {
        giveUp();
        return 0;
    }
    return i + 1;
}

bool DCFileListScanner::appendValue(const char *p, std::size_t n)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && kValueBytes[u[j]] == Plain)
            ++j;
        m_scratch.append(p + i, j - i);
        i = j;
        if (i == n)
            break;
        const unsigned char b = u[i];
        if (b >= 0x80) {
            const std::size_t length = utf8Sequence(u + i, n - i);
            if (length == 0) {
                giveUp();
                return false;
            }
            m_scratch.append(p + i, length);
            i += length;
        } else if (b == '\t' || b == '\n') {
            // The parser turns white space inside a value into spaces, a CR LF pair into one.
            m_scratch.push_back(' ');
            ++i;
        } else if (b == '\r') {
            m_scratch.push_back(' ');
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        } else if (b == '&') {
            const void *semicolon = std::memchr(p + i, ';', std::min<std::size_t>(n - i, 12));
            if (!semicolon) {
                giveUp();
                return false;
            }
            const std::size_t end = std::size_t(static_cast<const char *>(semicolon) - p);
            const std::string_view ref(p + i + 1, end - i - 1);
            if (ref == "amp") {
                m_scratch.push_back('&');
            } else if (ref == "lt") {
                m_scratch.push_back('<');
            } else if (ref == "gt") {
                m_scratch.push_back('>');
            } else if (ref == "quot") {
                m_scratch.push_back('"');
            } else if (ref == "apos") {
                m_scratch.push_back('\'');
            } else if (ref.size() >= 2 && ref[0] == '#') {
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                if (digits.empty() || digits.size() > 7) {
                    giveUp();
                    return false;
                }
                std::uint32_t c = 0;
                for (const char d : digits) {
                    unsigned v;
                    if (d >= '0' && d <= '9')
                        v = unsigned(d - '0');
                    else if (hex && d >= 'a' && d <= 'f')
                        v = unsigned(d - 'a' + 10);
                    else if (hex && d >= 'A' && d <= 'F')
                        v = unsigned(d - 'A' + 10);
                    else {
                        giveUp();
                        return false;
                    }
                    c = c * (hex ? 16 : 10) + v;
                }
                if (!isXmlChar(c)) {
                    giveUp();
                    return false;
                }
                appendUtf8(m_scratch, c);
            } else {
                giveUp(); // an entity no document of ours declares
                return false;
            }
            i = end + 1;
        } else {
            giveUp(); // '<' or a control character
            return false;
        }
    }
    return true;
}
