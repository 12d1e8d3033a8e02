/*
 * Prepares the process at start-up: it settles which copy runs, joins an older data folder to the
 * current one and copies earlier settings. Data that already exists under the current identity
 * wins over older data in both transfers. Folders are moved by rename alone, and what cannot be
 * moved stays where it was. Settings are gathered in memory first and then stored together with a
 * marker that stops later runs.
 */
#include "BrindleApp/foundation/ApplicationIdentity.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Whether something is there, following links: a dangling link counts as nothing.
bool exists(const QString &path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0;
}

// A real folder, not a link to one: merging never walks through links, so it cannot move items
// out of (or into) a place outside the two data folders.
bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool moveItem(const QString &from, const QString &to) { return ::rename(native(from).constData(), native(to).constData()) == 0; }

// rmdir refuses a folder that still holds something, so no separate emptiness check is needed.
void removeIfEmpty(const QString &folder) { ::rmdir(native(folder).constData()); }
}

QString ApplicationIdentity::dataURL(const QString &name, const QString &dataHome)
{
    const QString base = QDir::cleanPath(dataHome) + QLatin1Char('/') + dataFolderName();
    return name.isEmpty() ? base : base + QLatin1Char('/') + name;
}

int ApplicationIdentity::moveDataFolder(const QString &dataHome)
{
    const QString older = QDir::cleanPath(dataHome) + QLatin1Char('/') + olderDataFolderName();
    const QString current = dataURL({}, dataHome);
    if (!exists(older))
        return 0;
    // With no current folder one rename carries everything over, and the whole folder counts as
    // one item.
    if (!exists(current)) {
        if (moveItem(older, current))
            return 1;
        qCWarning(lcStartup) << "could not move the older data folder" << older;
        return 0;
    }
    const int moved = merge(older, current);
    removeIfEmpty(older);
    return moved;
}

// A folder moved whole counts as one, while a folder present on both sides adds only what moved
// inside it. If the source has a.txt, Logs/1.log and Logs/2.log and the target has Logs/1.log, the
// result is 2, and the source keeps Logs with 1.log.
int ApplicationIdentity::merge(const QString &source, const QString &target)
{
    int moved = 0;
    // Hidden is needed for names that begin with a dot, which would otherwise stay behind.
    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        const QString s = source + QLatin1Char('/') + name;
        const QString t = target + QLatin1Char('/') + name;
        // A dangling link in the source is left there.
        if (!exists(s))
            continue;
        struct stat tst {};
        // rename would silently replace an existing file, so the name must be free first. lstat
        // also sees a dangling link in the target, which exists would report as nothing.
        if (::lstat(native(t).constData(), &tst) != 0) {
            if (moveItem(s, t))
                ++moved;
            continue;
        }
        if (isRealFolder(s) && isRealFolder(t)) {
            moved += merge(s, t);
            removeIfEmpty(s);
        }
        // Otherwise the current folder's item wins and nothing is overwritten.
    }
    return moved;
}

int ApplicationIdentity::carryPreferences(UserDefaults &defaults, const std::optional<QString> &current,
                                          const std::optional<QList<QVariantMap>> &sources)
{
    const QStringList earlier = earlierIdentifiers();
    // An earlier identity running under its own name must not import from itself or its siblings.
    if (!current || current->isEmpty() || earlier.contains(*current))
        return 0;
    if (defaults.boolValue(carriedMarkerKey()) == true)
        return 0;

    QList<QVariantMap> from;
    if (sources) {
        from = *sources;
    } else {
        for (const QString &id : earlier)
            if (auto domain = defaults.persistentDomain(id))
                from.append(*domain);
    }
    // view holds every key already taken, while carried holds only what must be written. As
    // accepted keys enter both, the first source with a key wins: values 3 and then 5 for one key
    // leave 3.
    QVariantMap view = defaults.persistentDomain(*current).value_or(QVariantMap{});
    QVariantMap carried;
    for (const QVariantMap &source : std::as_const(from)) {
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            // The prefix also covers the marker key itself, so a marker in an earlier domain
            // cannot pass for this one's.
            if (view.contains(it.key()) || it.key().startsWith(neverCarriedPrefix()))
                continue;
            // A refused value does not take its key, so a later source can still supply it.
            if (!UserDefaults::isStorable(it.value()))
                continue; // a value of a type the store does not keep
            view.insert(it.key(), it.value());
            carried.insert(it.key(), it.value());
        }
    }
    // Counted before the marker joins the map, so the marker is not reported as a setting. It is
    // written even when this is 0, which ends the search for good.
    const int copied = int(carried.size());
    // One write: the carried settings and the marker reach the disk together or not at all.
    carried.insert(carriedMarkerKey(), true);
    if (!defaults.setValues(carried)) {
        // Nothing was kept either; the next start tries again.
        qCWarning(lcStartup) << "could not save the settings carried over from earlier identities";
        return 0;
    }
    if (copied > 0)
        qCInfo(lcStartup) << "carried" << copied << "setting(s) over from earlier identities";
    return copied;
}

// The caller must keep the returned guard alive. An unavailable claim also returns one, so
// start-up goes on when the question cannot be settled.
std::unique_ptr<SingleInstance> ApplicationIdentity::leaveIfAnotherCopyRuns(const QStringList &arguments)
{
    auto guard = std::make_unique<SingleInstance>(currentIdentifier(), earlierIdentifiers(), XdgPaths::privateRuntimeDir());
    switch (guard->claim(arguments)) {
    case SingleInstance::Claim::primary:
        return guard;
    case SingleInstance::Claim::unavailable:
        qCWarning(lcStartup) << "cannot tell whether another copy runs; going on";
        return guard;
    case SingleInstance::Claim::handedOver:
        qCInfo(lcStartup) << "another copy runs and took over; leaving";
        break;
    case SingleInstance::Claim::otherRunning:
        qCWarning(lcStartup) << "another copy runs but did not answer; leaving";
        break;
    }
    std::fflush(nullptr);
    std::exit(0);
}
