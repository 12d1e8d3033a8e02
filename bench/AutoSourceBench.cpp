// Automatic sourcing on large inputs, run once by hand:
//   AutoSourceBench <folder>
// 1. The rules applied to an opened list of 400,000 nodes (20,000 folders of 19 files), five rules
//    of every scope, one of them queueing 2,000 files through the real front end and queue store:
//    the whole application, the walk alone, and the worst main-thread stall (the longest gap
//    between ticks of a 1 ms timer). Target: no stall over 50 ms.
// 2. One alternate-source round over a 100,000-entry queue in which only the last file in queue
//    order may be searched, so that the choice scans the whole queue; one hub answers at once.
//    The round's time includes one 200 ms poll for the answers.
#include "BrindleApp/autosource/ADLRulesStore.h"
#include "BrindleApp/autosource/AlternateSourceSearch.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "QueueCore/DCFileListReader.h"
#include "bench/StallMeter.h"
#include "tests/support/SyncWait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTimer>

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Holds only the maximum it is given: it opens no sessions, drops the same-person test and
// finishes closing at once.
struct Pool : QueueStoreSessionPool {
    int n = 8;
    int maximum() const override { return n; }
    void setMaximum(int m) override { n = m; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)>) override {}
    QCoro::Task<> closeAll() override { co_return; }
};

// Turns the event loop until the store has no writer, projection or restore under way. There is no
// time limit, so it returns only once all three are over. Calling it between steps keeps leftover
// work of one step out of the next one's timing.
void settle(DownloadQueueStore &store)
{
    while (store.hasWriter() || store.isProjecting() || store.restoring())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A distinct, valid Tiger root for a number.
QString root(quint64 n)
{
    // SHA-256 gives 32 bytes; the first 24 are the 192 bits of a Tiger digest. The same number
    // gives the same root on every run, so the inputs are repeatable.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256).left(24);
    return *TigerBase32::encode(digest);
}

// Writes the list as XML and has the real reader decode it, so the rules walk what an opened list
// would give them. 20,000 folders and 20,000 x 19 = 380,000 files make the 400,000 nodes. A list
// that fails to decode ends the program, as there would be nothing to measure.
DCFileList bigList()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<FileListing Version=\"1\" Base=\"/\">";
    // A file element takes about 92 bytes, some 35 MB for all of them, so the text grows without
    // being moved.
    xml.reserve(40'000'000);
    qint64 n = 0;
    for (int d = 0; d < 20'000; ++d) {
        // Every hundredth folder is a "Live Concerts" one: 200 folders holding 3,800 files. `n`
        // runs on across folders, and every 97th file is marked "Remastered", 3,918 in all.
        xml += "<Directory Name=\"" + (d % 100 == 0 ? QByteArray("Live Concerts ") : QByteArray("Folder ")) + QByteArray::number(d) + "\">";
        for (int f = 0; f < 19; ++f, ++n) // names unique across the list, so that every queued file has its own place
            xml += "<File Name=\"Track " + QByteArray::number(n) + (n % 97 == 0 ? " Remastered" : "") + ".flac\" Size=\""
                   + QByteArray::number(1000 + n) + "\" TTH=\"" + root(quint64(n)).toLatin1() + "\"/>";
        xml += "</Directory>";
    }
    xml += "</FileListing>";
    auto list = DCFileListReader::decode(xml, DCFileListLimits::standard());
    if (!list) {
        std::fprintf(stderr, "the list does not decode\n");
        std::exit(1);
    }
    return std::move(list).value();
}

// A hub without a network: it is always connected and gives the same prepared `answer` to every
// search. The searches live in its own workspace, which opens, finds and closes them by id.
struct OneHub : AlternateSourceHub {
    HubSearchWorkspace workspace;
    HubSearchResult answer;
    QUuid connection = QUuid::createUuid();
    bool isConnected() const override { return true; }
    std::optional<QString> address() const override { return QStringLiteral("adc://127.0.0.1:1511"); }
    QString ownNickname() const override { return QStringLiteral("me"); }
    QUuid connectionID() const override { return connection; }
    Result<std::shared_ptr<HubSearchDocument>, HubSearchWorkspace::Failure> openSearch(const HubSearchDraft &d) override
    {
        return workspace.create(d);
    }
    bool queueSearch(const HubSearchRequest &request, const QUuid &id) override
    {
        // `id` must name a search the workspace still holds, since the document is used straight
        // away.
        HubSearchDocument *doc = workspace.document(id);
        doc->queue(request, HubFavorite{*address()}, connection, QDateTime::currentDateTime());
        // The answer comes from the event loop, after this call has returned true, and not from
        // inside it. With `doc` as the timer's context, the answer is dropped if the document is
        // destroyed first. The lambda also reads `answer` through `this`, so the hub must outlive
        // the pending timer.
        QTimer::singleShot(0, doc, [doc, request, this] {
            HubSearchSnapshot s;
            s.request = request;
            // One snapshot both delivers the result and completes the search.
            s.phase = HubSearchSnapshot::Phase::complete;
            s.results = std::vector<HubSearchResult>{answer};
            doc->accept(s, HubFavorite{*address()}, connection);
        });
        return true;
    }
    void closeSearch(const QUuid &id) override { workspace.close(id); }
};

