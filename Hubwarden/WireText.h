#pragma once
// Text at the hub boundary: strict UTF-8 reading, code-page conversion and lower-casing.
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

class WireText {
public:
    // Strict UTF-8 (shortest form, no surrogates, nothing above U+10FFFF). Code points read
    // before the first fault stay in `out` when it is given.
    static bool decode(std::string_view text, std::vector<char32_t> *out);
    // iconv conversion between "UTF-8", "CP1251" and "CP1252"; empty on any failure.
    static std::string convert(std::string_view text, const char *from, const char *to);
    // Lower case of UTF-8 text (ASCII fast path, ICU root locale otherwise); empty when the
    // text is not UTF-8.
    static std::string toLower(std::string_view text);
};

}
