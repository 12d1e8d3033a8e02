/*
 * Works out, a few at a time, which nickname on a hub stands behind a client identifier, resuming
 * where the budget last ran out.
 */
#include "BrindleApp/import/LegacySourceMatcher.h"

#include "BrindleApp/queue/LegacySource.h"

bool LegacySourceMatcher::look(const QString &spelling, const QString &revision, const QStringList &users,
                               qint64 &budget)
{
    if (const auto it = through.constFind(spelling); it != through.constEnd() && *it == revision)
        return true;
    QSet<QString> &done = hashed[spelling];
    QHash<QString, QString> &ids = found[spelling];
    for (const QString &nick : users) {
        if (done.contains(nick))
            continue;
        // The revision stays unrecorded here, so five new nicknames on a budget of three take two
        // calls.
        if (budget < 1)
            return false;
        --budget;
        done.insert(nick);
        ids.insert(LegacySource::nmdcCID(nick, spelling), nick);
    }
    through.insert(spelling, revision);
    return true;
}

void LegacySourceMatcher::clear()
{
    found.clear();
    hashed.clear();
    through.clear();
}
