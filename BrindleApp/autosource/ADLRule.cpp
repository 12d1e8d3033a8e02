/*
 * Turns rules into JSON and back and finds the files of a list that they select. Patterns and list
 * texts go through the same prepared form, so comparison is plain substring search.
 * ADLRules::matches walks the nodes once in id order, remembers which folder rule a matching
 * folder belongs to, and tries the usable rules on a file in order until one takes it. Decoding
 * goes through small typed readers and gives up at the first rule that fails.
 */
#include "BrindleApp/autosource/ADLRule.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

QString ADLRule::prepared(const QString &text)
{
    // QString::toLower applies the full, locale-independent mapping (one letter may become two).
    return text.normalized(QString::NormalizationForm_C).toLower();
}

QStringList ADLRule::terms() const
{
    // QChar::isSpace is exactly the White_Space property (separators, tab to carriage return and
    // U+0085), so no-break and ideographic spaces part words as well; a pattern's regular
    // expression \s would see only ASCII blanks.
    QStringList out;
    qsizetype start = -1;
    // Closes the word that began at start, if one is open. For "Foo  bar" the call at 3 adds
    // "foo", the one at 4 finds no open word, and the call after the loop at 8 adds "bar".
    const auto flush = [&](qsizetype end) {
        if (start < 0)
            return;
        QString word = prepared(pattern.mid(start, end - start));
        if (!word.isEmpty())
            out.append(std::move(word));
        start = -1;
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i).isSpace())
            flush(i);
        else if (start < 0)
            start = i;
    }
    flush(pattern.size());
    return out;
}

// The terms test matters because contains is true for an empty word list: a pattern of blanks
// would otherwise match any text it is compared with. A negative size only disqualifies a rule
// that uses its bound.
bool ADLRule::isUsable() const
{
    return isOn && (sizeBound == SizeBound::any || sizeBytes >= 0) && !terms().isEmpty();
}

// Words may occur in any order, overlap or sit inside longer words: "live" and "art" are both
// found in "olive party". Both sides must be in prepared form already, as the search is
// case-sensitive.
bool ADLRule::contains(const QString &prepared, const QStringList &terms)
{
    for (const QString &t : terms)
        if (!prepared.contains(t))
            return false;
    return true;
}

// These strings are the stored form; changing one makes decode refuse lists saved with the old
// one.
QString ADLRule::rawValue(Scope scope)
{
    switch (scope) {
    case Scope::fileName: return QStringLiteral("fileName");
    case Scope::folderName: return QStringLiteral("folderName");
    case Scope::fullPath: return QStringLiteral("fullPath");
    }
    return {};
}

QString ADLRule::rawValue(SizeBound bound)
{
    switch (bound) {
    case SizeBound::any: return QStringLiteral("any");
    case SizeBound::atLeast: return QStringLiteral("atLeast");
    case SizeBound::atMost: return QStringLiteral("atMost");
    }
    return {};
}

std::optional<ADLRule::Scope> ADLRule::scopeFromRaw(const QString &raw)
{
    for (Scope s : allScopes)
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

std::optional<ADLRule::SizeBound> ADLRule::sizeBoundFromRaw(const QString &raw)
{
    for (SizeBound b : allSizeBounds)
        if (rawValue(b) == raw)
            return b;
    return std::nullopt;
}

QJsonObject ADLRule::json() const
{
    return QJsonObject{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("pattern"), pattern},
        {QStringLiteral("scope"), rawValue(scope)},
        {QStringLiteral("sizeBound"), rawValue(sizeBound)},
        {QStringLiteral("sizeBytes"), sizeBytes},
        {QStringLiteral("isOn"), isOn},
        {QStringLiteral("queues"), queues},
        {QStringLiteral("collects"), collects},
    };
}

