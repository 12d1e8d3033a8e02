/*
 * Merges answers from several hubs into groups and finds an answer again from a row id. add()
 * builds a group key, turns away repeats through `users`, and reaches an existing group through
 * `positions`, which holds indexes into `groups`. Code that sorts or removes groups must therefore
 * rebuild `positions`. source() understands three kinds of id: a group key, a childKey() and a
 * source's own id.
 */
#include "BrindleApp/search/SearchResultGroups.h"

#include "BrindleApp/foundation/RemotePath.h"

namespace {
// Separates the parts of a key so they cannot run together: "ab" + "c" and "a" + "bc" would
// otherwise give the same text.
const QChar nul(u'\0');

// Most free slots, the earliest on a tie.
std::optional<SearchSource> best(const std::vector<SearchSource> &sources,
                                 const std::function<bool(const SearchSource &)> &accept)
{
    const SearchSource *chosen = nullptr;
    for (const SearchSource &s : sources) {
        if (accept(s) && (!chosen || s.result.freeSlots > chosen->result.freeSlots))
            chosen = &s;
    }
    // The answer is returned as a copy, so it outlives later growth of the vectors.
    return chosen ? std::optional<SearchSource>(*chosen) : std::nullopt;
}
} // namespace

QString SearchSource::displayName() const
{
    const QStringList parts = RemotePath::components(shownPath());
    return parts.isEmpty() ? result.name() : parts.last();
}

const SearchSource &SearchGroup::displaySource() const
{
    for (const SearchSource &s : sources) {
        if (s.recoveredPath)
            return s;
    }
    for (const SearchSource &s : sources) {
        // U+FFFD is what decoders put in place of bytes they cannot read. If every path is marked
        // this way, the first answer is used, which relies on the group not being empty.
        if (!s.shownPath().contains(u'?') && !s.shownPath().contains(QChar(0xFFFD)))
            return s;
    }
    return sources.front();
}

const SearchSource &SearchGroup::slotSource() const
{
    const SearchSource *chosen = &sources.front();
    for (const SearchSource &s : sources) {
        if (s.result.freeSlots > chosen->result.freeSlots)
            chosen = &s;
    }
    return *chosen;
}

int SearchGroup::hubCount() const
{
    // Hubs are told apart by address alone, whatever their names or connections.
    QSet<QString> hubs;
    for (const SearchSource &s : sources)
        hubs.insert(s.hub.address);
    return int(hubs.size());
}

QStringList SearchGroup::nicknames() const
{
    QStringList out;
    for (const SearchSource &s : sources) {
        if (!out.contains(s.result.nick))
            out.push_back(s.result.nick);
    }
    return out;
}

QString SearchSource::identity(const SearchHub &hub, const HubSearchResult &result)
{
    return hub.address + nul + result.id;
}

QString SearchResultGroups::groupKey(const HubSearchResult &result)
{
    // Neither nick nor path is in this key, so differently named copies from different users meet
    // in one group. Directories take the path form even when they have a root.
    if (result.tth && !result.isDirectory)
        return QStringLiteral("tth:") + *result.tth + QLatin1Char(':') + QString::number(result.size);
    return QStringLiteral("path:") + (result.isDirectory ? QStringLiteral("true") : QStringLiteral("false")) + nul +
           result.nick + nul + RemotePath::components(result.path).join(nul) + nul + QString::number(result.size);
}

QString SearchResultGroups::childKey(const QString &groupKey, const QString &nick)
{
    return groupKey + nul + QStringLiteral("user:") + nick;
}

bool SearchResultGroups::add(const HubSearchResult &result, const SearchHub &hub, std::optional<qint64> userShare)
{
    const QString key = groupKey(result);
    // The hub address is part of the key, so one nick answering on two hubs gives two sources in
    // the same group.
    const QString user = key + nul + hub.address + nul + result.nick;
    if (users.contains(user))
        return false;
    // Repeats are turned away before this check, so a repeat arriving at the cap does not set
    // `truncated`.
    if (sourceCount >= maximumSources) {
        truncated = true;
        return false;
    }
    users.insert(user);
    SearchSource source{SearchSource::identity(hub, result), result, hub, userShare, std::nullopt};
    if (const auto at = positions.constFind(key); at != positions.constEnd()) {
        groups[std::size_t(*at)].sources.push_back(std::move(source));
    } else {
        // The size before push_back() is the index the new group will get.
        positions.insert(key, qsizetype(groups.size()));
        groups.push_back({key, {std::move(source)}});
    }
    ++sourceCount;
    return true;
}

std::optional<SearchSource> SearchResultGroups::source(const QString &rowID,
                                                       const std::function<bool(const SearchSource &)> &usable) const
{
    const auto accepts = [&usable](const SearchSource &s) { return !usable || usable(s); };
    if (const auto at = positions.constFind(rowID); at != positions.constEnd())
        return best(groups[std::size_t(*at)].sources, accepts);
    for (const SearchGroup &group : groups) {
        for (const SearchSource &s : group.sources) {
            if (rowID == childKey(group.id, s.result.nick)) {
                const QString nick = s.result.nick;
                // A user row covers that nick on all hubs: with 0 free slots on one and 2 on
                // another, the second answer is returned.
                return best(group.sources,
                            [&](const SearchSource &c) { return c.result.nick == nick && accepts(c); });
            }
        }
        for (const SearchSource &s : group.sources) {
            // This id names one exact answer, so if it is not usable no other takes its place.
            if (s.id == rowID)
                return accepts(s) ? std::optional<SearchSource>(s) : std::nullopt;
        }
    }
    return std::nullopt;
}
