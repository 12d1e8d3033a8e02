/*
 * Stands in for the sessions, hubs and transfers around the queue store, so that a test can drive
 * a real DownloadQueueStore on real files. A Rig owns the temporary folder, the settings and the
 * shared fake pool and hubs; its options feed a store, and the test changes the fakes' public
 * fields to steer what that store sees. Runners are attached by hand and report their end through
 * the event loop, so a test has to keep the loop turning, for example with until. A store must be
 * gone before its Rig, whose settings it is given by bare pointer.
 */
#pragma once
// Fakes and builders for driving the queue store without a network.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queue/QueueFixtures.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/queuestore/QueueStoreFixtures.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace opsfixtures {

struct FakePool : QueueStoreSessionPool {
    int slotCount = 5;
    int closed = 0;
    QSet<QString> noRoom; // nicknames the pool has no place for now
    QSet<QString> idle;   // nicknames with an idle session of their own
    bool isAvailable(const DownloadSource &s) const override { return !noRoom.contains(s.nickname); }
    bool hasIdleConnection(const DownloadSource &s) const override { return idle.contains(s.nickname); }
    std::function<bool(const DownloadSource &, const DownloadSource &)> rule;
    int maximum() const override { return slotCount; }
    void setMaximum(int n) override { slotCount = n; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> r) override { rule = std::move(r); }
    QCoro::Task<> closeAll() override
    {
        ++closed;
        co_return;
    }
};

// A download that ends when asked to pause (`endsAfter` later), or never (a stuck one) when
// `stuck` is set.
struct FakeRunner : QueueStoreRunner {
    DownloadQueueStore *store = nullptr;
    QUuid id;
    bool stuck = false;
    std::chrono::milliseconds endsAfter{0};
    int pauses = 0;
    void requestPause() override
    {
        ++pauses;
        // Even a delay of 0 goes through the event loop, so runnerEnded is not called from inside
        // requestPause. The lambda copies the store pointer and the id because the runner may be
        // gone when the timer fires; the store as context object cancels the call if it is
        // destroyed first. Two requests schedule two calls.
        if (!stuck)
            QTimer::singleShot(endsAfter, store, [s = store, i = id] { s->runnerEnded(i); });
    }
};

inline std::shared_ptr<FakeRunner> attachRunner(DownloadQueueStore &store, const QUuid &id, bool stuck = false)
{
    auto runner = std::make_shared<FakeRunner>();
    runner->store = &store;
    runner->id = id;
    runner->stuck = stuck;
    store.attachRunner(id, runner);
    return runner;
}

struct FakeHubs : QueueStoreHubs {
    QHash<QString, QHash<QString, QueueStoreHubUser>> users; // hub -> nickname -> user
    QSet<QString> active;
    QSet<QString> favorites;
    bool isFavorite(const QString &hub) const override { return favorites.contains(hub); }
    std::optional<bool> isConnected(const QString &hub) const override
    {
        // Being a key in `users` makes a hub connected, even with no user under it. An unknown hub
        // gives nullopt, never false.
        return users.contains(hub) ? std::optional<bool>(true) : std::nullopt;
    }
    std::optional<QueueStoreHubUser> listedUser(const QString &hub, const QString &nick) const override
    {
        const auto u = users.value(hub).constFind(nick);
        return u == users.value(hub).constEnd() ? std::nullopt : std::optional<QueueStoreHubUser>(*u);
    }
    QStringList connectedHubs() const override { return users.keys(); }
    bool hasStore(const QString &hub) const override { return users.contains(hub); }
    bool isActiveMode(const QString &hub) const override { return active.contains(hub); }
    std::optional<QueueStoreHubPeople> nmdcPeople(const QString &) const override { return std::nullopt; }
};

