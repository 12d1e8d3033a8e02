/*
 * Converts between bytes and unpadded Base32 text by moving bits through a small buffer, eight in
 * and five out for encode, the reverse for decode. decode ends by running encode on its own
 * result, so the two must stay in step.
 */
#include "BrindleApp/hublink/Base32.h"

#include <QString>

namespace hublink {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int valueOf(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'2' && c <= u'7') return 26 + (c - u'2');
    return -1;
}
}

QByteArray Base32::encode(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    unsigned buffer = 0;
    int bits = 0;
    for (const char ch : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bits still
        // waiting.
        buffer = (buffer << 8) | static_cast<unsigned char>(ch);
        bits += 8;
        while (bits >= 5) {
            out.append(kAlphabet[(buffer >> (bits - 5)) & 31u]);
            bits -= 5;
        }
        buffer &= (1u << bits) - 1u;
    }
    // The single byte 0xFF gives 7, then its last three bits, filled up to 11100 (28), give 4:
    // "74".
    if (bits > 0)
        out.append(kAlphabet[(buffer << (5 - bits)) & 31u]);
    return out;
}

// "75" also yields 0xFF but encodes back as "74", so it is refused; lower case already fails in
// valueOf.
std::optional<QByteArray> Base32::decode(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() * 5 / 8);
    unsigned buffer = 0;
    int bits = 0;
    for (const QChar qc : text) {
        const int v = valueOf(qc.unicode());
        if (v < 0)
            return std::nullopt;
        buffer = (buffer << 5) | unsigned(v);
        bits += 5;
        if (bits >= 8) {
            out.append(char((buffer >> (bits - 8)) & 0xFFu));
            bits -= 8;
        }
        buffer &= (1u << bits) - 1u;
    }
    // Leftover bits are dropped; only the one canonical spelling of these bytes is accepted.
    if (QLatin1StringView(encode(out)) != text)
        return std::nullopt;
    return out;
}

} // namespace hublink
