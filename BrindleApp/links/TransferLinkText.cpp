/*
 * Text helpers shared by the magnet and hub link parsers: trimming, byte counts, percent-coding,
 * strict decimal numbers and prefix tests. Decoding works on UTF-8 bytes and accepts the result
 * only if those bytes are well formed. The helpers hold no state, and refusals come back as an
 * empty optional or false, which the parsers turn into their own errors.
 */
#include "BrindleApp/links/TransferLinkText.h"

#include "Base32Codec/HexDigit.h"
#include "BrindleApp/foundation/TrimBlanks.h"

#include <QByteArray>
#include <QList>

namespace {
int hexValue(char c) { return kestrix::hexDigitValue(c); }

// Well-formed UTF-8 as the Unicode standard's table has it: no overlong forms, no surrogates,
// nothing above U+10FFFF. NUL is a character like any other here; the callers refuse control
// characters themselves.
bool isWellFormedUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        // The first byte after the lead may have a narrower range than 80 to BF: after E0 and F0
        // this shuts out overlong forms, after ED surrogates, after F4 values above U+10FFFF. E2
        // 82 AC passes with two extra bytes, E0 80 80 fails.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, which also keeps the loop
        // below inside the buffer.
        if (n - i - 1 < extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + k];
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += 1 + extra;
    }
    return true;
}

// Horizontal space plus line breaks: U+000A–U+000D, U+0085 and the line and paragraph separators
// (all of them single UTF-16 units).
bool isWhiteOrBreak(QChar c)
{
    const char16_t u = c.unicode();
    return TrimBlanks::isHorizontalSpace(c) || (u >= 0x0A && u <= 0x0D) || u == 0x85 ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}
}

std::optional<QString> TransferLinkText::decode(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // Both hex digits must be present: "%41" becomes the byte 0x41, while "%4" at the end
            // fails.
            if (i + 2 >= in.size())
                return std::nullopt;
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.append(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+') {
            out.append(' ');
        } else {
            out.append(c);
        }
    }
    // Checked on the joined bytes, as one character may span several escapes. QString::fromUtf8
    // would otherwise put replacement characters in place of bad bytes without reporting it.
    if (!isWellFormedUtf8(out))
        return std::nullopt;
    return QString::fromUtf8(out);
}

QString TransferLinkText::encode(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray in = text.toUtf8();
    QString out;
    out.reserve(in.size());
    for (const char ch : in) {
        // Unsigned, so that bytes from 0x80 up give a valid index into the hex table: "é" is C3 A9
        // and becomes "%C3%A9". A literal plus becomes "%2B", since decode() reads "+" as a space.
        const auto b = static_cast<unsigned char>(ch);
        if (b == ' ') {
            out += QLatin1Char('+');
        } else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                   b == '_' || b == '~') {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0F]);
        }
    }
    return out;
}

bool TransferLinkText::hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Covers C0, DELETE, C1 and the two Unicode separators. Line breaks at the ends are gone
        // if the text went through trimmed() first, so there only inner ones count.
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

QString TransferLinkText::trimmed(const QString &text) { return TrimBlanks::trimmed(text, isWhiteOrBreak).toString(); }
qsizetype TransferLinkText::utf8Size(const QString &text) { return text.toUtf8().size(); }

std::optional<quint64> TransferLinkText::digits(const QString &text, int maxDigits, quint64 maximum)
{
    // Leading zeros count towards the length: with a limit of 5, "00411" passes and "000411"
    // doesn't.
    if (text.isEmpty() || text.size() > qMin(maxDigits, 19))
        return std::nullopt;
    quint64 n = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + quint64(c.unicode() - u'0'); // 19 digits cannot overflow 64 unsigned bits
    }
    if (n > maximum)
        return std::nullopt;
    return n;
}

// Folds only ASCII capitals, and only in the text, so the prefix must be given in lower case.
bool TransferLinkText::hasPrefixIgnoringCase(const QString &text, QLatin1StringView prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}
