// The download settings of the queue store, read from and written to the user defaults.
#include "BrindleApp/queuestore/DownloadQueueStoreSettings.h"

#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QFileInfo>

namespace {

// Turns the stored values of the user defaults into members and writes changes back under the same
// keys. read() fills the members once and hands the file limit to the session pool and the folders
// to the destination check. After that the setters do the work: the store's willChange goes out
// before a member is altered, so listeners can still see the old value at that moment. The
// slow-source check, the pool, the scheduler and the published roots are updated from the setters
// that concern them.
const QString skipDuplicatesKey = QStringLiteral("downloads.skipDuplicates.v1");
const QString dropSlowKey = QStringLiteral("downloads.dropSlowSources.v1");
const QString resumeKey = QStringLiteral("downloads.resumeAtLaunch.v1");
const QString prioritySizeKey = QStringLiteral("downloads.priorityBySize.v1");
const QString filesAtOnceKey = QStringLiteral("downloads.filesAtOnce.v1");
const QString rootKey = QStringLiteral("downloads.root.v1");

// A Boolean setting: a stored Boolean, or a stored number 0 or 1 (older files kept flags as
// numbers); absent for any other value, a text among them.
QVariant storedFlag(const UserDefaults &defaults, const QString &key)
{
    // The Boolean is asked for first; a number counts only when it is exactly 0 or 1, so a stored
    // 2 ends as an invalid QVariant.
    if (const auto b = defaults.boolValue(key))
        return *b;
    if (const auto n = defaults.integer(key); n && (*n == 0 || *n == 1))
        return *n == 1;
    return {};
}

// The fallback covers a missing key and an unreadable value alike; a stored false is valid and is
// returned as false.
bool readFlag(const UserDefaults &defaults, const QString &key, bool fallback)
{
    const QVariant flag = storedFlag(defaults, key);
    return flag.isValid() ? flag.toBool() : fallback;
}

} // namespace

// Needs a defaults object, because the pointer is dereferenced at once. A value passed in wins for
// this run but is not written back, so the stored key keeps what it held.
void DownloadQueueStoreSettings::read(std::optional<bool> skipsDuplicates, std::optional<bool> resumesAtLaunch)
{
    const UserDefaults &d = *m_defaults;
    m_skipsDuplicates = skipsDuplicates ? *skipsDuplicates : readFlag(d, skipDuplicatesKey, true);
    m_dropsSlowSources = readFlag(d, dropSlowKey, true);
    m_resumesAtLaunch = resumesAtLaunch ? *resumesAtLaunch : readFlag(d, resumeKey, true);
    m_setsPriorityBySize = readFlag(d, prioritySizeKey, true);
    // Without a stored number the member keeps its initial 3 and the pool is not touched here. A
    // stored 250 is held as 100.
    if (const auto n = d.integer(filesAtOnceKey)) {
        m_filesAtOnce = int(std::clamp<qint64>(*n, 1, 100));
        m_store.m_pool->setMaximum(poolSlots(*n));
    }
    const auto mode = d.string(DownloadLayout::modeKey);
    m_folderMode = DownloadLayout::storedMode(mode ? QVariant(*mode) : QVariant(), storedFlag(d, DownloadLayout::perPersonKey));
    // A stored folder that is gone or not writable at launch is passed over, but its key stays, so
    // a later launch can pick it up again.
    if (const auto root = d.string(rootKey); root && usableRoot(*root))
        m_downloadRoot = *root;
    // Comes last because the list it publishes includes the root read just above.
    publishRoots();
}

// The standard downloads folder is on the list even when a root of the user's own is set, so
// destinations under either one are covered.
void DownloadQueueStoreSettings::publishRoots() const
{
    QStringList roots{SingleDownloadDestination::downloadsRoot()};
    if (m_downloadRoot)
        roots.append(*m_downloadRoot);
    SingleDownloadDestinationCheck::setDownloadRoots(roots);
}

int DownloadQueueStoreSettings::poolSlots(qint64 filesAtOnce)
{
    // Clamping before doubling keeps the product within 2 to 200, whatever number was stored. For
    // example 3 gives max(8, 6) = 8, 5 gives 10 and 100 gives 200.
    return int(std::max<qint64>(8, 2 * std::clamp<qint64>(filesAtOnce, 1, 100)));
}

bool DownloadQueueStoreSettings::usableRoot(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

void DownloadQueueStoreSettings::setSkipsDuplicates(bool on)
{
    emit m_store.willChange();
    m_skipsDuplicates = on;
    m_defaults->set(skipDuplicatesKey, on);
}

void DownloadQueueStoreSettings::setDropsSlowSources(bool on)
{
    if (on == m_dropsSlowSources)
        return;
    emit m_store.willChange();
    m_dropsSlowSources = on;
    m_defaults->set(dropSlowKey, on);
    // The callback is optional; it gets the new value only after the member and the key hold it.
    if (m_store.m_slowCheck)
        m_store.m_slowCheck(on);
}

void DownloadQueueStoreSettings::setResumesAtLaunch(bool on)
{
    if (on == m_resumesAtLaunch)
        return;
    emit m_store.willChange();
    m_resumesAtLaunch = on;
    m_defaults->set(resumeKey, on);
}

void DownloadQueueStoreSettings::setPriorityBySize(bool on)
{
    if (on == m_setsPriorityBySize)
        return;
    emit m_store.willChange();
    m_setsPriorityBySize = on;
    m_defaults->set(prioritySizeKey, on);
}

void DownloadQueueStoreSettings::setFilesAtOnce(int count)
{
    const int held = std::clamp(count, 1, 100);
    // The key and the pool follow every call; a pass is asked for only when the value changed.
    m_defaults->set(filesAtOnceKey, qint64(held));
    m_store.m_pool->setMaximum(poolSlots(held));
    if (held == m_filesAtOnce)
        return;
    emit m_store.willChange();
    m_filesAtOnce = held;
    // Asked for after the member holds the new limit, so that a pass reading filesAtOnce() sees
    // it.
    m_store.scheduleSoon(true);
}

void DownloadQueueStoreSettings::setFolderMode(DownloadLayout::Mode mode)
{
    if (mode == m_folderMode)
        return;
    emit m_store.willChange();
    m_folderMode = mode;
    // The older flag stays in step for a downgrade that reads only it.
    m_defaults->setValues({{DownloadLayout::modeKey, DownloadLayout::rawValue(mode)},
                           {DownloadLayout::perPersonKey, mode == DownloadLayout::Mode::byPerson}});
}

void DownloadQueueStoreSettings::setDownloadRoot(const std::optional<QString> &path)
{
    emit m_store.willChange();
    // An absent path and an unusable one end the same way: the member is cleared and the key
    // removed. Unlike read(), this forgets the earlier choice for good.
    if (path && usableRoot(*path)) {
        m_downloadRoot = *path;
        m_defaults->set(rootKey, *path);
    } else {
        m_downloadRoot.reset();
        m_defaults->remove(rootKey);
    }
    publishRoots();
}
