#pragma once
// A queue store with a scheduler on a fake clock, and downloads that end when the test says so.
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroTimer>
#include <QTimeZone>

namespace schedfixtures {

using namespace std::chrono_literals;
using Instant = DownloadQueueScheduler::Instant;

inline SingleDownloadJob ending(SingleDownloadJob job, SingleDownloadState state)
{
    job.state = state;
    return job;
}

// Stays running until `finish` gives its final job.
struct FakeDownload : ScheduledDownload {
    SingleDownloadJob job;
    DownloadQueueScheduler::Hooks hooks;
    std::optional<SingleDownloadJob> result;
    std::optional<SingleDownloadRunner::Error> refused;
    int pauses = 0;

    QCoro::Task<SingleDownloadJob> run() override
    {
        while (!result)
            co_await QCoro::sleepFor(1ms);
        co_return *result;
    }
    void pause() override
    {
        ++pauses;
        result = ending(job, SingleDownloadState::paused(0, SingleDownloadPauseReason::user));
    }
    ByteRanges done() const override { return kept; }
    std::optional<SingleDownloadRunner::Error> refusal() const override { return refused; }
    std::optional<SingleDownloadPartialFile::Identity> partialIdentity() const override { return identity; }
    PartialLayout layout() const override { return PartialLayout::prefix; }
    double elapsed() const override { return 0; }
    void drop(const DownloadSource &source) override { dropped.push_back(source); }
    void wake() override { ++wakes; }
    std::vector<SingleDownloadRunner::Connection> connections() const override { return live; }
    bool startedOver() const override { return restarted; }
    std::optional<QString> pausedProblem() const override { return problem; }
    std::vector<DownloadSource> servedBy() const override { return served; }
    std::vector<DownloadSource> dropped;
    bool restarted = false;             // the run threw its whole file away and began again
    std::optional<QString> problem;     // why it paused with nothing proven against its bytes
    ByteRanges kept;                    // the bytes it secured
    std::optional<SingleDownloadPartialFile::Identity> identity; // its partial file
    std::vector<DownloadSource> served; // whose bytes the run kept
    int wakes = 0;
    std::vector<SingleDownloadRunner::Connection> live; // what the test says the sources measure now
};

inline QString hub(char name)
{
    return QStringLiteral("adc://127.0.0.%1:1511").arg(int(name - 'A') + 1);
}

// The hub address as a live connection spells it: a job launched from it keeps one route per
// person, so what the scheduler records about the route is found under the entry's source.
inline QString liveHub(char name)
{
    return HubAddress::validating(hub(name))->canonicalURL();
}

// A job for `nick` on `hubAddress`; `n` makes the file unique.
inline SingleDownloadJob job(const QString &folder, qint64 n, const QString &nick, const QString &hubAddress)
{
    auto j = opsfixtures::job(folder, n, 1000, nick);
    j.selection.source.address = hubAddress;
    return j;
}

struct Rig : opsfixtures::Rig {
    Instant clock = Instant{} + 1000h;
    QDateTime wall = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    QHash<QString, qint64> shares; // "hub nick" -> announced share
    QSet<QString> unreachable;     // nicknames
    std::vector<std::shared_ptr<FakeDownload>> started;
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<DownloadQueueScheduler> scheduler;

    explicit Rig(int filesAtOnce = 3, std::function<void(DownloadQueueStore::Options &)> tune = {},
                 std::function<void(DownloadQueueScheduler::Options &)> tuneScheduler = {})
    {
        auto o = options();
        o.sourceRetry = {60s, 120s, 300s};
        o.connected = [](const RemoteFileListSource &) { return true; };
        o.reachable = [this](const DownloadSource &s) { return !unreachable.contains(s.nickname); };
        o.shownShare = [this](const DownloadSource &s) -> std::optional<qint64> {
            const auto key = s.hubAddress + u' ' + s.nickname;
            return shares.contains(key) ? std::optional<qint64>(shares.value(key)) : std::nullopt;
        };
        if (tune)
            tune(o);
        store = make(o);
        store->setFilesAtOnce(filesAtOnce);
        DownloadQueueScheduler::Options s;
        s.now = [this] { return clock; };
        s.wallClock = [this] { return wall; };
        s.makeDownload = [this](SingleDownloadJob j, const DownloadQueueEntry &, DownloadQueueScheduler::Hooks h) {
            auto d = std::make_shared<FakeDownload>();
            d->job = std::move(j);
            d->hooks = std::move(h);
            started.push_back(d);
            return d;
        };
        if (tuneScheduler)
            tuneScheduler(s);
        scheduler = std::make_unique<DownloadQueueScheduler>(store.get(), std::move(s));
        settle();
    }
    ~Rig()
    {
        // Stopping pauses the running downloads; no pass starts another one.
        opsfixtures::stop(*store);
        scheduler.reset();
    }
    void settle()
    {
        syncwait::wait([this]() -> QCoro::Task<int> {
            co_await QCoro::sleepFor(1ms);
            co_await scheduler->settled();
            co_return 0;
        }());
    }
    QUuid add(qint64 n, const QString &nick, char hubName = 'A', QueuePriority priority = QueuePriority::normal)
    {
        auto j = job(downloads(), n, nick, hub(hubName));
        EXPECT_TRUE(store->add(j, priority));
        return j.id;
    }
    QUuid addLive(qint64 n, const QString &nick, char hubName = 'A')
    {
        auto j = job(downloads(), n, nick, liveHub(hubName));
        EXPECT_TRUE(store->add(j));
        return j.id;
    }
    QSet<QUuid> startedIDs() const
    {
        QSet<QUuid> ids;
        for (const auto &d : started)
            ids.insert(d->job.id);
        return ids;
    }
};

inline DownloadSource source(const QString &nick, char hubName = 'A')
{
    return DownloadSource{hub(hubName), nick, {}};
}

inline SingleDownloadRunner::SourceReport failed(bool noSlots, bool unreachable, bool routeOnly = false)
{
    auto r = SingleDownloadRunner::SourceReport::of(SingleDownloadRunner::SourceReport::Kind::failed);
    r.failure = SingleDownloadFailure::peerRejected;
    r.noSlots = noSlots;
    r.unreachable = unreachable;
    r.routeOnly = routeOnly;
    return r;
}

// The base32 root of test root number `n`.
inline QString rootText(qint64 n)
{
    return TigerTreeRoot::validating(queuefixtures::root(quint64(n) + 1))->base32();
}

// A list with `files` files of 1000 bytes in one folder; file i carries the root of queued job
// number roots[i] when given, else a root nobody queued.
inline DCFileList listOf(int files, const QHash<int, qint64> &roots)
{
    QByteArray xml = "<FileListing Version=\"1\"><Directory Name=\"Share\">";
    for (int i = 0; i < files; ++i) {
        const QString root = roots.contains(i) ? rootText(roots.value(i)) : rootText(100'000 + i);
        xml += QStringLiteral("<File Name=\"f%1.bin\" Size=\"1000\" TTH=\"%2\"/>").arg(i).arg(root).toUtf8();
    }
    xml += "</Directory></FileListing>";
    auto list = DCFileListReader::decode(xml, DCFileListLimits::standard());
    EXPECT_TRUE(list);
    return std::move(list).value();
}

} // namespace schedfixtures
