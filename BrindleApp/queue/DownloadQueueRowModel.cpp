/*
 * Builds the people cell of a queue row by splitting sources into plain nicknames and client
 * identifiers, then wording each part.
 */
#include "BrindleApp/queue/DownloadQueueRowModel.h"

#include "BrindleApp/queue/LegacySource.h"

#include "AppLocalization/L10n.h"

#include <QSet>
#include <QStringList>

DownloadQueueRowModel::Users DownloadQueueRowModel::usersOf(const std::vector<DownloadSource> &sources)
{
    QStringList names;
    QSet<QString> seen;
    QSet<QString> cids;
    for (const auto &s : sources) {
        // Identifiers are gathered in a set, so one client known on two hubs counts once.
        if (const auto legacy = LegacySource::fromKey(s.nickname)) {
            cids.insert(legacy->cid);
            continue;
        }
        if (!seen.contains(s.nickname)) {
            seen.insert(s.nickname);
            names.append(s.nickname);
        }
    }
    const QString note = cids.isEmpty() ? QString() : L10n::tr(ru("Имена ещё не определены: {0}", cids.size()));
    if (names.isEmpty())
        return {note, note};
    // Three distinct names show the first and the number 2; the help text lists them all.
    const QString text =
        names.size() == 1 ? names.front() : L10n::tr(ru("{0} и ещё {1}", names.front(), names.size() - 1));
    QStringList help = names;
    if (!note.isEmpty())
        help.append(note);
    return {text, help.join(QLatin1Char('\n'))};
}
