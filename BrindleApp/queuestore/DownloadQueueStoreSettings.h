#pragma once
// The user's download settings as the queue store keeps them: read once at launch from the
// user defaults and written back on every change. A part of the queue store: a change is
// announced through the store, and the ones that steer downloads reach the session pool and
// the scheduler through it.
#include "BrindleApp/queue/DownloadLayout.h"

#include <QString>

#include <optional>

class DownloadQueueStore;
class UserDefaults;

class DownloadQueueStoreSettings {
public:
    DownloadQueueStoreSettings(DownloadQueueStore &store, UserDefaults *defaults) : m_store(store), m_defaults(defaults) {}
    DownloadQueueStoreSettings(const DownloadQueueStoreSettings &) = delete;
    DownloadQueueStoreSettings &operator=(const DownloadQueueStoreSettings &) = delete;

    // Reads every setting; the given values stand in for the stored ones.
    void read(std::optional<bool> skipsDuplicates, std::optional<bool> resumesAtLaunch);
    bool hasDefaults() const { return m_defaults; }

    bool skipsDuplicates() const { return m_skipsDuplicates; }
    bool dropsSlowSources() const { return m_dropsSlowSources; }
    bool resumesAtLaunch() const { return m_resumesAtLaunch; }
    bool setsPriorityBySize() const { return m_setsPriorityBySize; }
    int filesAtOnce() const { return m_filesAtOnce; }
    DownloadLayout::Mode folderMode() const { return m_folderMode; }
    std::optional<QString> downloadRoot() const { return m_downloadRoot; }
    // Hands the download roots to the destination check, which walks down from them.
    void publishRoots() const;
    void setSkipsDuplicates(bool on);
    void setDropsSlowSources(bool on);
    void setResumesAtLaunch(bool on);
    void setPriorityBySize(bool on);
    void setFilesAtOnce(int count);
    void setFolderMode(DownloadLayout::Mode mode);
    void setDownloadRoot(const std::optional<QString> &path);
    static bool usableRoot(const QString &path);
    // Peer-session slots for a files-at-once value: at least 8, else twice the value.
    static int poolSlots(qint64 filesAtOnce);

private:
    DownloadQueueStore &m_store;
    UserDefaults *m_defaults;
    bool m_skipsDuplicates = true;
    bool m_dropsSlowSources = true;
    bool m_resumesAtLaunch = true;
    bool m_setsPriorityBySize = true;
    int m_filesAtOnce = 3;
    DownloadLayout::Mode m_folderMode = DownloadLayout::Mode::byPerson;
    std::optional<QString> m_downloadRoot;
};
