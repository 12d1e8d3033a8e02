#pragma once
// Percent coding of link parameters, over UTF-8 bytes, and the character rules every link check
// shares.
#include <QString>

#include <optional>

class TransferLinkText {
public:
    // "%41" → byte 0x41, "+" → space. None for a "%" without two hexadecimal digits after it,
    // or bytes that are not well-formed UTF-8.
    static std::optional<QString> decode(const QString &text);
    // Space → "+"; A–Z a–z 0–9 - . _ ~ stay; every other byte → "%" and two uppercase digits.
    static QString encode(const QString &text);

    // U+0000–U+001F, U+007F–U+009F, U+2028 and U+2029.
    static bool hasControlCharacters(const QString &text);
    // Removes white space and line breaks at both ends.
    static QString trimmed(const QString &text);
    static qsizetype utf8Size(const QString &text);
    // A number of 1 to `maxDigits` (at most 19) ASCII digits and nothing else, no larger than
    // `maximum`; no sign, no blanks.
    static std::optional<quint64> digits(const QString &text, int maxDigits, quint64 maximum);
    // Whether `text` begins with the ASCII `prefix` (written in lower case), letters compared
    // without regard to case.
    static bool hasPrefixIgnoringCase(const QString &text, QLatin1StringView prefix);
};
