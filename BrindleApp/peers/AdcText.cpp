/*
 * Turns values into the escaped words of an ADC line and back, and checks identifiers and numbers.
 * A line has to be cut by `words` before its words go through `unescape`: an escaped blank holds
 * no real blank, so it survives the cut. No state is kept between calls, and bad input gives an
 * empty optional or false.
 */
#include "BrindleApp/peers/AdcText.h"

#include <QTextBoundaryFinder>

#include <limits>

QString AdcText::escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char(' '))
            out += QLatin1String("\\s");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else
            out += c;
    }
    return out;
}

bool AdcText::isCID(QByteArrayView text)
{
    if (text.size() != 39)
        return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')))
            return false;
    return true;
}

std::optional<QString> AdcText::unescape(QByteArrayView word)
{
    if (!isUtf8(word))
        return std::nullopt;
    QByteArray out;
    out.reserve(word.size());
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Stepping past the backslash consumes the pair, so two backslashes followed by "s" read
        // as a backslash and an "s", not as a blank.
        if (++i >= word.size())
            return std::nullopt;
        switch (word[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        default: return std::nullopt;
        }
    }
    return QString::fromUtf8(out);
}

bool AdcText::isToken(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Counted as the user sees characters; a token of ASCII letters counts its bytes.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Stops at the 65th character, so an overlong text is not walked to its end.
    while (graphemes.toNextBoundary() >= 0)
        if (++count > 64)
            return false;
    return true;
}

qsizetype AdcText::characters(QByteArrayView utf8)
{
    qsizetype count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: C3 A9 counts once.
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// The views point into the caller's bytes, which must outlive them. An empty line gives one empty
// word.
QList<QByteArrayView> AdcText::words(QByteArrayView line)
{
    QList<QByteArrayView> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype blank = line.indexOf(' ', from);
        if (blank < 0) {
            out.append(line.sliced(from));
            return out;
        }
        out.append(line.sliced(from, blank - from));
        from = blank + 1;
    }
}

std::optional<qint64> AdcText::integer(QByteArrayView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate negatively so that the minimum value reads too.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int d = c - '0';
        // Checked before multiplying, as signed overflow is undefined. At -922337203685477580 the
        // limit for digit 8 is that same value, so it passes and gives the minimum; for 9 the
        // limit is ...579 and it fails.
        if (value < (std::numeric_limits<qint64>::min() + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so without a minus sign it is out of range.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        return -value;
    }
    return value;
}
