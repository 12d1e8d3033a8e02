#include "BrindleApp/foundation/TigerBase32.h"

std::optional<QString> TigerBase32::encode(const QByteArray &bytes)
{
    if (bytes.size() != 24)
        return std::nullopt;
    QString out;
    out.reserve(39);
    unsigned buffer = 0;
    int bits = 0;
    for (const char b : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(b);
        bits += 8;
        while (bits >= 5) {
            out.append(QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31u]));
            bits -= 5;
        }
    }
    if (bits > 0)
        out.append(QLatin1Char(alphabet[(buffer << (5 - bits)) & 31u]));
    return out;
}

std::optional<QByteArray> TigerBase32::decode(const QString &text)
{
    if (text.size() != 39)
        return std::nullopt;
    QByteArray out;
    out.reserve(24);
    unsigned buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        unsigned v;
        if (u >= u'A' && u <= u'Z')
            v = unsigned(u - u'A');
        else if (u >= u'2' && u <= u'7')
            v = unsigned(u - u'2') + 26;
        else
            return std::nullopt;
        buffer = ((buffer << 5) | v) & 0xFFFu;
        bits += 5;
        if (bits >= 8) {
            out.append(char((buffer >> (bits - 8)) & 0xFFu));
            bits -= 8;
        }
    }
    if (out.size() != 24)
        return std::nullopt;
    // Must spell these bytes exactly: refuses a last character with non-zero spare bits.
    if (encode(out) != text)
        return std::nullopt;
    return out;
}