// Offers the one hub, has no reserve to explore and fails every list fetch, which leaves the
// search answer as the only thing a round can get from here.
struct Hubs : AlternateSourceHubs {
    std::shared_ptr<OneHub> hub = std::make_shared<OneHub>();
    std::vector<std::shared_ptr<AlternateSourceHub>> connectedStores() override { return {hub}; }
    QCoro::Task<> exploreReserve(QDateTime) override { co_return; }
    QCoro::Task<Result<DCFileList, FileListFailure>> fetchList(RemoteFileListSource, std::stop_token) override
    {
        co_return Result<DCFileList, FileListFailure>::failure(HubFileListError::Kind::noOffer);
    }
};

// Makes the queue entry for number `n`, which alone sets its name, size, root, nickname and
// folder; the ids are fresh on each call.
SingleDownloadJob job(const QString &folder, qint64 n)
{
    SingleDownloadJob j;
    j.id = QUuid::createUuid();
    j.selection.source = RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:1511"),
                                              QStringLiteral("peer%1").arg(n % 500)};
    j.selection.remoteName = QStringLiteral("file-%1.bin").arg(n);
    j.selection.remotePath = QStringLiteral("Share/") + j.selection.remoteName;
    j.selection.size = 1000 + n;
    // The list uses numbers 0 to 379,999 for its roots. The offset keeps these entries clear of
    // them, so no queued job shares a root with a file from the first part.
    j.selection.tth = *TigerTreeRoot::validating(root(quint64(n) + 10'000'000));
    // A thousand files to a folder: 100,000 entries spread over d0 to d99.
    j.destination = SingleDownloadDestination{folder + QStringLiteral("/dl/d%1").arg(n / 1000), j.selection.remoteName};
    j.state = SingleDownloadState::authorized();
    return j;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before anything below turns the event loop or starts a timer.
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: AutoSourceBench <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder + QStringLiteral("/Downloads"));
    // Declared ahead of the store, front end and rules that are given it, so it is destroyed after
    // them.
    UserDefaults defaults(folder + QStringLiteral("/settings"));
    DownloadQueueStore::Options o;
    o.journal = DownloadQueueJournal(folder + QStringLiteral("/SingleDownload"));
    o.pool = std::make_shared<Pool>();
    o.defaults = &defaults;
    o.resumesAtLaunch = false;
    o.connected = [](const RemoteFileListSource &) { return true; };
    o.reachable = [](const DownloadSource &) { return false; };
    o.shownShare = [](const DownloadSource &) { return std::nullopt; };
    DownloadQueueStore store(o);
    // Let the store finish restoring before its root is set and anything is built on it.
    settle(store);
    store.setDownloadRoot(folder + QStringLiteral("/Downloads"));
    DownloadQueueScheduler scheduler(&store, DownloadQueueScheduler::Options{});
    SingleDownloadStore front(&store, [](const RemoteFileListSource &) { return std::nullopt; }, &defaults, nullptr);

    // --- 1. the rules over an opened list
    auto began = Clock::now();
    const DCFileList list = bigList();
    std::printf("list: %lld nodes (made in %.1f s)\n", qlonglong(list.nodeCount()),
                std::chrono::duration<double>(Clock::now() - began).count());
    ADLRulesStore rules(defaults);
    rules.queueThrough(front);
    rules.setOn(true);
    const auto add = [&](const char *pattern, ADLRule::Scope scope, bool queues) {
        ADLRule r;
        r.pattern = QString::fromLatin1(pattern);
        r.scope = scope;
        r.queues = queues;
        rules.add(r);
    };
    // "nothing here" and "no such words" occur in no name the list contains, so they cost a walk
    // and find nothing. "concerts live" has the words of "Live Concerts" in the other order and is
    // the only rule that queues. "folder 19999/" aims at the last folder, at the far end of the
    // walk.
    add("nothing here", ADLRule::Scope::fileName, false);
    add("concerts live", ADLRule::Scope::folderName, true);
    add("folder 19999/", ADLRule::Scope::fullPath, false);
    add("no such words", ADLRule::Scope::fullPath, false);
    add("remastered", ADLRule::Scope::fileName, false);
    began = Clock::now();
    // Matching alone, queueing nothing, to set against the time of the full run below.
    const auto walked = ADLRules::matches(list, rules.rules(), ADLRules::storeLimit);
    std::printf("walk alone: %.1f ms, %zu matches\n", std::chrono::duration<double, std::milli>(Clock::now() - began).count(),
                walked.size());
    StallMeter stall;
    stall.start();
    began = Clock::now();
    const ADLRun run = syncwait::wait(rules.run(list, QStringLiteral("peer.xml.bz2"),
                                      RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:1511"),
                                                           QStringLiteral("peer")}));
    const double runMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    // Stopped before printing and settling, so neither counts as a stall.
    stall.timer.stop();
    std::printf("rules applied: %.1f ms, %zu matches, %lld queued, %lld refused, worst main-thread stall %.1f ms "
                "(%.1f ms of CPU)\n",
                runMs, run.matches.size(), qlonglong(run.queued), qlonglong(run.refused), stall.worstMs(), stall.worstCpuMs());
    // What the rules queued must be finished with before the second part starts its clock.
    settle(store);

    // --- 2. one round over a 100,000-entry queue
    const qint64 entries = 100'000;
    began = Clock::now();
    // Five batches of 20,000, each waited for before the next is built, so the prepared jobs never
    // exist all at once.
    for (qint64 first = 0; first < entries; first += 20'000) {
        DownloadQueueStore::PreparedBatch batch;
        for (qint64 n = first; n < std::min(entries, first + 20'000); ++n) {
            auto j = job(folder, n);
            batch.jobs.emplace_back(j.selection.remoteName, std::move(j));
        }
        syncwait::wait(store.addInBackground(std::move(batch), std::nullopt, false, DownloadQueueStore::sliceSize));
    }
    QSet<QUuid> held;
    const auto &sequence = store.queue().sequence();
    // Holds everything but the last entry, including what the first part queued. Comparing `i + 1`
    // also copes with an empty sequence, where `size() - 1` would wrap round.
    for (size_t i = 0; i + 1 < sequence.size(); ++i)
        held.insert(sequence[i]);
    store.pause(held);
    // Finish the work of the pause here, or it would run inside the measured round.
    settle(store);
    std::printf("queue: %lld entries, all but one held (made in %.1f s)\n", qlonglong(store.queue().count()),
                std::chrono::duration<double>(Clock::now() - began).count());
    const auto target = store.queue().entry(sequence.back());
    auto hubs = std::make_shared<Hubs>();
    // The answer has the size and root of the one file left searchable, under another nickname and
    // path, so it can stand as a further source for it.
    hubs->hub->answer.id = QStringLiteral("a");
    hubs->hub->answer.nick = QStringLiteral("other");
    hubs->hub->answer.path = QStringLiteral("Share\\found.bin");
    hubs->hub->answer.size = target->job.selection.size;
    hubs->hub->answer.tth = target->job.selection.tth.base32();
    AlternateSourceSearch::Policy policy;
    // One hour, far longer than the run; the round measured is the one called directly below.
    policy.interval = 3'600'000ms;
    AlternateSourceSearch search(store, scheduler, hubs, defaults, policy);
    search.setOn(true);
    stall.start();
    began = Clock::now();
    const auto outcome = syncwait::wait(search.round());
    const double roundMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    stall.timer.stop();
    // A round without an outcome prints "nothing" and zeros, and the exit status is still 0, so
    // the line itself must be read. The text from `qPrintable` lives in a temporary that lasts
    // until the call ends.
    std::printf("round: %.1f ms, searched %s, found %lld, added %lld, worst main-thread stall %.1f ms (%.1f ms of CPU)\n",
                roundMs, outcome ? qPrintable(outcome->file) : "nothing", outcome ? qlonglong(outcome->found) : 0LL,
                outcome ? qlonglong(outcome->added) : 0LL, stall.worstMs(), stall.worstCpuMs());
    return 0;
}
