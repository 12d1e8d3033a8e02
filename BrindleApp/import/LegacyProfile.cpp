/*
 * Supplies the shared pieces for reading the other client's files: tallies of what was skipped,
 * error texts, and the cleaning and decoding of text. Attribute scanning passes each value
 * containing an ampersand to the byte form of unescaped, which resolves numeric references and
 * gathers UTF-8 before making a QString. The helpers keep no state apart from constant tables
 * built on first use.
 */
#include "BrindleApp/import/LegacyProfile.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "QueueCore/DecimalInteger.h"

#include <QTextBoundaryFinder>

#include <limits>

// The list is written by hand in enum order. A new reason has to be added here too, or a listing
// built from it will omit that reason.
const std::vector<LegacyProfile::Left> &LegacyProfile::allLeft()
{
    static const std::vector<Left> all{Left::address,     Left::nickname, Left::unnamedPerson,
                                       Left::fileDetails, Left::place,    Left::alreadyHere};
    return all;
}

QString LegacyProfile::rawValue(Left reason)
{
    switch (reason) {
    case Left::address: return ruLabel("адрес хаба не разобран");
    case Left::nickname: return ruLabel("псевдоним не годится");
    case Left::unnamedPerson: return ruLabel("отдающий известен только по CID");
    case Left::fileDetails: return ruLabel("у файла нет размера или TTH");
    case Left::place: return ruLabel("путь не разобран");
    case Left::alreadyHere: return ruLabel("уже есть");
    }
    return {};
}

void LegacyProfile::Plan::leave(Left reason, qint64 count)
{
    // A reason not seen before starts at zero. Even a count of 0 creates the entry, which matters
    // when plans are compared.
    left[reason] += count;
}

// Only these counters are summed, so a new per-chunk counter needs a line here or its chunks are
// lost from the total.
void LegacyProfile::Plan::take(const Plan &other)
{
    files += other.files;
    fileBytes += other.fileBytes;
    awaited += other.awaited;
    awaitedByCID += other.awaitedByCID;
    withoutSources += other.withoutSources;
    for (const auto &[reason, count] : other.left)
        left[reason] += count;
}

QString LegacyProfile::Trouble::errorDescription() const
{
    switch (m_kind) {
    case Kind::unreadable: return L10n::tr(ru("Файл не прочитан: {0}", m_detail));
    case Kind::notThisKind: return L10n::tr(ru("Это не похоже на {0} EiskaltDC++.", m_detail));
    }
    return {};
}

qint64 LegacyProfile::BegunDownload::bytes() const
{
    qint64 total = 0;
    // The upper end is exclusive: ranges 0 to 100 and 200 to 250 give 150. Overlapping ranges
    // would be counted twice.
    for (const auto &r : ranges)
        total += r.upper - r.lower;
    return total;
}

std::optional<qint64> LegacyProfile::integer(QStringView text)
{
    // Characters beyond Latin-1 turn into "?", which no number holds.
    const QByteArray latin = text.toLatin1();
    // The view points into latin, which is a named local so that it outlives the call.
    return parseDecimalInteger(std::string_view(latin.constData(), std::size_t(latin.size())));
}

QString LegacyProfile::singleLine(const QString &text, qsizetype bytes)
{
    QString kept;
    kept.reserve(text.size());
    // Going by whole code points lets a character outside the basic plane be classified as one,
    // not as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        // Dropped characters leave no space behind, so a line break between "a" and "b" yields
        // "ab".
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        kept += QString::fromUcs4(&c, 1);
    }
    // Spaces of every width and line and paragraph separators; controls are gone already.
    const auto isSeparator = [](QChar c) {
        const auto category = c.category();
        return category == QChar::Separator_Space || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    };
    const QString result = TrimBlanks::trimmed(kept, isSeparator).toString();
    // The bound counts UTF-8 bytes, not characters. Six Cyrillic letters take 12 bytes, so a bound
    // of 5 keeps two letters, 4 bytes.
    if (result.toUtf8().size() <= bytes)
        return result;
    // Whole grapheme clusters come off the end until the text fits.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, result);
    finder.toEnd();
    qsizetype end = result.size();
    while (end > 0 && QStringView(result).left(end).toUtf8().size() > bytes) {
        const qsizetype previous = finder.toPreviousBoundary();
        // A negative position means no boundary is left; zero then ends the loop. A first cluster
        // larger than the bound therefore gives empty text.
        end = previous < 0 ? 0 : previous;
    }
    return result.left(end);
}

