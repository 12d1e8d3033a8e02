/*
 * Converts text between QString and the bytes of UTF-8 or one of two single-byte code pages, and
 * gives no result where a character or byte has no exact counterpart. The two tables serve both
 * directions: decoding indexes them, encoding searches them. Outgoing text can be checked with
 * validate, while peerText decodes received bytes and, under the UTF-8 setting only, falls back to
 * code page 1251.
 */
#include "BrindleApp/hublink/HubTextEncoding.h"

#include "BrindleApp/hublink/HubText.h"


namespace {

// Bytes 0x80 to 0xFF of code page 1251; 0 marks a byte the code page leaves undefined.
constexpr char16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// Bytes 0x80 to 0xFF of code page 1252; 0 marks a byte the code page leaves undefined.
constexpr char16_t kCp1252[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Every value but windows1251 selects the 1252 table, utf8 included, so callers must handle utf8
// before they get here, as validate and peerText do.
const char16_t *tableFor(HubTextEncoding e) { return e == HubTextEncoding::windows1251 ? kCp1251 : kCp1252; }

std::optional<QString> strictUtf8(const QByteArray &data)
{
    // QString::fromUtf8 replaces malformed sequences instead of failing, so the bytes have to be
    // checked first.
    if (!HubText::isValidUtf8(data.constData(), data.size()))
        return std::nullopt;
    return QString::fromUtf8(data);
}

} // namespace

QString rawValue(HubTextEncoding encoding)
{
    switch (encoding) {
    case HubTextEncoding::utf8: return QStringLiteral("utf8");
    case HubTextEncoding::windows1251: return QStringLiteral("windows1251");
    case HubTextEncoding::windows1252: return QStringLiteral("windows1252");
    }
    // Reached only by a value outside the cases above. A new encoding needs its own case, or it
    // would share the name of utf8 and could not be told apart when read back.
    return QStringLiteral("utf8");
}

// Compares against rawValue itself, so both directions use the same names; the match is exact and
// case-sensitive.
std::optional<HubTextEncoding> hubTextEncodingFromRawValue(QStringView text)
{
    for (const HubTextEncoding e : allHubTextEncodings)
        if (text == rawValue(e))
            return e;
    return std::nullopt;
}

namespace HubTextEncodings {

std::optional<QString> decodeCodePage(HubTextEncoding encoding, const QByteArray &data)
{
    const char16_t *table = tableFor(encoding);
    QString out;
    out.reserve(data.size());
    for (const char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.append(QChar(char16_t(b)));
            continue;
        }
        // Byte 0xC0 reads entry 0x40: U+0410 in 1251, but U+00C0 in 1252.
        const char16_t c = table[b - 0x80];
        // Zero is free to mark a gap because a real U+0000 has already passed through the ASCII
        // branch. One undefined byte, such as 0x98 in 1251, fails the whole text.
        if (c == 0)
            return std::nullopt;
        out.append(QChar(c));
    }
    return out;
}

std::optional<QByteArray> encodeCodePage(HubTextEncoding encoding, const QString &text)
{
    const char16_t *table = tableFor(encoding);
    QByteArray out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        int found = -1;
        // The position found is the byte less 0x80: U+20AC is entry 8 in 1251, giving 0x88, and
        // entry 0 in 1252, giving 0x80. No entry is a surrogate, so a character beyond U+FFFF is
        // refused at its first unit.
        for (int i = 0; i < 128; ++i)
            if (table[i] == c) {
                found = i;
                break;
            }
        if (found < 0)
            return std::nullopt;
        out.append(char(0x80 + found));
    }
    return out;
}

Result<Unit, HubError> validate(HubTextEncoding encoding, const QString &text)
{
    if (encoding == HubTextEncoding::utf8) {
        if (!HubText::isWellFormed(text))
            return Result<Unit, HubError>::failure(HubError::Kind::unsupportedEncoding);
        return Unit{};
    }
    // The trial encoding is thrown away; only whether every character has a byte matters.
    if (!encodeCodePage(encoding, text))
        return Result<Unit, HubError>::failure(HubError::Kind::unsupportedEncoding);
    return Unit{};
}

std::optional<QString> peerText(HubTextEncoding encoding, const QByteArray &data)
{
    if (encoding != HubTextEncoding::utf8)
        return decodeCodePage(encoding, data);
    // UTF-8 has to be tried first, since 1251 accepts every byte but 0x98 and would misread it. D0
    // 9F is U+041F here, but two characters in 1251; a lone CF fails as UTF-8 and becomes U+041F
    // through the fallback.
    if (auto text = strictUtf8(data))
        return text;
    auto legacy = decodeCodePage(HubTextEncoding::windows1251, data);
    if (!legacy)
        return std::nullopt;
    // The fallback must reproduce the received bytes exactly. That rests on distinct table
    // entries: the encoder takes the first match, so a repeated entry could return a different
    // byte.
    const auto back = encodeCodePage(HubTextEncoding::windows1251, *legacy);
    if (!back || *back != data)
        return std::nullopt;
    return legacy;
}

} // namespace HubTextEncodings
