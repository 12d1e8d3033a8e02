#pragma once
// The public hub lists: the user's ordered sources, the selected list with its loading state, a
// memory cache of the four most recent lists, and the optional discovery that merges every
// source into one stored list of public hubs, refreshed every 6 hours. Main thread only; lists
// are parsed on a worker thread and applied only while their request is still the current one.
#include "BrindleApp/hubdirectory/DiscoveryClock.h"
#include "BrindleApp/hubdirectory/PublicHubEntry.h"
#include "BrindleApp/hubdirectory/PublicHubListError.h"
#include "BrindleApp/hubdirectory/PublicHubListFetch.h"
#include "BrindleApp/platform/Result.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <vector>

class UserDefaults;

class PublicHubListStore : public QObject {
    Q_OBJECT
public:
    static QString sourceKey() { return QStringLiteral("hubBrowser.publicList.v1"); }
    static QString sourcesKey() { return QStringLiteral("hubBrowser.publicLists.v1"); }
    static QString discoveryKey() { return QStringLiteral("hubBrowser.publicDiscovery.v1"); }
    static QString discoveryCacheKey() { return QStringLiteral("hubBrowser.publicDiscovery.cache.v1"); }
    static constexpr int maximumSources = 32;
    static constexpr int maximumSourceBytes = 2048;
    static constexpr int cachedListLimit = 4;
    static constexpr qint64 maximumStoredDiscoveryBytes = 67108864;
    static constexpr std::chrono::milliseconds discoveryInterval{6 * 60 * 60 * 1000};
    static constexpr std::chrono::milliseconds discoveryPoll{100};
    static const QStringList &builtInSources();

    // `fetch` defaults to the built-in HTTPS loader; `clock` to the system's.
    PublicHubListStore(UserDefaults &defaults, PublicHubListFetch fetch = {}, DiscoveryClock *clock = nullptr,
                       QObject *parent = nullptr);
    ~PublicHubListStore() override;

    const QStringList &sources() const { return m_sources; }
    const QString &source() const { return m_source; }
    void setSource(const QString &source);
    const std::vector<PublicHubEntry> &entries() const { return m_entries; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }
    bool hasAttemptedLoad() const { return m_hasAttemptedLoad; }
    const std::optional<QString> &error() const { return m_error; }
    // A view reports a failure of its own about the list (adding listed hubs to the favourites);
    // the next refresh or change of source clears it.
    void setError(std::optional<QString> error);
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    std::vector<PublicHubEntry> filtered() const;

    void refresh();
    void cancel();

    static QString sourceTitle(const QString &source);
    static Result<QString, PublicHubListError> checked(const QString &source);
    Result<QString, PublicHubListError> addSource(const QString &text);
    void removeSources(const QSet<QString> &sources);
    void restoreDefaultSources();
    // The platform's list move: the sources at `offsets` go before position `destination`.
    void moveSources(const QSet<int> &offsets, int destination);

    bool discoveryEnabled() const { return m_discoveryEnabled; }
    void setDiscovery(bool on);
    const std::vector<PublicHubEntry> &discoveryEntries() const { return m_discoveryEntries; }
    const QMap<QString, QString> &sourceFailures() const { return m_sourceFailures; }
    bool isDiscovering() const { return m_discoveryRunning; }
    bool isRefreshingAll() const { return m_refreshingAll; }

signals:
    void changed();
    void discoveryChanged();

private:
    struct CachedList {
        std::vector<PublicHubEntry> entries;
        QDateTime date;
    };
    QCoro::Task<> runRefresh(QUuid token, QUrl url, QString source, std::shared_ptr<PublicHubListCancel> cancel);
    void saveSources();
    void restartDiscoveryAfterSourceChange();
    void startDiscovery();
    void stopDiscovery();
    QCoro::Task<> discoveryLoop(quint64 generation, std::shared_ptr<PublicHubListCancel> stop);
    QCoro::Task<> refreshAll(quint64 generation);
    bool discoveryCancelled(quint64 generation) const { return generation != m_discoveryGeneration; }

    UserDefaults &m_defaults;
    PublicHubListFetch m_fetch;
    DiscoveryClock *m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QStringList m_sources;
    QString m_source;
    std::vector<PublicHubEntry> m_entries;
    bool m_isLoading = false;
    std::optional<QDateTime> m_updatedAt;
    bool m_hasAttemptedLoad = false;
    std::optional<QString> m_error;
    QString m_filter;
    std::optional<QUuid> m_requestID;
    std::shared_ptr<PublicHubListCancel> m_task;
    QHash<QString, CachedList> m_cachedLists;

    bool m_discoveryEnabled = false;
    std::vector<PublicHubEntry> m_discoveryEntries;
    QMap<QString, QString> m_sourceFailures;
    bool m_discoveryRunning = false; // a loop exists
    quint64 m_discoveryGeneration = 0;
    std::shared_ptr<PublicHubListCancel> m_discoveryTransfer;
    std::shared_ptr<PublicHubListCancel> m_discoveryStop; // wakes the running loop's sleep
    bool m_refreshingAll = false;
};
