#pragma once
// Answers other users' hub searches from the share. Every hub store hands its incoming searches
// here; they are counted, written into a short log for the search-spy view and queued in
// batches (at most 512 searches waiting), which are answered one at a time from the search
// index: passive searchers through their hub, active ones by UDP datagrams within a per-address
// and a total rate limit. The index is rebuilt off the main thread whenever the share changes.
// Main thread only; the index build and the matching of a batch run in background jobs.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubIncomingSearch.h"
#include "BrindleApp/hublink/HubSearchAnswer.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/uploads/search/ShareSearchIndex.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class HubBrowserStore;
class ShareStore;
class UploadServer;

class ShareSearchResponder : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const QByteArray &, const HubEndpoint &)>;

    static constexpr int queueLimit = 512;
    static constexpr int logLimit = 500;
    static constexpr int loggedTerms = 16;
    static constexpr int passiveAnswers = 5;
    static constexpr int activeAnswers = 10;
    static constexpr int datagramLimit = 1600;
    static constexpr int perAddressPerSecond = 10;
    static constexpr int totalPerSecond = 100;
    static constexpr int addressesBeforeSweep = 1000;

    // What the responder reads of the share and the upload server.
    struct Sources {
        // The servable folders; none while the share has no catalog.
        std::function<std::optional<QList<ShareSearchIndex::Directory>>()> directories;
        // Calls `changed` on `context`'s thread whenever the catalog, its outdated entries or
        // the folder list change.
        std::function<void(QObject *context, std::function<void()> changed)> watch;
        std::function<int()> slotCount;
        std::function<int()> running;
        static Sources of(ShareStore &share, UploadServer &server);
    };

    struct Seen {
        qint64 id = 0;
        QDateTime at;
        QString hub;
        std::optional<QString> nickname;
        QStringList terms;
        std::optional<QString> tth;
        bool isPassive = false;
        std::optional<int> answers;
        friend bool operator==(const Seen &, const Seen &) = default;
    };

    struct Batch {
        QPointer<HubBrowserStore> store;
        QUuid connection;
        std::vector<HubIncomingSearch> searches;
        QString nickname;
        HubTextEncoding encoding = HubTextEncoding::utf8;
        QString hub;
        bool loopbackHub = false;
        std::vector<qint64> seen;
    };

    struct Passive {
        QString nickname;
        std::vector<HubSearchAnswer> answers;
        bool legacy = false;
        // The searcher listens for connections, so answering it is of use even while we are passive.
        bool listens = false;
        friend bool operator==(const Passive &, const Passive &) = default;
    };
    struct Matched {
        std::vector<Passive> passive;
        std::vector<int> passiveSearch; // the search each passive answer is for, by position
        std::vector<std::pair<HubEndpoint, QByteArray>> datagrams;
        std::vector<int> datagramSearch; // the search each datagram answers, by position
        std::map<int, int> counts;
    };

    ShareSearchResponder(Sources sources, Send send, QObject *parent = nullptr);
    ~ShareSearchResponder() override;

    // Offers for verified parts of unfinished downloads; set by the application.
    std::function<QList<PartialShare::Offer>()> partial;
    // The monotonic clock of the UDP limits; tests set their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    void attach(const std::vector<HubBrowserStore *> &stores);
    void handle(const std::vector<HubIncomingSearch> &searches, HubBrowserStore *from);
    // Queues a batch made elsewhere (the intake, or a test standing in for a hub store).
    void enqueue(Batch batch);
    QList<std::pair<QString, int>> popularTerms(int limit) const;
    // Empties the recent-search log (the spy's clear button); counters and queued batches stay,
    // and answers noted later for the removed entries are dropped.
    void clearSeen();
    void noteAnswers(const Batch &batch, const std::map<int, int> &counts);

    // Each search's answers that reached the searcher: through the hub those `handed` marks (by
    // passive searcher) as taken by its hub, by UDP those `sent` marks (by datagram).
    static std::map<int, int> answeredCounts(const Matched &matched, const std::vector<bool> &sent,
                                             const std::vector<bool> &handed);
    static Matched answer(const std::vector<HubIncomingSearch> &searches, const ShareSearchIndex &index,
                          const QString &nickname, const QString &hub, HubTextEncoding encoding, int free, int total,
                          bool active, const QList<PartialShare::Offer> &unfinished);
    static std::optional<QByteArray> datagram(const HubSearchAnswer &answer, const QString &nickname, const QString &hub,
                                              HubTextEncoding encoding, bool legacy);
    // Whether one more datagram may go to this endpoint now; an admitted one is counted.
    bool mayReach(const HubEndpoint &endpoint, bool loopbackHub);

    // The current index, shared with the matching jobs (it is never changed once built).
    const ShareSearchIndex *index() const { return m_index.get(); }
    const std::deque<Seen> &seen() const { return m_seen; }
    qint64 answered() const { return m_answered; }
    qint64 received() const { return m_received; }
    qint64 receivedByRoot() const { return m_receivedByRoot; }
    qint64 answeredByRoot() const { return m_answeredByRoot; }
    qint64 refused() const { return m_refused; }
    qint64 queued() const { return m_queued; }
    qsizetype trackedAddresses() const { return m_sentAt.size(); }
    bool idle() const { return !m_matching && m_queue.empty(); }
    // Index builds that landed so far (for tests and views waiting on a rebuild).
    qint64 builds() const { return m_builds; }

signals:
    void changed();
    void indexChanged();

private:
    std::vector<qint64> record(const std::vector<HubIncomingSearch> &searches, const HubBrowserStore *from);
    void scheduleRebuild();
    static QCoro::Task<> rebuildTask(QPointer<ShareSearchResponder> self, quint64 generation);
    static QCoro::Task<> matcherTask(QPointer<ShareSearchResponder> self);
    QCoro::Task<> answerBatch(Batch batch);
    static bool stillAnswerable(const Batch &batch);

    Sources m_sources;
    Send m_send;
    std::shared_ptr<const ShareSearchIndex> m_index;
    quint64 m_rebuildGeneration = 0;
    QHash<QString, std::vector<Clock::time_point>> m_sentAt;
    std::deque<Clock::time_point> m_sentInTotal;
    std::deque<Seen> m_seen;
    qint64 m_seenSeq = 0;
    std::deque<Batch> m_queue;
    qint64 m_queued = 0;
    bool m_matching = false;
    qint64 m_answered = 0;
    qint64 m_received = 0;
    qint64 m_receivedByRoot = 0;
    qint64 m_answeredByRoot = 0;
    qint64 m_refused = 0;
    qint64 m_builds = 0;
};
