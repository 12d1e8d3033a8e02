#pragma once
// Text helpers of the helper pipe: every text argument travels as lower-case hex of its UTF-8
// bytes, and every text received is bounded in bytes and free of control characters.
#include <QByteArray>
#include <QString>

class HubText {
public:
    HubText() = delete;

    // Lower-case hexadecimal of the text's UTF-8 bytes, two digits per byte.
    static QByteArray hex(const QString &text);
    // Non-empty (unless empty is allowed), at most `bytes` UTF-8 bytes, no control character
    // (U+0000-U+001F with the tab, U+007F-U+009F, U+2028, U+2029) and well-formed UTF-16.
    static bool bounded(const QString &text, qsizetype bytes, bool empty);

    // A scalar from U+0000 to U+001F, U+007F to U+009F, U+2028 or U+2029.
    static bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
    static bool isValidUtf8(const char *data, qsizetype size);
    // The Unicode White_Space property: every space separator, U+0009-U+000D, U+0085, U+2028, U+2029.
    static bool isWhiteSpace(char32_t c);
    // 1 to maxBytes UTF-8 bytes, no control character and no white space (peer and sender names).
    static bool isPeerName(const QString &text, qsizetype maxBytes);
    // The UTF-8 length of a well-formed text.
    static qsizetype utf8Length(QStringView text);
    // True when the text holds no unpaired surrogate, so it has one exact UTF-8 form.
    static bool isWellFormed(QStringView text);
    // Calls f for every scalar of a well-formed text; stops and returns false when f does.
    template <typename F>
    static bool allScalars(QStringView text, F &&f)
    {
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            char32_t c = text[i].unicode();
            if (QChar::isHighSurrogate(c)) {
                if (i + 1 >= n || !QChar::isLowSurrogate(text[i + 1].unicode()))
                    return false;
                c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
                ++i;
            } else if (QChar::isLowSurrogate(c)) {
                return false;
            }
            if (!f(c))
                return false;
        }
        return true;
    }
};
