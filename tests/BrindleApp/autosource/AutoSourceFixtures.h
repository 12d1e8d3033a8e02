/*
 * Replaces the network side of the alternate-source search, so that its rounds and list matching
 * run on the test's event loop. A search takes the connected hubs, opens a document in a hub's
 * workspace, queues its request there and closes the document when done; the fakes note those
 * steps for the test to check. List fetches go through the hub collection, which notes the person
 * and then returns a list or waits to be stopped. Answers and switches are plain fields, to be set
 * before the step that reads them.
 */
#pragma once
// Hubs of the test's own for the alternate-source search: each answers a queued search with the
// answers the test gave it, and lists come from a function the test sets. The lines written to
// the "AlternateSources" log are collected.
#include "BrindleApp/autosource/AlternateSourceSearch.h"
#include "BrindleApp/scheduler/SchedulerFixtures.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace autosource {

using namespace std::chrono_literals;

struct FakeHub : AlternateSourceHub {
    QString at;
    QString own = QStringLiteral("me");
    QUuid connection = QUuid::createUuid();
    bool connected = true;
    bool takes = true;
    std::vector<HubSearchResult> answers;
    HubSearchWorkspace workspace;
    std::vector<HubSearchRequest> queued;
    int closed = 0;

    explicit FakeHub(QString address) : at(std::move(address)) {}
    bool isConnected() const override { return connected; }
    std::optional<QString> address() const override { return at; }
    QString ownNickname() const override { return own; }
    QUuid connectionID() const override { return connection; }
    Result<std::shared_ptr<HubSearchDocument>, HubSearchWorkspace::Failure> openSearch(const HubSearchDraft &d) override
    {
        return workspace.create(d);
    }
    bool queueSearch(const HubSearchRequest &request, const QUuid &id) override
    {
        // A refusal leaves no trace in queued, and the document stays open until the caller closes
        // it.
        if (!takes)
            return false;
        queued.push_back(request);
        HubSearchDocument *doc = workspace.document(id);
        doc->queue(request, HubFavorite{at}, connection, QDateTime::currentDateTime());
        // The hub answers on a later turn, all at once, and the search is complete.
        QTimer::singleShot(1, doc, [doc, request, this] {
            HubSearchSnapshot s;
            s.request = request;
            s.phase = HubSearchSnapshot::Phase::complete;
            s.results = answers;
            doc->accept(s, HubFavorite{at}, connection);
        });
        return true;
    }
    void closeSearch(const QUuid &id) override
    {
        ++closed;
        workspace.close(id);
    }
};

struct FakeHubs : AlternateSourceHubs {
    std::vector<std::shared_ptr<FakeHub>> hubs;
    int reserves = 0;
    std::vector<RemoteFileListSource> fetched;
    // The list to hand back; a fetch without one waits until it is stopped.
    std::function<std::optional<Result<DCFileList, FileListFailure>>(const RemoteFileListSource &)> answer;

    std::vector<std::shared_ptr<AlternateSourceHub>> connectedStores() override
    {
        std::vector<std::shared_ptr<AlternateSourceHub>> out;
        for (const auto &h : hubs)
            if (h->connected)
                out.push_back(h);
        return out;
    }
    QCoro::Task<> exploreReserve(QDateTime) override
    {
        ++reserves;
        co_return;
    }
    QCoro::Task<Result<DCFileList, FileListFailure>> fetchList(RemoteFileListSource source, std::stop_token stop) override
    {
        // Noted before the wait, so fetches that end cancelled are counted too.
        fetched.push_back(source);
        // Asked once for each fetch. Replacing the function later doesn't release a fetch that is
        // already waiting.
        auto given = answer ? answer(source) : std::nullopt;
        // Looks at the stop token every 2 ms, so a cancelled or timed-out fetch ends soon after
        // the request to stop.
        while (!given && !stop.stop_requested())
            co_await QCoro::sleepFor(2ms);
        if (given)
            co_return *given;
        co_return Result<DCFileList, FileListFailure>::failure(FileListFailure::cancelled());
    }
};

// Every line of the "AlternateSources" log while it lives.
struct LogLines {
    // A message handler is a plain function and can't capture, so it finds the collecting list
    // through this pointer. One collector may live at a time.
    static inline QStringList *lines = nullptr;
    static inline QtMessageHandler previous = nullptr;
    QStringList kept;
    LogLines()
    {
        lines = &kept;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (lines && QByteArray(context.category ? context.category : "").endsWith(".AlternateSources"))
                lines->append(text);
            else if (previous)
                previous(type, context, text);
        });
    }
    ~LogLines()
    {
        // The old handler goes back first, so no message reaches the collector once its list is
        // gone.
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
    qsizetype starting(const QString &prefix) const
    {
        return std::count_if(kept.begin(), kept.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }
};

// Short waits for answers, but a minute for the loop, the retries and the fetch limit. None of
// those three then runs out during a test that doesn't shorten it: a deferred request stays
// pending for inspection.
inline AlternateSourceSearch::Policy quick()
{
    AlternateSourceSearch::Policy p;
    p.interval = 60'000ms;
    p.collect = 300ms;
    p.patience = 300ms;
    p.listRetry = 60'000ms;
    p.listTimeout = 60'000ms;
    return p;
}

// Each call makes a new connection id, so two calls for the same nick and hub agree just in
// address and nick.
inline RemoteFileListSource person(const QString &nick, char hubName = 'A')
{
    return RemoteFileListSource{QUuid::createUuid(), schedfixtures::hub(hubName), nick};
}

} // namespace autosource
