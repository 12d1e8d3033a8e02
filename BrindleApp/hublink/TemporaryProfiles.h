#pragma once
// Removal of helper profile folders left behind by earlier runs. A folder is never removed while
// a helper still holds its lock file or while a session of this process still uses it: a hub
// connection may well last longer than the age after which folders count as stale.
#include <QByteArray>
#include <QString>

#include <chrono>

namespace TemporaryProfiles {

// Removes the folders named `prefix`... directly under `under` that belong to the effective
// user, have permission bits exactly 0700, were last modified more than `olderThanSeconds`
// before `now` and are not in use. Looks at no more than `limit` matching names. Returns how
// many folders it removed; never fails.
int sweep(const QString &prefix, double olderThanSeconds, const QString &under, int limit,
          std::chrono::system_clock::time_point now);

// A session of this process uses the folder at `path` from `markLive` to `markEnded`; the sweep
// leaves it alone meanwhile. Calls for the same path nest.
void markLive(const QString &path);
void markEnded(const QString &path);
bool isLive(const QString &path);

}
