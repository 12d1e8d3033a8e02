// Loading into the file-list pane's store: automatic retries on a fake clock, their waiting
// texts, failures that end a load, cancelling, and stale loads that must change nothing.
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include "AppLocalization/L10n.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace {
using namespace std::chrono_literals;
using ListResult = SavedFileListStore::ListResult;

// Drives the store with scripted loads and a fake clock, so a retry schedule of many minutes is
// checked in milliseconds. A test builds its Clock first, hands clock.wait() to the store and only
// then sets clock.store, because each wait reads the store's waiting text back. beginLoad() runs
// the load up to its first suspension; everything after that needs the event loop, which settle()
// or a short QCoro::waitFor turns. What the store shows is checked after that, since results,
// retries and progress arrive through the loop.
const QByteArray goodList =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/\" Generator=\"test\"><Directory Name=\"Music\">"
    "<File Name=\"a.mp3\" Size=\"10\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Directory>"
    "<File Name=\"b.txt\" Size=\"3\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></FileListing>";

DCFileList sample() { return DCFileListReader::decode(goodList, DCFileListLimits::standard()).value(); }

// Each call makes a new id, so two sources from here share the hub address and nick but not the
// id.
RemoteFileListSource bob()
{
    return RemoteFileListSource{QUuid::createUuid(), QStringLiteral("dchub://127.0.0.1:4111"), QStringLiteral("bob")};
}

// A fake clock: every wait is recorded with the waiting text shown during it, and passes at
// once unless the test holds it.
struct Clock {
    // Grows in step with texts: entry i of both describes the same wait.
    std::vector<std::chrono::seconds> waits;
    std::vector<QString> texts;
    // While true, a wait ends only when its stop token is triggered, which lets a test look at the
    // store in the middle of a wait.
    bool hold = false;
    // Must be set before the first wait begins, since the wait dereferences it. It cannot be set
    // earlier than the store's construction, which already needs wait().
    SavedFileListStore *store = nullptr;

    SavedFileListStore::RetryWait wait()
    {
        // The coroutine reaches the clock through the captured this, so the clock has to outlive
        // the store's waits; the tests declare it before the store for that reason.
        return [this](std::chrono::seconds d, std::stop_token stop) -> QCoro::Task<bool> {
            waits.push_back(d);
            // Read before the first suspension, so it is the text belonging to this very wait. A
            // missing reason is kept as an empty string, or the two vectors would no longer line
            // up.
            texts.push_back(store->waitingReason().value_or(QString()));
            while (hold && !stop.stop_requested())
                co_await QCoro::sleepFor(1ms);
            // Even a wait that is not held goes once through the event loop, so the store never
            // sees it finish inside the call that started it.
            co_await QCoro::sleepFor(0ms);
            // True means the time has passed and the next attempt may start; false means the wait
            // was stopped.
            co_return !stop.stop_requested();
        };
    }
};

// A load that answers from a script, one failure or success per attempt.
SavedFileListStore::LoadOperation scripted(std::shared_ptr<std::deque<std::optional<FileListFailure>>> replies,
                                           int *calls)
{
    // The stop token is ignored on purpose of the script: a cancelled or superseded load still
    // delivers its answer, and the store has to drop it. The queue is shared, so successive
    // attempts take successive entries.
    return [replies, calls](std::stop_token, FileListProgress::Report) -> QCoro::Task<ListResult> {
        // Counted before the suspension, so an attempt counts even if its answer is later dropped.
        ++*calls;
        co_await QCoro::sleepFor(0ms);
        std::optional<FileListFailure> next;
        // An exhausted script leaves next empty, which means success. A script of one failure
        // therefore fails once and would succeed on a second attempt.
        if (!replies->empty()) {
            next = replies->front();
            replies->pop_front();
        }
        ListResult result = next ? ListResult::failure(*next) : ListResult(sample());
        co_return result;
    };
}

void settle(SavedFileListStore &store)
{
    // Gives up after 400 turns of 2 ms, about 0.8 s, without failing the test, so callers must
    // check the outcome themselves.
    for (int i = 0; i < 400 && store.isLoading(); ++i)
        QCoro::waitFor(QCoro::sleepFor(2ms));
}

