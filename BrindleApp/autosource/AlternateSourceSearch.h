#pragma once
// Finds more sources for unfinished downloads without the user's help. While it is on, a loop
// starts one search round every interval: one queued file is searched by its TTH on every
// connected hub, and the people who answer become its sources. The people found, and the owners
// of lists the user opens, have their file lists matched against the whole queue, one list at a
// time, without fetching the same person's list again too soon. Main thread only.
#include "BrindleApp/autosource/AlternateSourceHubs.h"
#include "BrindleApp/autosource/SourcingTask.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/search/SearchResultGroups.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcAlternateSources)

class DownloadQueueScheduler;
class DownloadQueueStore;
class UserDefaults;
struct DownloadQueueEntry;

class AlternateSourceSearch : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;
    using Duration = std::chrono::milliseconds;

    struct Policy {
        Duration interval{120'000};
        qint64 sources = 5;
        qint64 memory = 30;
        Duration collect{12'000};
        Duration patience{30'000};
        Duration listRetry{300'000};
        Duration listTimeout{120'000};
        friend bool operator==(const Policy &, const Policy &) = default;
    };

    struct Outcome {
        QDateTime at;
        QString file;
        qint64 hubs = 0;
        qint64 found = 0;
        qint64 added = 0;
        friend bool operator==(const Outcome &, const Outcome &) = default;
    };

    // Yields the list of a person, or why it could not be had.
    using Load = std::function<QCoro::Task<Result<DCFileList, FileListFailure>>(std::stop_token)>;

    static inline const QString onKey = QStringLiteral("downloads.searchAlternates.v1");
    static inline const QString intervalKey = QStringLiteral("downloads.searchAlternates.intervalMinutes.v1");
    static constexpr qsizetype pendingLimit = 16;
    static constexpr qsizetype memoryLimit = 2048;
    static constexpr std::chrono::seconds listKeyHold{3600};
    static constexpr std::chrono::seconds failedListHold{300};
    static constexpr Duration poll{200};
    static constexpr qsizetype scanStep = 128;

    // The minutes of an interval setting: 1, 2, 5 or 10; anything else reads as 2.
    static int validMinutes(qint64 stored);

    AlternateSourceSearch(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler,
                          std::shared_ptr<AlternateSourceHubs> hubs, UserDefaults &defaults,
                          std::optional<Policy> policy = std::nullopt, QObject *parent = nullptr);
    ~AlternateSourceSearch() override;

    bool isOn() const { return m_isOn; }
    const std::optional<Outcome> &last() const { return m_last; }
    const std::optional<QUuid> &searching() const { return m_searching; }
    const Policy &policy() const { return m_policy; }
    void setOn(bool on);
    void setIntervalMinutes(int minutes);

    // How many people can serve the entry now: those with at least one source that is neither
    // resting, on an offline hub, unreachable nor bad.
    qint64 people(const DownloadQueueEntry &entry) const;

    // One round: a queued file searched by TTH on the connected hubs; the outcome is also
    // published in `last`. `task` is the loop's, whose cancellation ends a waiting round early.
    QCoro::Task<std::optional<Outcome>> round(std::shared_ptr<SourcingTask> task = {});

    // A list the user opened from a remote user: matched against the queue without a download.
    void matchOpenedList(const DCFileList &list, const RemoteFileListSource &source);
    // Offers a person's list to list matching, which decides whether, when and how often to load it.
    void considerList(const RemoteFileListSource &source, bool alreadyLoaded, Load load);
    // The discovered-source handler the store installs on the scheduler.
    void discovered(const SearchSource &answer);

    // --- what tests and the settings pane read
    const QStringList &recent() const { return m_recent; }
    bool roundRunning() const { return m_roundRunning; }
    bool loopRunning() const { return bool(m_loop); }
    bool listTaskRunning() const { return bool(m_listMatchTask); }
    qsizetype pendingLists() const { return qsizetype(m_listMatches.size()); }
    // The pending requests' people in order, with whether each was put back after a failure.
    std::vector<std::pair<RemoteFileListSource, bool>> pendingRequests() const;
    const QHash<QString, QDateTime> &listMatchAfter() const { return m_listMatchAfter; }
    qsizetype matchedPeopleCount() const { return m_matchedPeople.size(); }
    static QString listKey(const RemoteFileListSource &source);
    // The reason word of a failed list for the log, and whether it is tried again.
    static QString reason(const FileListFailure &failure);
    static bool retryable(const QString &reason);

signals:
    void isOnChanged();
    void lastChanged();
    void searchingChanged();
    void policyChanged();

private:
    struct ListMatchRequest {
        RemoteFileListSource source;
        Load load;
        bool alreadyLoaded = false;
        Instant readyAt;
        bool isRetry = false;
        int timeouts = 0;
    };
    struct Search {
        std::shared_ptr<AlternateSourceHub> hub;
        std::shared_ptr<HubSearchDocument> document;
        QString address;
    };
    struct RoundState {
        QString tth;
        qint64 size = 0;
        QUuid job;
        QHash<QUuid, qsizetype> read;
        qint64 found = 0;
        qint64 added = 0;
    };

    void start();
    void stop();
    void setSearching(const std::optional<QUuid> &id);
    static QCoro::Task<> loop(QPointer<AlternateSourceSearch> self, std::shared_ptr<SourcingTask> task);

    // --- rounds
    QCoro::Task<std::optional<Outcome>> roundBody(std::shared_ptr<SourcingTask> task);
    QCoro::Task<std::optional<DownloadQueueEntry>> candidate(std::shared_ptr<SourcingTask> task);
    bool eligible(const DownloadQueueEntry &entry) const;
    bool downloading(const QUuid &job) const;
    void remember(const QString &target);
    void readAnswers(const Search &search, RoundState &state);
    Outcome finish(const std::vector<Search> &searches, const QString &file, const RoundState &state);
    Load fetchAction(const RemoteFileListSource &source) const;

    // --- list matching
    DownloadSource person(const RemoteFileListSource &source) const;
    bool recentlyMatched(const RemoteFileListSource &source) const;
    bool samePerson(const RemoteFileListSource &a, const RemoteFileListSource &b) const;
    void startListMatches();
    static QCoro::Task<> listMatchLoop(QPointer<AlternateSourceSearch> self, std::shared_ptr<SourcingTask> task);
    static QCoro::Task<Result<DCFileList, FileListFailure>> loadCatalogue(ListMatchRequest request, Policy policy,
                                                                         std::shared_ptr<SourcingTask> task);
    void listFailed(ListMatchRequest request, const FileListFailure &failure, bool cancelled);

    DownloadQueueStore &m_queue;
    QPointer<DownloadQueueScheduler> m_scheduler;
    std::shared_ptr<AlternateSourceHubs> m_hubs;
    UserDefaults &m_defaults;

    bool m_isOn = false;
    std::optional<Outcome> m_last;
    std::optional<QUuid> m_searching;
    Policy m_policy;
    QStringList m_recent;
    qsizetype m_scanOffset = 0;
    std::shared_ptr<SourcingTask> m_loop;
    bool m_roundRunning = false;
    std::vector<ListMatchRequest> m_listMatches;
    std::shared_ptr<SourcingTask> m_listMatchTask;
    QHash<QString, QDateTime> m_listMatchAfter;
    QHash<DownloadSource, QDateTime> m_matchedPeople;
    std::optional<DownloadSource> m_lastListPerson;
};
