/*
 * Turns the text of a block list into sorted, merged IPv4 ranges. read bounds and decodes the
 * file, parse cuts it into lines, range interprets one line with the help of number and
 * prefixLength, and merged joins the results. Only read can fail as a whole; a line that cannot be
 * understood is counted as skipped and the rest of the list still applies.
 */
#include "BrindleApp/peers/IPFilterList.h"

#include "BrindleApp/foundation/TrimBlanks.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

namespace {

bool isBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

std::optional<int> prefixLength(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    // A sign alone is refused, and so are more than four digits, which keeps value at 9999 or less
    // without an overflow check. "0024" gives 24, "00024" gives nothing.
    if (i >= text.size() || text.size() - i > 4)
        return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
    }
    if (negative)
        value = -value;
    if (value < 0 || value > 32)
        return std::nullopt;
    return value;
}

}

LocalizedMessage IPFilterList::message(Failure failure)
{
    switch (failure) {
    case Failure::unreadable: return ru("Не удалось прочитать файл списка.");
    case Failure::tooLarge: return ru("Файл списка больше {0} МБ.", 32);
    case Failure::empty: return ru("В файле не нашлось ни одного диапазона адресов.");
    }
    return ru("Не удалось прочитать файл списка.");
}

Result<IPFilterList::Outcome, IPFilterList::Failure> IPFilterList::read(const QString &path)
{
    using R = Result<Outcome, Failure>;
    struct stat st {};
    // The entry itself, not what a link points at: only a regular file is a list.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return R::failure(Failure::unreadable);
    if (st.st_size > fileLimit)
        return R::failure(Failure::tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(Failure::unreadable);
    // Read no more than the limit even if the file grew since the check.
    const QByteArray bytes = file.read(fileLimit + 1);
    if (file.error() != QFileDevice::NoError)
        return R::failure(Failure::unreadable);
    // The one extra byte requested above tells a file of exactly the limit, which passes, from a
    // longer one.
    if (bytes.size() > fileLimit)
        return R::failure(Failure::tooLarge);
    // Invalid UTF-8 becomes U+FFFD; a list is never refused for its encoding.
    Outcome outcome = parse(QString::fromUtf8(bytes));
    // A file holding nothing but comments or unreadable lines ends here too; its skipped count is
    // not passed on.
    if (outcome.ranges.empty())
        return R::failure(Failure::empty);
    return outcome;
}

IPFilterList::Outcome IPFilterList::parse(QStringView text)
{
    Outcome out;
    std::vector<IPRange> entries;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && !isBreak(text[end]))
            ++end;
        const QStringView line = text.sliced(pos, end - pos);
        // A CR LF pair is one break; empty lines between breaks are dropped either way.
        pos = end + 1;
        if (line.isEmpty())
            continue;
        // The limit counts entries before merging and is tested before the line is examined. Once
        // the list is full, a following comment line also sets truncated, while an empty line does
        // not.
        if (entries.size() >= std::size_t(entryLimit)) {
            out.truncated = true;
            break;
        }
        const QStringView t = TrimBlanks::horizontalSpace(line);
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1String("//"))
            || t.startsWith(QLatin1Char(';')))
            continue;
        if (const auto r = range(t))
            entries.push_back(*r);
        else
            ++out.skipped;
    }
    out.ranges = merged(std::move(entries));
    return out;
}

std::optional<IPRange> IPFilterList::range(QStringView line)
{
    QStringView entry = line;
    for (qsizetype from = 0; from <= line.size();) {
        qsizetype comma = line.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            comma = line.size();
        const QStringView piece = line.sliced(from, comma - from);
        if (!piece.isEmpty()) {
            entry = piece;
            break;
        }
        from = comma + 1;
    }
    entry = TrimBlanks::horizontalSpace(entry);
    // The dash is looked for before the slash, so an entry containing both is treated as a pair of
    // addresses. Equal ends are accepted, reversed ends are not.
    if (const qsizetype dash = entry.indexOf(QLatin1Char('-')); dash >= 0) {
        const auto first = number(TrimBlanks::horizontalSpace(entry.first(dash)));
        const auto second = number(TrimBlanks::horizontalSpace(entry.sliced(dash + 1)));
        if (!first || !second || *second < *first)
            return std::nullopt;
        return IPRange{*first, *second};
    }
    if (const qsizetype slash = entry.indexOf(QLatin1Char('/')); slash >= 0) {
        const auto address = number(TrimBlanks::horizontalSpace(entry.first(slash)));
        const auto length = prefixLength(TrimBlanks::horizontalSpace(entry.sliced(slash + 1)));
        if (!address || !length)
            return std::nullopt;
        const quint32 mask = *length == 0 ? 0u : ~quint32(0) << (32 - *length);
        return IPRange{*address & mask, *address | ~mask};
    }
    const auto single = number(entry);
    if (!single)
        return std::nullopt;
    return IPRange{*single, *single};
}

std::optional<quint32> IPFilterList::number(QStringView text)
{
    quint32 value = 0;
    int pieces = 0;
    qsizetype digits = 0;
    unsigned piece = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == QLatin1Char('.')) {
            // Catches empty pieces as in "1..2.3", values above 255 and a fifth piece. The
            // three-digit cap below keeps piece at 999 or less until it is tested here.
            if (digits == 0 || piece > 255 || ++pieces > 4)
                return std::nullopt;
            value = (value << 8) | piece;
            digits = 0;
            piece = 0;
            continue;
        }
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9' || ++digits > 3)
            return std::nullopt;
        piece = piece * 10 + unsigned(u - u'0');
    }
    if (pieces != 4)
        return std::nullopt;
    return value;
}

std::vector<IPRange> IPFilterList::merged(std::vector<IPRange> ranges)
{
    if (ranges.empty())
        return ranges;
    // Sorted by lower bound, a range can only touch the last one written, so a single pass is
    // enough.
    std::stable_sort(ranges.begin(), ranges.end(), [](const IPRange &a, const IPRange &b) { return a.lower < b.lower; });
    std::vector<IPRange> out;
    out.push_back(ranges.front());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // Overlapping and directly adjacent ranges are joined: 1-5, 6-9 and 20-30 become 1-9 and
        // 20-30. The maximum matters for a contained range, since 3-9 after 1-50 must not shorten
        // it.
        IPRange &last = out.back();
        // 64-bit so that an upper bound of 255.255.255.255 plus one does not wrap.
        if (quint64(ranges[i].lower) > quint64(last.upper) + 1)
            out.push_back(ranges[i]);
        else
            last.upper = std::max(last.upper, ranges[i].upper);
    }
    return out;
}