TEST(SavedFileListStore, RetryReasonsAndTheirTexts)
{
    const QString unavailable = L10n::tr(ru("Пользователь пока недоступен. Повторим автоматически."));
    // No text means the failure is final. A hub rejection is judged by its message: "No such user
    // on this hub" is retried, "Banned" is not.
    struct Case {
        FileListFailure failure;
        std::optional<QString> text;
    } cases[] = {
        {PeerFileListError::Kind::noSlots, L10n::tr(ru("Ждём свободного слота. Повторим автоматически."))},
        {PeerFileListError::queued(3), L10n::tr(ru("Очередь у пользователя: #{0}. Повторим автоматически.", QStringLiteral("3")))},
        {HubError::rejected(QStringLiteral("No such user on this hub")),
         L10n::tr(ru("Пользователь сейчас отсутствует на хабе. Повторим автоматически."))},
        {HubError::rejected(QStringLiteral("Banned")), std::nullopt},
        {HubFileListError::Kind::sourceDisconnected, L10n::tr(ru("Ждём подключения к хабу. Продолжим автоматически."))},
        {HubFileListError::Kind::busy, unavailable},
        {HubFileListError::Kind::noOffer, unavailable},
        {HubFileListError::Kind::invalidOffer, std::nullopt},
        {HubFileListError::refused(QStringLiteral("x")), std::nullopt},
        {PeerFileListError::Kind::busy, unavailable},
        {PeerFileListError::Kind::connectionFailed, unavailable},
        {PeerFileListError::Kind::truncated, unavailable},
        {PeerFileListError::Kind::timeout, unavailable},
        {PeerFileListError::Kind::listTooLarge, std::nullopt},
        {PeerFileListError::Kind::cancelled, std::nullopt},
        {DCFileListError::decompression(QStringLiteral("x")), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SavedFileListStore::retryReason(c.failure), c.text) << c.failure.errorDescription().toStdString();
    // The expected texts above come from the same translation call, so a placeholder left unfilled
    // would match on both sides. This looks for the number itself.
    EXPECT_TRUE(SavedFileListStore::retryReason(PeerFileListError::queued(3))->contains(QStringLiteral("3")));
}

TEST(SavedFileListStore, BusyPeerIsRetriedAfterGrowingWaits)
{
    Clock clock;
    SavedFileListStore store(clock.wait());
    clock.store = &store;
    auto replies = std::make_shared<std::deque<std::optional<FileListFailure>>>();
    replies->push_back(FileListFailure(PeerFileListError::queued(3)));
    // With the queued reply this makes seven failures; the eighth attempt finds the script empty
    // and succeeds.
    for (int i = 0; i < 6; ++i)
        replies->push_back(FileListFailure(PeerFileListError::Kind::busy));
    int calls = 0;
    int opened = 0;
    store.onOpened = [&](const DCFileList &, const QString &name, const auto &source) {
        ++opened;
        EXPECT_EQ(name, QStringLiteral("bob"));
        EXPECT_TRUE(source);
    };
    store.beginLoad(QStringLiteral("bob"), bob(), scripted(replies, &calls));
    // With no list on show, the name of the one being loaded appears at once.
    EXPECT_EQ(store.fileName(), QStringLiteral("bob"));
    // The revision is 2 as soon as beginLoad() returns and 3 after the end, so the seven retries
    // in between add nothing to it.
    EXPECT_EQ(store.loadRevision(), 2);
    settle(store);

    using s = std::chrono::seconds;
    // The n-th wait is n minutes, capped at five: the fifth gives 300 s, and the sixth stays at
    // 300 instead of 360.
    EXPECT_EQ(clock.waits, (std::vector<s>{s(60), s(120), s(180), s(240), s(300), s(300), s(300)}));
    ASSERT_EQ(clock.texts.size(), 7u);
    // The waiting text follows the latest failure: the queue place during the first wait, the busy
    // text from the second on.
    EXPECT_EQ(clock.texts[0], *SavedFileListStore::retryReason(PeerFileListError::queued(3)));
    EXPECT_EQ(clock.texts[1], *SavedFileListStore::retryReason(PeerFileListError::Kind::busy));
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.waitingReason());
    EXPECT_FALSE(store.error());
    EXPECT_EQ(store.loadRevision(), 3);
    ASSERT_TRUE(store.document());
    // Only the top level counts: Music and b.txt. a.mp3 lies inside Music.
    EXPECT_EQ(store.visibleIDs().size(), 2);
}

