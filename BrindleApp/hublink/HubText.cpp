/*
 * Checks and measures text without ever repairing it: raw bytes are tested for strict UTF-8, and
 * strings for their scalars and their UTF-8 size. The string checks walk the text through
 * allScalars, which fails on an unpaired surrogate, so bounded and isPeerName reach the exact
 * count of utf8Length only with well-formed text.
 */
#include "BrindleApp/hublink/HubText.h"

#include <cstring>

QByteArray HubText::hex(const QString &text) { return text.toUtf8().toHex(); }

qsizetype HubText::utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) bytes += 1;
        else if (c < 0x800) bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is two UTF-16 units but one scalar of four bytes, so the second
            // unit is skipped here.
            bytes += 4;
            ++i;
        } else bytes += 3;
    }
    return bytes;
}

bool HubText::isWellFormed(QStringView text)
{
    return allScalars(text, [](char32_t) { return true; });
}

bool HubText::bounded(const QString &text, qsizetype bytes, bool empty)
{
    if (text.isEmpty())
        return empty && bytes >= 0;
    // Every UTF-16 unit gives at least one byte: a quick refusal before the exact count.
    if (text.size() > bytes)
        return false;
    if (!allScalars(text, [](char32_t c) { return !isControl(c); }))
        return false;
    return utf8Length(text) <= bytes;
}

bool HubText::isValidUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= size) {
            quint64 chunk;
            // memcpy permits the read at any alignment; a set top bit in any of the eight bytes
            // leaves the block to the decoder below.
            memcpy(&chunk, p + i, 8);
            if (chunk & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t c;
        char32_t min;
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; c = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; c = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; c = b & 0x07; min = 0x10000; }
        else return false;
        // The sequence needs extra + 1 bytes from i; this must come before the loop reads p[i +
        // k].
        if (size - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char t = p[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (t & 0x3F);
        }
        // E0 80 80 decodes to 0, below its min of 0x800; ED A0 80 gives the surrogate 0xD800; F4
        // 90 80 80 gives 0x110000.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool HubText::isWhiteSpace(char32_t c)
{
    // QChar::category reports these as control characters, so the separator test below would miss
    // them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto cat = QChar::category(c);
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

bool HubText::isPeerName(const QString &text, qsizetype maxBytes)
{
    if (text.isEmpty() || text.size() > maxBytes)
        return false;
    if (!allScalars(text, [](char32_t c) { return !isControl(c) && !isWhiteSpace(c); }))
        return false;
    return utf8Length(text) <= maxBytes;
}
