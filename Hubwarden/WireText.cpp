/*
 * Checks, converts and lower-cases text, using iconv for code pages and ICU for letters beyond
 * ASCII. toLower() takes a short path for plain ASCII and otherwise runs decode() as a check
 * before going through UTF-16 and back. convert() and toLower() report failure as an empty string,
 * which is also their result for empty input, so a caller has to look at the input to tell the two
 * apart.
 */
#include "Hubwarden/WireText.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace kestrix {

// A null `out` makes this a pure validity check.
bool WireText::decode(std::string_view text, std::vector<char32_t> *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (out)
                out->push_back(b);
            ++i;
            continue;
        }
        std::size_t length;
        char32_t value;
        char32_t minimum;
        // 0xC0 and 0xC1 could only begin overlong forms, and anything above 0xF4 would exceed
        // U+10FFFF, so they fall through to the refusal along with stray continuation bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            value = b & 0x1F;
            minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            value = b & 0x0F;
            minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            value = b & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Subtracting from n cannot wrap, as i is below n, and it keeps the loop below from
        // reading past the end.
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char c = p[i + k];
            if (c < 0x80 || c > 0xBF)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (c & 0x3F);
        }
        // The lead byte alone does not settle validity: E0 80 80 yields 0, below the minimum of
        // 0x800, and ED A0 80 yields the surrogate 0xD800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        if (out)
            out->push_back(value);
        i += length;
    }
    return true;
}

std::string WireText::convert(std::string_view text, const char *from, const char *to)
{
    if (text.empty())
        return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out(std::max<std::size_t>(16, text.size() * 4), '\0');
    char *in = const_cast<char *>(text.data());
    std::size_t inLeft = text.size();
    char *dst = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // A positive result counts characters iconv replaced irreversibly; that is refused like an
    // error, so no silently altered text gets out.
    if (result == static_cast<std::size_t>(-1) || result != 0 || inLeft != 0)
        return {};
    out.resize(out.size() - outLeft);
    return out;
}

std::string WireText::toLower(std::string_view text)
{
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(text);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    if (!decode(text, nullptr))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // This first call only measures: with no buffer ICU reports an overflow along with the needed
    // length, so that one error is expected. The status must be reset afterwards, because ICU
    // functions return at once when handed a failed status.
    u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    // The buffer fits exactly, leaving no room for a terminator; ICU reports that as a warning,
    // which U_FAILURE does not count.
    u_strFromUTF8(wide.data(), units, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return {};
    // Lower case can be longer than its source: U+0130 becomes two units, "i" and a combining dot.
    // Should the room still not suffice, the overflow is a failure and the result is empty.
    std::u16string lower(wide.size() * 2 + 4, u'\0');
    status = U_ZERO_ERROR;
    const int32_t lowerUnits = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                            static_cast<int32_t>(wide.size()), "", &status);
    if (U_FAILURE(status))
        return {};
    lower.resize(static_cast<std::size_t>(lowerUnits));
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, lower.data(), lowerUnits, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), bytes, nullptr, lower.data(), lowerUnits, &status);
    if (U_FAILURE(status))
        return {};
    return out;
}

}
