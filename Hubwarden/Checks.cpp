/*
 * Turns text from the command pipe into numbers, words and bytes, and tests or escapes text for
 * the rest of the helper. number and the hex readers throw Invalid on bad input, while the bool
 * tests return false. Both text decoders call hexBytes first and then a clean-text test, and they
 * zero the decoded copy before throwing. Nothing is kept between calls.
 */
#include "Hubwarden/Checks.h"

#include "Hubwarden/Invalid.h"
#include "Hubwarden/WireText.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <cstring>

namespace hubbrowser {

std::uint64_t number(std::string_view text, std::uint64_t bound)
{
    require(!text.empty(), "Invalid canonical integer");
    // "0" passes and "007" does not, so each value has a single spelling.
    require(text.size() == 1 || text[0] != '0', "Invalid canonical integer");
    std::uint64_t value = 0;
    for (char c : text) {
        require(c >= '0' && c <= '9', "Invalid canonical integer");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap to a small value
        // that could pass the bound. After 1844674407370955161 a digit 5 still fits, but a digit 6
        // lowers the limit to 1844674407370955160 and is refused.
        require(value <= (UINT64_MAX - digit) / 10, "Invalid canonical integer");
        value = value * 10 + digit;
    }
    require(value <= bound, "Invalid canonical integer");
    return value;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // A separator at the very end leaves start equal to the size, which find and substr
            // both accept, so the last piece is empty. The result therefore holds at least one
            // piece.
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

namespace {
int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
}

std::string hexBytes(std::string_view hex, std::size_t max)
{
    // The even length keeps hex[i + 1] in range below. "4a6f" becomes the bytes 0x4a and 0x6f,
    // "Jo"; "4A6F" is refused because nibble takes no capitals.
    require(!hex.empty() && hex.size() % 2 == 0 && hex.size() <= 2 * max, "Expected bounded lowercase hex");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            wipe(out);
            throw Invalid("Expected bounded lowercase hex");
        }
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

std::string hexDecode(std::string_view hex, std::size_t max)
{
    std::string out = hexBytes(hex, max);
    if (!cleanUTF8(out)) {
        wipe(out);
        throw Invalid("Text contains invalid UTF-8 or control characters");
    }
    return out;
}

std::string hexDecodeChat(std::string_view hex, std::size_t max)
{
    std::string out = hexBytes(hex, max);
    if (!cleanMultiline(out)) {
        wipe(out);
        throw Invalid("Text contains invalid UTF-8 or control characters");
    }
    return out;
}

bool cleanUTF8(std::string_view text)
{
    if (!kestrix::WireText::decode(text, nullptr))
        return false;
    // These are U+2028 and U+2029, which are valid UTF-8 and would pass the byte tests below.
    if (text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F)
            return false;
        // U+0080 to U+009F are encoded as C2 followed by 80 to 9F. U+0085 arrives as C2 85, which
        // the single-byte test cannot catch.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x80 && n <= 0x9F)
                return false;
        }
    }
    return true;
}

bool cleanMultiline(std::string_view text)
{
    // The caller's text stays as it is. A carriage return is not swapped, so cleanUTF8 still
    // refuses it.
    std::string copy(text);
    for (char &c : copy)
        if (c == '\n' || c == '\t')
            c = ' ';
    return cleanUTF8(copy);
}

bool nicknameWhitespace(std::string_view text)
{
    std::vector<char32_t> points;
    // False can also mean invalid UTF-8, so validNickname runs cleanUTF8 before it relies on this
    // answer.
    if (!kestrix::WireText::decode(text, &points))
        return false;
    for (char32_t p : points) {
        if (p < 0x21 || p == 0x85 || p == 0xA0 || p == 0x1680 || (p >= 0x2000 && p <= 0x200A) || p == 0x2028
            || p == 0x2029 || p == 0x202F || p == 0x205F || p == 0x3000)
            return true;
    }
    return false;
}

bool validNickname(std::string_view text, std::size_t max)
{
    return !text.empty() && text.size() <= max && cleanUTF8(text) && !nicknameWhitespace(text)
        && text.find_first_of("$<>|") == std::string_view::npos;
}

bool usableIPv4(std::string_view text)
{
    if (text.empty() || text.size() > 15)
        return false;
    // Fifteen characters is the longest dotted form, so at least one zero byte remains to end the
    // string for inet_pton.
    char buffer[16] = {};
    std::memcpy(buffer, text.data(), text.size());
    in_addr address{};
    if (inet_pton(AF_INET, buffer, &address) != 1)
        return false;
    char back[INET_ADDRSTRLEN] = {};
    // The address must print back exactly as given. This also refuses text with an embedded zero
    // byte, since the lengths then differ.
    if (!inet_ntop(AF_INET, &address, back, sizeof back) || text != back)
        return false;
    const std::uint32_t host = ntohl(address.s_addr);
    // In host order the top bits give the range: 0.x.x.x, multicast 224 to 239, and the broadcast
    // address are refused.
    if ((host >> 24) == 0 || (host >> 28) == 0xE || host == 0xFFFFFFFFu)
        return false;
    return true;
}

void appendJson(std::string &out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
            // and would turn into blanks.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out.push_back(' ');
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
}

std::string json(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    appendJson(out, text);
    return out;
}

std::string digest(std::string_view bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw Invalid("SHA-256 is unavailable");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

bool validTTH(std::string_view text)
{
    if (text.size() != 39)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')))
            return false;
    return true;
}

void wipe(std::string &secret)
{
    if (!secret.empty()) {
        // The volatile stores keep the compiler from dropping writes to a buffer that is about to
        // be discarded. They come before clear because size() gives their count.
        volatile char *p = secret.data();
        for (std::size_t i = 0; i < secret.size(); ++i)
            p[i] = 0;
    }
    secret.clear();
}

}