TEST(SavedFileListStore, FailuresWithoutReasonOrSourceEndTheLoad)
{
    // Busy is normally retried, but not without a source. The two cancelled kinds end the load
    // without showing an error.
    struct Case {
        FileListFailure failure;
        bool withSource;
        bool errorShown;
    } cases[] = {
        {HubError::rejected(QStringLiteral("Banned")), true, true},
        {PeerFileListError::Kind::busy, false, true},
        {PeerFileListError::Kind::cancelled, true, false},
        {DCFileListError::cancelled(), true, false},
    };
    for (const Case &c : cases) {
        Clock clock;
        SavedFileListStore store(clock.wait());
        clock.store = &store;
        auto replies = std::make_shared<std::deque<std::optional<FileListFailure>>>();
        // One failure only: an unwanted retry would succeed and be seen as a second call and a
        // document.
        replies->push_back(c.failure);
        int calls = 0;
        store.beginLoad(QStringLiteral("bob"), c.withSource ? std::optional(bob()) : std::nullopt,
                        scripted(replies, &calls));
        settle(store);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(clock.waits.empty());
        EXPECT_EQ(bool(store.error()), c.errorShown);
        if (c.errorShown) {
            EXPECT_EQ(*store.error(), c.failure.errorDescription());
        }
        EXPECT_FALSE(store.document());
    }
}

TEST(SavedFileListStore, CancellingDuringAWaitStopsRetrying)
{
    Clock clock;
    clock.hold = true;
    SavedFileListStore store(clock.wait());
    clock.store = &store;
    auto replies = std::make_shared<std::deque<std::optional<FileListFailure>>>();
    replies->push_back(FileListFailure(HubFileListError::Kind::noOffer));
    int calls = 0;
    store.beginLoad(QStringLiteral("bob"), bob(), scripted(replies, &calls));
    // Turns the loop until the first attempt has failed and its wait has begun, for at most about
    // 0.4 s.
    for (int i = 0; i < 200 && clock.waits.empty(); ++i)
        QCoro::waitFor(QCoro::sleepFor(2ms));
    ASSERT_EQ(clock.waits.size(), 1u);
    EXPECT_TRUE(store.waitingReason());
    store.cancelReading();
    // No event loop turn lies between the cancel and these checks, so cancelling must clear the
    // state at once.
    EXPECT_FALSE(store.waitingReason());
    EXPECT_FALSE(store.isLoading());
    // Time for the held wait to notice the stop and return false. If the store tried again
    // regardless, the empty script would succeed and calls would become 2.
    QCoro::waitFor(QCoro::sleepFor(20ms));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(store.error());
    EXPECT_FALSE(store.document());
}

TEST(SavedFileListStore, ShownListStaysWhileANewLoadRunsOrFails)
{
    Clock clock;
    SavedFileListStore store(clock.wait());
    clock.store = &store;
    store.open(sample(), QStringLiteral("Мои файлы"), std::nullopt);
    settle(store);
    ASSERT_TRUE(store.document());
    EXPECT_EQ(store.fileName(), QStringLiteral("Мои файлы"));
    // Identifies the list on show; it must be the same after both loads.
    const QUuid shown = store.generation();

    // A first load superseded by a second never applies anything.
    auto first = std::make_shared<std::deque<std::optional<FileListFailure>>>();
    int firstCalls = 0;
    // Its script is empty, so this load would succeed and put bob's list on show if its answer
    // were applied. It is still suspended when the second one begins.
    store.beginLoad(QStringLiteral("bob"), bob(), scripted(first, &firstCalls));
    auto second = std::make_shared<std::deque<std::optional<FileListFailure>>>();
    // A failure that is not retried, so the second load ends after one attempt.
    second->push_back(FileListFailure(HubFileListError::Kind::invalidOffer));
    int secondCalls = 0;
    store.beginLoad(QStringLiteral("bob"), bob(), scripted(second, &secondCalls));
    EXPECT_EQ(store.fileName(), QStringLiteral("Мои файлы"));
    settle(store);
    // settle() stops when the current load ends; the extra turns let a late answer of the first
    // one arrive too.
    QCoro::waitFor(QCoro::sleepFor(10ms));
    EXPECT_EQ(store.generation(), shown);
    EXPECT_EQ(store.fileName(), QStringLiteral("Мои файлы"));
    EXPECT_FALSE(store.remoteSource());
    EXPECT_EQ(store.error(), HubFileListError(HubFileListError::Kind::invalidOffer).errorDescription());
}

