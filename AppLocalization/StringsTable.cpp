/*
 * Turns the bytes of a string table into a hash of key and value texts. parse drives one Reader
 * through the repeated sequence key, equals sign, value, semicolon, skipping blanks and comments
 * before each piece; load reads a size-limited file and hands its bytes to parse. The Reader holds
 * the only position and line counter, so its calls must follow the order of the grammar. Reading
 * stops at the first fault, and parse pairs the reason with the line the reader then reports.
 */
#include "AppLocalization/StringsTable.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Holds a view, not a copy, so the bytes passed in must outlive the reader.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data)
    {
        // A leading UTF-8 byte order mark is stepped over; otherwise skipSpace would stop on it
        // and the first key would fail for want of a double quote.
        if (m_data.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
    }

    bool atEnd() const { return m_pos >= m_data.size(); }
    qsizetype line() const { return m_line; }

    // Skips blanks and both comment forms; false with `reason` set for an unclosed comment.
    bool skipSpace(QString &reason)
    {
        while (!atEnd()) {
            const char c = m_data[m_pos];
            if (c == '\n') {
                ++m_line;
                ++m_pos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '/') {
                // Stops on the line break rather than after it, so that the branch for line breaks
                // counts the line.
                while (!atEnd() && m_data[m_pos] != '\n')
                    ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '*') {
                // Kept so that an unclosed comment is reported where it opens, not at the end of
                // the data.
                const qsizetype startLine = m_line;
                // Both opening characters are passed first, so the star of the opening cannot also
                // serve as the star of the closing pair.
                m_pos += 2;
                bool closed = false;
                while (!atEnd()) {
                    if (m_data[m_pos] == '*' && m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '/') {
                        m_pos += 2;
                        closed = true;
                        break;
                    }
                    if (m_data[m_pos] == '\n')
                        ++m_line;
                    ++m_pos;
                }
                if (!closed) {
                    m_line = startLine;
                    reason = QStringLiteral("comment is not closed");
                    return false;
                }
            } else {
                break;
            }
        }
        return true;
    }

    // Consumes the byte only when it matches; after a mismatch the line still points at the
    // unexpected byte.
    bool expect(char c)
    {
        if (atEnd() || m_data[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    char peek() const { return atEnd() ? '\0' : m_data[m_pos]; }

    // A double-quoted text with escapes, decoded as UTF-8.
    bool quoted(QString &out, QString &reason)
    {
        if (!expect('"')) {
            reason = QStringLiteral("expected a double-quoted text");
            return false;
        }
        const qsizetype startLine = m_line;
        QByteArray utf8;
        QString text;
        // Escapes are ASCII, so the raw bytes between them are whole UTF-8 sequences.
        auto flush = [&]() -> bool {
            if (utf8.isEmpty())
                return true;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            text += decoder.decode(utf8);
            utf8.clear();
            // decode returns a lazy result that is converted while being appended, so an error is
            // known only after that step.
            if (decoder.hasError()) {
                reason = QStringLiteral("text is not valid UTF-8");
                return false;
            }
            return true;
        };
        while (true) {
            if (atEnd()) {
                // Back to the line of the opening quote, as the scan for the missing one has run
                // through the rest of the data.
                m_line = startLine;
                reason = QStringLiteral("text is not closed by a double quote");
                return false;
            }
            const char c = m_data[m_pos++];
            if (c == '"')
                break;
            // A raw line break inside the quotes is accepted as part of the text, and counting it
            // keeps the line right for later faults.
            if (c == '\n')
                ++m_line;
            if (c != '\\') {
                utf8.append(c);
                continue;
            }
            if (atEnd()) {
                reason = QStringLiteral("backslash at the end of the file");
                return false;
            }
            const char e = m_data[m_pos++];
            switch (e) {
            case '"': utf8.append('"'); break;
            case '\\': utf8.append('\\'); break;
            case 'n': utf8.append('\n'); break;
            case 't': utf8.append('\t'); break;
            case 'r': utf8.append('\r'); break;
            case 'u':
            case 'U': {
                // Guards the four reads that follow: with 10 bytes and m_pos at 7, 7 + 4 = 11
                // exceeds 10 and the escape is refused.
                if (m_pos + 4 > m_data.size()) {
                    reason = QStringLiteral("\\U needs four hex digits");
                    return false;
                }
                bool ok = false;
                const uint unit = QByteArray(m_data.data() + m_pos, 4).toUInt(&ok, 16);
                // toUInt also accepts forms such as a leading blank, so isHex4 demands a digit in
                // all four places.
                if (!ok || !isHex4(m_pos)) {
                    reason = QStringLiteral("\\U needs four hex digits");
                    return false;
                }
                m_pos += 4;
                // The bytes gathered so far must reach the text before the escaped unit does: for
                // ab\U0041c the order is ab, then A, then c.
                if (!flush())
                    return false;
                // A character above U+FFFF takes two escapes, one per surrogate: \UD83D\UDE00
                // appends two units that together form one character.
                text += QChar(char16_t(unit));
                break;
            }
            default:
                reason = QStringLiteral("unknown escape \\%1 (use \\\" \\\\ \\n \\t \\r or \\Uxxxx)")
                             .arg(QString::fromUtf8(QByteArray(1, e)));
                return false;
            }
        }
        if (!flush())
            return false;
        // Assigned only on success, so a failed read leaves the caller's text as it was.
        out = text;
        return true;
    }

private:
    bool isHex4(qsizetype at) const
    {
        for (qsizetype i = at; i < at + 4; ++i) {
            const char c = m_data[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        }
        return true;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    qsizetype m_line = 1;
};

} // namespace

std::optional<StringsTable> StringsTable::parse(QByteArrayView utf8, ParseError *error, StringsTable *partial)
{
    StringsTable table;
    Reader reader(utf8);
    QString reason;
    // Every use returns straight away with this result, so the table can be moved into `partial`
    // instead of copied.
    auto fail = [&](const QString &why) -> std::optional<StringsTable> {
        if (error)
            *error = ParseError{reader.line(), why};
        if (partial)
            *partial = std::move(table);
        return std::nullopt;
    };
    while (true) {
        if (!reader.skipSpace(reason))
            return fail(reason);
        // The end of the data is accepted only here, between entries; empty input or comments
        // alone give an empty table.
        if (reader.atEnd())
            break;
        QString key;
        QString value;
        if (!reader.quoted(key, reason))
            return fail(reason);
        if (!reader.skipSpace(reason))
            return fail(reason);
        if (!reader.expect('='))
            return fail(QStringLiteral("expected = after the key"));
        if (!reader.skipSpace(reason))
            return fail(reason);
        if (!reader.quoted(value, reason))
            return fail(reason);
        if (!reader.skipSpace(reason))
            return fail(reason);
        if (!reader.expect(';'))
            return fail(QStringLiteral("expected ; after the value"));
        // Reached only after the semicolon, so a half-read entry never enters the table or
        // `partial`.
        table.m_entries.insert(key, value);
    }
    if (partial)
        *partial = table;
    return table;
}

// `partial` stays untouched when the file cannot be opened or is too large, since only parse
// writes to it.
std::optional<StringsTable> StringsTable::load(const QString &path, ParseError *error, StringsTable *partial)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = ParseError{0, QStringLiteral("cannot open: %1").arg(file.errorString())};
        return std::nullopt;
    }
    if (file.size() > maximumFileBytes) {
        if (error)
            *error = ParseError{0, QStringLiteral("larger than %1 bytes").arg(maximumFileBytes)};
        return std::nullopt;
    }
    // Asks for one byte more than allowed, because the size tested above may be out of date or not
    // known to the system. A result of 67108864 bytes is still accepted, while 67108865 proves
    // that the file is over the limit.
    const QByteArray data = file.read(maximumFileBytes + 1);
    if (data.size() > maximumFileBytes) {
        if (error)
            *error = ParseError{0, QStringLiteral("larger than %1 bytes").arg(maximumFileBytes)};
        return std::nullopt;
    }
    return parse(data, error, partial);
}