const QHash<char32_t, unsigned char> &LegacyProfile::windows1252()
{
    static const QHash<char32_t, unsigned char> table = [] {
        // Byte 0x80 + index; zero where the code page has no character.
        static constexpr char32_t chars[32] = {
            0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
        QHash<char32_t, unsigned char> t;
        // Empty slots are skipped, otherwise the character U+0000 would be found in the table.
        for (int i = 0; i < 32; ++i)
            if (chars[i])
                t.insert(chars[i], static_cast<unsigned char>(0x80 + i));
        return t;
    }();
    return table;
}

namespace {
// Writes one code point as UTF-8 in one to four bytes; 0xE9 becomes C3 A9. It checks nothing
// itself and relies on numeric having refused surrogates and values above 0x10FFFF.
void appendScalar(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A numeric reference's value: "+" allowed once, "-" only before all zeros.
std::optional<char32_t> numeric(std::string_view digits, int base)
{
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    quint64 value = 0;
    for (const char ch : digits) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return std::nullopt;
        value = value * quint64(base) + quint64(d);
        // Checking after every digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however long the digits are.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    // Surrogates and values past the last code point have no valid UTF-8 form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return char32_t(value);
}
}

// Makes a single pass and never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<".
QString LegacyProfile::unescaped(std::span<const char> bytes)
{
    QByteArray out;
    out.reserve(qsizetype(bytes.size()));
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char b = bytes[i];
        if (b != '&') {
            out += b;
            continue;
        }
        std::size_t semicolon = i + 1;
        while (semicolon < n && bytes[semicolon] != ';')
            ++semicolon;
        // A name may have at most 9 characters, enough for "#x10FFFF". Otherwise the ampersand is
        // plain text, and scanning goes on with the character right after it.
        if (semicolon >= n || semicolon - i > 10) {
            out += b;
            continue;
        }
        const std::string_view name(bytes.data() + i + 1, semicolon - i - 1);
        std::optional<char32_t> c;
        if (name == "amp")
            c = U'&';
        else if (name == "lt")
            c = U'<';
        else if (name == "gt")
            c = U'>';
        else if (name == "quot")
            c = U'"';
        else if (name == "apos")
            c = U'\'';
        else if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X'))
            c = numeric(name.substr(2), 16);
        else if (name.size() > 1 && name[0] == '#')
            c = numeric(name.substr(1), 10);
        // An unknown or invalid reference is kept as written, semicolon included.
        if (!c) {
            out.append(bytes.data() + i, qsizetype(semicolon - i + 1));
        } else {
            appendScalar(out, *c);
        }
        // The loop's own increment then steps past the semicolon.
        i = semicolon;
    }
    return QString::fromUtf8(out);
}

// Knows just the five named references; numeric ones stay as they are, unlike in the byte form.
QString LegacyProfile::unescaped(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString s = text;
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // The ampersand must come last. Replaced first, "&amp;lt;" would turn into "&lt;" and then
    // wrongly into "<".
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

// The start index should lie just past the tag's name. For the tag Source Nick="a&amp;b" and start
// 6, each receives Nick with a&b. Attributes passed on before a malformed one stay passed on, as
// there is no undo and no error result.
void LegacyProfile::attributes(std::span<const char> tag, qsizetype start,
                               const std::function<void(const QString &, const QString &)> &each)
{
    const qsizetype n = qsizetype(tag.size());
    qsizetype p = start;
    while (true) {
        while (p < n && (tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r' || tag[p] == ' '))
            ++p;
        // A slash where a name would begin is the end of a self-closing tag.
        if (p >= n || tag[p] == '/')
            return;
        // The name is everything up to the equals sign, so a space before that sign would become
        // part of it.
        qsizetype eq = p;
        while (eq < n && tag[eq] != '=')
            ++eq;
        if (eq >= n)
            return;
        // Only double-quoted values are accepted, with the quote directly after the equals sign.
        if (eq + 1 >= n || tag[eq + 1] != '"' || eq + 2 >= n)
            return;
        const qsizetype valueStart = eq + 2;
        qsizetype close = valueStart;
        while (close < n && tag[close] != '"')
            ++close;
        if (close >= n)
            return;
        const QString name = QString::fromUtf8(tag.data() + p, eq - p);
        const std::span<const char> value = tag.subspan(std::size_t(valueStart), std::size_t(close - valueStart));
        bool hasAmp = false;
        for (const char c : value)
            hasAmp = hasAmp || c == '&';
        // Values without an ampersand skip the decoding pass.
        each(name, hasAmp ? unescaped(value) : QString::fromUtf8(value.data(), qsizetype(value.size())));
        p = close + 1;
    }
}