namespace {

std::optional<QString> text(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<bool> flag(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

// A whole number within the signed 64-bit range. JSON numbers arrive as doubles, so anything
// with a fraction or beyond ±2^63 is refused rather than rounded or clamped.
std::optional<qint64> integer(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    // The upper limit is exclusive because 2^63 itself no longer fits, while -2^63 does. The
    // double serves the checks only; toInteger returns the stored integer, which keeps digits
    // above 2^53 that a double would lose.
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return v.toInteger();
}

} // namespace

std::optional<ADLRule> ADLRule::fromJson(const QJsonObject &o)
{
    const auto id = text(o, QStringLiteral("id"));
    const auto pattern = text(o, QStringLiteral("pattern"));
    const auto scope = text(o, QStringLiteral("scope"));
    const auto bound = text(o, QStringLiteral("sizeBound"));
    const auto bytes = integer(o, QStringLiteral("sizeBytes"));
    const auto on = flag(o, QStringLiteral("isOn"));
    const auto queues = flag(o, QStringLiteral("queues"));
    const auto collects = text(o, QStringLiteral("collects"));
    if (!id || !pattern || !scope || !bound || !bytes || !on || !queues || !collects)
        return std::nullopt;
    // The standard 36-character form only, in either letter case.
    if (id->size() != 36)
        return std::nullopt;
    // An unparsable text yields a null QUuid, the same value as the genuine nil UUID, so the text
    // itself is compared below to tell them apart.
    const QUuid uuid = QUuid::fromString(*id);
    const auto s = scopeFromRaw(*scope);
    const auto b = sizeBoundFromRaw(*bound);
    if (uuid.isNull() && *id != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    if (!s || !b)
        return std::nullopt;
    ADLRule rule;
    rule.id = uuid;
    rule.pattern = *pattern;
    rule.scope = *s;
    rule.sizeBound = *b;
    rule.sizeBytes = *bytes;
    rule.isOn = *on;
    rule.queues = *queues;
    rule.collects = *collects;
    return rule;
}

QByteArray ADLRule::encode(const std::vector<ADLRule> &rules)
{
    QJsonArray array;
    for (const ADLRule &r : rules)
        array.append(r.json());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// An empty array decodes to an empty list, whereas empty data is a parse error and gives nothing;
// callers can thus tell no rules from unreadable rules.
std::optional<std::vector<ADLRule>> ADLRule::decode(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    std::vector<ADLRule> rules;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            return std::nullopt;
        auto rule = fromJson(v.toObject());
        if (!rule)
            return std::nullopt;
        rules.push_back(std::move(*rule));
    }
    return rules;
}

// --- the walk

namespace {

// Holds a rule with its words split once for the whole walk. The pointer refers into the caller's
// rule vector, which must stay unchanged meanwhile.
struct Prepared {
    const ADLRule *rule;
    QStringList terms;
};

// Both bounds are inclusive: with sizeBytes 1000 a file of 1000 bytes passes atLeast and atMost.
bool sizeHolds(const ADLRule &rule, qint64 size)
{
    switch (rule.sizeBound) {
    case ADLRule::SizeBound::any: return true;
    case ADLRule::SizeBound::atLeast: return size >= rule.sizeBytes;
    case ADLRule::SizeBound::atMost: return size <= rule.sizeBytes;
    }
    return false;
}

// Whether the nearest recorded folder above the file belongs to the rule at `position`.
bool folderDecides(const DCFileList &list, qint64 node, const QHash<qint64, qsizetype> &folders, qsizetype position)
{
    // With rule 0 recorded for "Music" and rule 1 for "Music/Live", a file in Live belongs to rule
    // 1 alone, although rule 0 comes first. The level limit also ends the climb if parents form a
    // loop.
    std::optional<qint64> folder = list.parentID(node);
    for (int looked = 0; folder && looked < ADLRules::folderLevels; ++looked) {
        if (*folder < 0 || *folder >= list.nodeCount())
            return false;
        const auto recorded = folders.constFind(*folder);
        if (recorded != folders.cend())
            return *recorded == position;
        folder = list.parentID(*folder);
    }
    return false;
}

} // namespace

std::vector<ADLMatch> ADLRules::matches(const DCFileList &list, const std::vector<ADLRule> &rules, qsizetype limit)
{
    std::vector<Prepared> usable;
    for (const ADLRule &r : rules)
        if (r.isUsable())
            usable.push_back({&r, r.terms()});
    std::vector<ADLMatch> out;
    if (usable.empty() || limit <= 0)
        return out;
    const bool anyFolderRule = std::any_of(usable.begin(), usable.end(),
                                           [](const Prepared &p) { return p.rule->scope == ADLRule::Scope::folderName; });
    // Maps a folder's node id to the position of its first matching rule in usable, not in rules.
    // A folder is known only once visited, so it counts for files with higher ids.
    QHash<qint64, qsizetype> folders;
    const qint64 visited = std::min(list.nodeCount(), nodeLimit);
    for (qint64 id = 0; id < visited; ++id) {
        if (list.isDirectory(id)) {
            if (!anyFolderRule)
                continue;
            const QString name = ADLRule::prepared(list.name(id));
            for (qsizetype i = 0; i < qsizetype(usable.size()); ++i)
                if (usable[size_t(i)].rule->scope == ADLRule::Scope::folderName
                    && ADLRule::contains(name, usable[size_t(i)].terms)) {
                    folders.insert(id, i);
                    break;
                }
            continue;
        }
        const auto tth = list.tth(id);
        if (!tth)
            continue;
        const QString name = ADLRule::prepared(list.name(id));
        const qint64 size = list.size(id);
        // Built for the first fullPath rule that needs it and reused for the others on this file.
        std::optional<QString> path;
        for (qsizetype i = 0; i < qsizetype(usable.size()); ++i) {
            const Prepared &p = usable[size_t(i)];
            bool words = false;
            switch (p.rule->scope) {
            case ADLRule::Scope::fileName: words = ADLRule::contains(name, p.terms); break;
            case ADLRule::Scope::folderName: words = folderDecides(list, id, folders, i); break;
            case ADLRule::Scope::fullPath:
                if (!path)
                    path = ADLRule::prepared(list.path(id));
                words = ADLRule::contains(*path, p.terms);
                break;
            }
            // A rule that fails on words or size leaves the file to the next one. With "live"
            // atLeast 1000 before "live" any, Live.flac of 500 bytes goes to the second.
            if (!words || !sizeHolds(*p.rule, size))
                continue;
            out.push_back(ADLMatch{id, p.rule->id, list.name(id), list.path(id), size, p.rule->queues, p.rule->label()});
            if (qsizetype(out.size()) >= limit)
                return out;
            break;
        }
    }
    return out;
}