// A job for a file under `folder`; `n` makes its name and content unique.
inline SingleDownloadJob job(const QString &folder, qint64 n, qint64 size = 1000, const QString &nick = QStringLiteral("alice"))
{
    SingleDownloadJob j;
    j.id = QUuid::createUuid();
    j.selection.source = RemoteFileListSource{QUuid::createUuid(), storefixtures::hub, nick};
    j.selection.remoteName = QStringLiteral("file-%1.bin").arg(n);
    j.selection.remotePath = QStringLiteral("Share/") + j.selection.remoteName;
    j.selection.size = size;
    // The same `n` gives the same root under a new random id, so two calls make two jobs for one
    // content. The result is dereferenced unchecked, so the root has to be a valid one.
    j.selection.tth = *TigerTreeRoot::validating(queuefixtures::root(quint64(n) + 1));
    j.destination = SingleDownloadDestination{folder, j.selection.remoteName};
    j.state = SingleDownloadState::authorized();
    return j;
}

inline std::vector<std::pair<QString, SingleDownloadJob>> folderJobs(const QString &folder, qint64 count, qint64 first = 0)
{
    std::vector<std::pair<QString, SingleDownloadJob>> jobs;
    jobs.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i) {
        // Folders hold 500 files each: a count of 1200 fills d0 and d1 and puts 200 files in d2.
        // `first` shifts the file numbers but not the folders, so a second call with first = 1200
        // begins again in d0, at file-1200.bin.
        auto j = job(folder + QStringLiteral("/d%1").arg(i / 500), first + i);
        jobs.emplace_back(QStringLiteral("d%1/").arg(i / 500) + j.selection.remoteName, std::move(j));
    }
    return jobs;
}

// Runs the event loop until `done` holds or five seconds have passed.
template <typename F>
bool until(F done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, so a condition met by the last events still counts after the deadline.
    // `done` therefore runs at least twice on success and should have no side effects.
    return done();
}

// A temporary queue folder and settings, and stores built on them.
struct Rig {
    // Declared before `defaults`, whose path lies inside it, so it is built first and destroyed
    // last.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
    std::shared_ptr<FakeHubs> hubs = std::make_shared<FakeHubs>();

    Rig() : defaults(std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings")))) {}
    QString queueFolder() const { return dir.filePath(QStringLiteral("SingleDownload")); }
    QString downloads() const { return dir.filePath(QStringLiteral("Downloads")); }

    // Each call names the same folder, pool, hubs and settings, so a store made after another has
    // stopped finds what that one left, as after a restart.
    DownloadQueueStore::Options options(bool watch = true) const
    {
        DownloadQueueStore::Options o;
        o.hubs = hubs;
        o.journal = DownloadQueueJournal(queueFolder());
        o.pool = pool;
        o.defaults = defaults.get();
        o.projectsWhileHidden = watch;
        return o;
    }
    std::unique_ptr<DownloadQueueStore> make(DownloadQueueStore::Options o) const
    {
        return std::make_unique<DownloadQueueStore>(std::move(o));
    }
    std::unique_ptr<DownloadQueueStore> make() const { return make(options()); }
    // Rows stored in the queue database now.
    std::vector<DownloadQueueJournal::Entry> saved() const
    {
        return storefixtures::rows(DownloadQueueJournal(queueFolder()).databasePath());
    }
};

inline void stop(DownloadQueueStore &store)
{
    // The closure is a temporary that lives to the end of this statement, so its reference to
    // `store` stays valid during the wait.
    syncwait::wait([&]() -> QCoro::Task<int> {
        co_await store.stop();
        co_return 0;
    }());
}

inline void settle(DownloadQueueStore &store)
{
    syncwait::wait([&]() -> QCoro::Task<int> {
        co_await store.projectionSettled();
        co_return 0;
    }());
}

// A prepared batch put in the queue the way a confirmed folder goes in, waited for to the end.
inline DownloadQueueStore::FolderAddResult addAll(DownloadQueueStore &store, DownloadQueueStore::PreparedBatch batch,
                                                  std::optional<QueuePriority> priority = std::nullopt)
{
    return syncwait::wait(store.addInBackground(std::move(batch), priority, false, DownloadQueueStore::sliceSize));
}

} // namespace opsfixtures