TEST(SavedFileListStore, DamagedSavedFileEndsWithTheReadersText)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("x.xml.bz2"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Starts like a bzip2 header but holds no valid block, so it is the decompression that fails.
    f.write("BZh9 not really");
    f.close();
    Clock clock;
    SavedFileListStore store(clock.wait());
    clock.store = &store;
    // A source is given, yet no wait may follow: damaged data is not a reason to retry.
    store.open(path, bob());
    settle(store);
    EXPECT_TRUE(store.error());
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_FALSE(store.document());
}

TEST(SavedFileListStore, ProgressFromAnyThreadReachesOnlyTheCurrentLoad)
{
    Clock clock;
    SavedFileListStore store(clock.wait());
    clock.store = &store;
    // Each load reports from a thread of its own, then waits until the test lets it finish.
    struct Gate {
        bool open = false;
        std::optional<FileListProgress::Report> report;
    };
    auto reporting = [](std::shared_ptr<Gate> gate) {
        return [gate](std::stop_token stop, FileListProgress::Report report) -> QCoro::Task<ListResult> {
            // Stored before the first suspension, so the tests can use the report as soon as
            // beginLoad() returns.
            gate->report = report;
            while (!gate->open && !stop.stop_requested())
                co_await QCoro::sleepFor(1ms);
            ListResult done(sample());
            co_return done;
        };
    };
    auto fromThread = [](const FileListProgress::Report &report, FileListProgress::State state) {
        // The thread is joined, so the report call is over on return, but the store may take the
        // state over later; hence the polling in waitFor.
        std::thread([report, state] { report(state); }).join();
    };
    auto waitFor = [&store](const std::optional<FileListProgress::State> &want) {
        for (int i = 0; i < 500 && store.loadingProgress() != want; ++i)
            QCoro::waitFor(QCoro::sleepFor(2ms));
        return store.loadingProgress() == want;
    };

    auto first = std::make_shared<Gate>();
    store.beginLoad(QStringLiteral("bob"), bob(), reporting(first));
    EXPECT_FALSE(store.loadingProgress());
    ASSERT_TRUE(first->report);
    fromThread(*first->report, {4096, std::nullopt});
    EXPECT_TRUE(waitFor(FileListProgress::State{4096, std::nullopt}));
    fromThread(*first->report, {8192, 10000});
    EXPECT_TRUE(waitFor(FileListProgress::State{8192, 10000}));

    // A new load starts without progress; the old one's late reports change nothing.
    auto second = std::make_shared<Gate>();
    store.beginLoad(QStringLiteral("bob"), bob(), reporting(second));
    EXPECT_FALSE(store.loadingProgress());
    fromThread(*first->report, {9000, 10000});
    // There is no change to poll for when nothing should happen, so a fixed time is given for a
    // wrong update to show.
    QCoro::waitFor(QCoro::sleepFor(20ms));
    EXPECT_FALSE(store.loadingProgress());
    ASSERT_TRUE(second->report);
    fromThread(*second->report, {1, 2});
    EXPECT_TRUE(waitFor(FileListProgress::State{1, 2}));

    first->open = true;
    second->open = true;
    settle(store);
    EXPECT_TRUE(store.document());
    EXPECT_FALSE(store.loadingProgress());
    // After the end, nothing more is shown.
    fromThread(*second->report, {2, 2});
    QCoro::waitFor(QCoro::sleepFor(20ms));
    EXPECT_FALSE(store.loadingProgress());
}
}
