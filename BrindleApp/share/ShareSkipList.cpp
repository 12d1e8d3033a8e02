/*
 * Keeps the skip patterns in two parallel lists: the spelling as entered, and the same pattern
 * lower-cased and cut into characters. Both parse and fromJson end in the constructor, so the
 * limits and the duplicate check apply to typed and stored patterns alike. A path is lower-cased
 * and cut in the same way before skips hands the character lists to matches.
 */
#include "BrindleApp/share/ShareSkipList.h"

#include "BrindleApp/foundation/TrimBlanks.h"

#include <QSet>
#include <QTextBoundaryFinder>

namespace {
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
}

QStringList ShareSkipList::characters(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder reports -1 when no boundary is left; taking the rest of the text keeps the
        // loop moving forward.
        if (end < 0)
            end = text.size();
        out << text.mid(start, end - start).normalized(QString::NormalizationForm_C);
        start = end;
    }
    return out;
}

ShareSkipList::ShareSkipList(const QStringList &patterns)
{
    QSet<QString> seen;
    for (const QString &raw : patterns) {
        const QString p = TrimBlanks::horizontalSpace(raw).toString();
        // The length is counted in characters, not UTF-16 units. A dropped pattern does not use up
        // one of the 200 places.
        if (p.isEmpty() || characters(p).size() > kMaximumPatternLength || std::any_of(p.begin(), p.end(), isLineBreak))
            continue;
        const QString lower = p.toLower();
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        m_patterns << p;
        m_lowered << characters(lower);
        if (m_patterns.size() == kMaximumPatterns)
            break;
    }
}

ShareSkipList ShareSkipList::parse(const QString &text)
{
    QStringList pieces;
    QString piece;
    for (QChar c : text) {
        if (c == QLatin1Char(',') || isLineBreak(c)) {
            if (!piece.isEmpty())
                pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    return ShareSkipList(pieces);
}

bool ShareSkipList::matches(const QStringList &pattern, const QStringList &text)
{
    static const QString star = QStringLiteral("*");
    static const QString question = QStringLiteral("?");
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starAt = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == question || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == star) {
            starAt = p;
            starText = t;
            ++p;
        } else if (starAt >= 0) {
            // A mismatch after a star goes back and lets that star take one more character:
            // "*.tmp" on "a.tmp.tmp" first runs out of pattern at position 5 of 9, then succeeds
            // from there.
            p = starAt + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == star)
        ++p;
    return p == pattern.size();
}

bool ShareSkipList::skips(const QString &path) const
{
    if (m_lowered.isEmpty())
        return false;
    const QString lower = path.toLower();
    const QStringList whole = characters(lower);
    // Without a slash lastIndexOf gives -1, so the last component starts at 0 and is the whole
    // path.
    const QStringList last = characters(lower.mid(lower.lastIndexOf(QLatin1Char('/')) + 1));
    for (const QStringList &pattern : m_lowered)
        if (matches(pattern, last) || matches(pattern, whole))
            return true;
    return false;
}

QJsonArray ShareSkipList::toJson() const { return QJsonArray::fromStringList(m_patterns); }

std::optional<ShareSkipList> ShareSkipList::fromJson(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList patterns;
    for (const QJsonValue &v : value.toArray()) {
        // One element that is not text rejects the whole array, while a text that breaks a limit
        // is merely dropped by the constructor.
        if (!v.isString())
            return std::nullopt;
        patterns << v.toString();
    }
    return ShareSkipList(patterns);
}
