/*
 * Flattens a group of answers into the values one table row shows, and builds child rows by
 * running the same constructor on one smaller group per nickname. Name and path come from the
 * group's display source, size, kind and TTH from its first source, and the slot counts from its
 * slot source. The folder text and magnet link are derived from those values on request.
 */
#include "BrindleApp/search/center/SearchRow.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/RemotePath.h"
#include "BrindleApp/links/MagnetLink.h"

SearchRow::SearchRow(const SearchGroup &group)
{
    const SearchSource &display = group.displaySource();
    // The group must hold at least one source, since the first is read unconditionally.
    const SearchSource &first = group.sources.front();
    id = group.id;
    name = display.displayName();
    path = display.shownPath();
    size = first.result.size;
    isDirectory = first.result.isDirectory;
    tth = first.result.tth.value_or(QString());

    const QStringList nicks = group.nicknames();
    sources = int(nicks.size());
    // One nickname is shown as it is; with three, the text names the display source's nick and
    // counts the other 2.
    user = nicks.size() == 1 ? display.result.nick
                             : L10n::tr(ru("{0} и ещё {1}", display.result.nick, QString::number(nicks.size() - 1)));
    usersHelp = nicks.join(u'\n') +
                L10n::tr(ru("\nОтветов с хабов: {0}. Одинаковые ники объединены; разные ники могут принадлежать "
                            "одному человеку.",
                            QString::number(group.sources.size())));
    // Adds one path and one hub name per answer, duplicates included, so equal indexes in both
    // lists belong to the same answer.
    for (const SearchSource &s : group.sources) {
        searchPaths.push_back(s.shownPath());
        searchHubs.push_back(s.hub.name);
    }
    const int hubs = group.hubCount();
    hub = hubs == 1 ? display.hub.name : L10n::tr(ru("Хабов: {0}", QString::number(hubs)));
    const SearchSource &slotSource = group.slotSource();
    freeSlots = slotSource.result.freeSlots;
    totalSlots = slotSource.result.totalSlots;
    // A share is meaningful for one user only: the largest reported value wins, and -1 remains
    // when none is known or several nicknames share the row.
    if (nicks.size() == 1) {
        for (const SearchSource &s : group.sources) {
            if (s.userShare && *s.userShare > userShare)
                userShare = *s.userShare;
        }
    }
    if (nicks.size() >= 2) {
        std::vector<SearchRow> rows;
        rows.reserve(std::size_t(nicks.size()));
        for (const QString &nick : nicks) {
            // Each child group holds the answers of a single nickname, so its own row gets no
            // children and the recursion ends one level down.
            SearchGroup child{SearchResultGroups::childKey(group.id, nick), {}};
            for (const SearchSource &s : group.sources) {
                if (s.result.nick == nick)
                    child.sources.push_back(s);
            }
            rows.emplace_back(child);
        }
        children = std::move(rows);
    }
}

QString SearchRow::folder() const
{
    QStringList parts = RemotePath::components(path);
    if (parts.size() < 2)
        return QStringLiteral("/");
    // The last component is the item itself: Music/Live/a.mp3 gives "Music / Live".
    parts.removeLast();
    return parts.join(QStringLiteral(" / "));
}

QString SearchRow::magnet() const
{
    if (isDirectory || tth.isEmpty())
        return {};
    return MagnetLink::text(name, size, tth).value_or(QString());
}
