// The file-list service over a scripted transport: the retry order, what is kept where, the
// eight-fetch limit and stopping everything.
#include "BrindleApp/remotelists/HubFileListService.h"

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

namespace {
using namespace std::chrono_literals;

// The one folder and the one file, with the root above them, make the three nodes counted after a
// successful download.
const QByteArray goodList =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/\" Generator=\"test\"><Directory Name=\"Music\">"
    "<File Name=\"a.mp3\" Size=\"10\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Directory></FileListing>";
// Opens with the signature of a bzip2 stream and goes on with filler, so it looks compressed but
// cannot be unpacked.
const QByteArray corruptBZip2 = QByteArray("BZh91AY&SY") + QByteArray(40, '\x7f');
// Both elements stay open, so the text ends before the document is well formed.
const QByteArray notXML = "<FileListing><Directory>";

using Reply = Result<QByteArray, FileListFailure>;

// The lambdas in makeService hold this by reference, so a test can change it while the service
// runs. It must outlive the service, which is why each test declares it first.
struct Script {
    // A form without an entry here is answered with busy.
    std::map<PeerFileListRequest, Reply> replies;
    std::vector<PeerFileListRequest> asked;
    std::vector<QUuid> intents;
    bool connected = true;
    bool hold = false; // fetches wait until released
    // Fetches now inside the scripted transport; a download still queued for a free place is not
    // counted.
    int waiting = 0;
};

HubFileListService makeService(Script &script)
{
    HubFileListService::Transport t;
    t.requireConnection = [&script](const RemoteFileListSource &, HubBrowserStore *) -> Result<Unit, HubFileListError> {
        if (script.connected)
            return Unit{};
        return Result<Unit, HubFileListError>::failure(HubFileListError::Kind::sourceDisconnected);
    };
    t.fetch = [&script](RemoteFileListSource, HubBrowserStore *, QUuid intent, PeerFileListRequest request, bool,
                        FileListProgress::Report, std::stop_token stop) -> QCoro::Task<Reply> {
        script.asked.push_back(request);
        script.intents.push_back(intent);
        ++script.waiting;
        // Polls every millisecond, so clearing hold lets the fetch go on. The stop token is tested
        // too, because StopAllCancelsEveryRunningFetch never clears hold and its fetches could not
        // end otherwise.
        while (script.hold && !stop.stop_requested())
            co_await QCoro::sleepFor(1ms);
        --script.waiting;
        // Comes before the lookup, so a stopped fetch reports cancelled even when a reply is
        // scripted for its form.
        if (stop.stop_requested())
            co_return Reply::failure(PeerFileListError::Kind::cancelled);
        const auto it = script.replies.find(request);
        // Busy is a final failure for the service, so a request the test did not script ends the
        // download and still shows up in asked.
        Reply reply = it == script.replies.end() ? Reply::failure(PeerFileListError::Kind::busy) : it->second;
        co_return reply;
    };
    // Ignores the requested delay but still goes through the event loop, so pauses cost the tests
    // no real time.
    t.sleep = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_await QCoro::sleepFor(0ms); };
    return HubFileListService(std::move(t));
}

// QCoro::waitFor wants a default-constructible result; a list result has none.
Result<DCFileList, FileListFailure> await(QCoro::Task<Result<DCFileList, FileListFailure>> task)
{
    std::optional<Result<DCFileList, FileListFailure>> out;
    // The closure is a temporary that lives to the end of this statement. waitFor runs the
    // coroutine to its end within it, so the captured references stay valid.
    QCoro::waitFor([&]() -> QCoro::Task<void> { out.emplace(co_await std::move(task)); }());
    return std::move(*out);
}

RemoteFileListSource alice()
{
    // Each call gives a new connection id but the same hub and nick, so the lists of all downloads
    // in one test go by the name alice.xml.bz2.
    return RemoteFileListSource{QUuid::createUuid(), QStringLiteral("dchub://127.0.0.1:4111"), QStringLiteral("alice")};
}

// A missing file and an empty one both give empty bytes, so comparing with QByteArray() also
// serves as the check that nothing was stored.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(HubFileListService, UnreadableListsAreAskedForAgainInTheNextForm)
{
    using R = PeerFileListRequest;
    struct Case {
        const char *name;
        QByteArray automatic, plain, recursive;
        bool wait;
        std::vector<R> asked;
        bool succeeds;
        // A later unreadable reply replaces an earlier one: in the last case notXML comes first
        // and corruptBZip2 second, and corruptBZip2 is what remains.
        QByteArray damaged; // what lies in the damaged folder afterwards
    } cases[] = {
        {"compressed fine", goodList, {}, {}, true, {R::automatic}, true, {}},
        {"corrupt bzip2, plain fine", corruptBZip2, goodList, {}, true, {R::automatic, R::plainXML}, true, corruptBZip2},
        {"both unreadable, recursive fine", notXML, notXML, goodList, true,
         {R::automatic, R::plainXML, R::recursive}, true, notXML},
        {"automatic search stops after plain", notXML, corruptBZip2, goodList, false,
         {R::automatic, R::plainXML}, false, corruptBZip2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Script script;
        script.replies.emplace(R::automatic, Reply(c.automatic));
        // Empty bytes in the table mean that the form is not scripted, not that the peer sends an
        // empty list.
        if (!c.plain.isEmpty())
            script.replies.emplace(R::plainXML, Reply(c.plain));
        if (!c.recursive.isEmpty())
            script.replies.emplace(R::recursive, Reply(c.recursive));
        auto service = makeService(script);
        const auto result = await(service.download(alice(), nullptr, dir.path(), c.wait));
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(bool(result), c.succeeds) << (result ? QString() : result.error().errorDescription()).toStdString();
        EXPECT_TRUE(service.isIdle());
        // Every attempt has its own intent.
        EXPECT_EQ(QSet<QUuid>(script.intents.begin(), script.intents.end()).size(), qsizetype(script.intents.size()));
        const QString kept = QDir(dir.path()).filePath(QStringLiteral("alice.xml.bz2"));
        const QString aside = QDir(dir.path()).filePath(QStringLiteral("Повреждённые списки/alice.xml.bz2"));
        // The bytes are kept as they arrived: goodList is plain XML and is stored unchanged under
        // a name ending in .bz2. After a failure nothing may lie there.
        EXPECT_EQ(readAll(kept), c.succeeds ? goodList : QByteArray());
        EXPECT_EQ(readAll(aside), c.damaged);
        if (c.succeeds) {
            EXPECT_EQ(result->nodeCount(), 3);
        }
    }
}

TEST(HubFileListService, FailuresThatAnotherFormCannotMendAreFinal)
{
    const FileListFailure cases[] = {
        FileListFailure(PeerFileListError::queued(3)),
        PeerFileListError::Kind::busy,
        HubFileListError::Kind::noOffer,
        FileListFailure(HubFileListError::refused(QStringLiteral("no such user"))),
    };
    // The caller is willing to wait in each case, so a single request shows that the failure
    // itself ends the download, whatever the wait flag says.
    for (const FileListFailure &failure : cases) {
        QTemporaryDir dir;
        Script script;
        script.replies.emplace(PeerFileListRequest::automatic, Reply::failure(failure));
        auto service = makeService(script);
        const auto result = await(service.download(alice(), nullptr, dir.path(), true));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), failure);
        EXPECT_EQ(script.asked.size(), 1u);
    }
    // A list over the limits is never asked for again either.
    QTemporaryDir dir;
    Script script;
    QByteArray deep = "<FileListing Version=\"1\" Base=\"/\">";
    // None of the 200 nested folders is closed, so the text is also malformed. The expected
    // limitExceeded therefore depends on the depth being refused before the end of the input is
    // reached.
    for (int i = 0; i < 200; ++i)
        deep += "<Directory Name=\"d" + QByteArray::number(i) + "\">";
    script.replies.emplace(PeerFileListRequest::automatic, Reply(deep));
    auto service = makeService(script);
    const auto result = await(service.download(alice(), nullptr, dir.path(), true));
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().as<DCFileListError>());
    EXPECT_EQ(result.error().as<DCFileListError>()->kind(), DCFileListError::Kind::limitExceeded);
    EXPECT_EQ(script.asked.size(), 1u);
}

// Takes the task by value so that the coroutine frame owns it while it is suspended. The slot is
// held by reference, so the outcomes array is declared before the running tasks and outlives them.
QCoro::Task<void> collect(QCoro::Task<Result<DCFileList, FileListFailure>> task,
                          std::optional<Result<DCFileList, FileListFailure>> &out)
{
    out.emplace(co_await std::move(task));
}

// Gives up after 400 rounds of 5 ms, about two seconds, without reporting a failure, so callers
// check the condition again afterwards. Each round runs the event loop, which lets the held
// fetches move on.
void spinUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        QCoro::waitFor(QCoro::sleepFor(5ms));
}

TEST(HubFileListService, NinthFetchWaitsOrFailsBusy)
{
    QTemporaryDir dir;
    Script script;
    script.hold = true;
    script.replies.emplace(PeerFileListRequest::automatic, Reply(goodList));
    auto service = makeService(script);

    std::array<std::optional<Result<DCFileList, FileListFailure>>, 9> outcomes;
    std::vector<QCoro::Task<void>> running;
    for (int i = 0; i < 8; ++i)
        running.push_back(collect(service.download(alice(), nullptr, dir.path(), true), outcomes[i]));
    // Waits until all eight are inside the transport; before that a place might still be free and
    // the next call would prove nothing.
    spinUntil([&] { return script.waiting == 8; });
    EXPECT_EQ(service.activeCount(), 8);

    const auto refused = await(service.download(alice(), nullptr, dir.path(), false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FileListFailure(HubFileListError::Kind::busy));

    running.push_back(collect(service.download(alice(), nullptr, dir.path(), true), outcomes[8]));
    // Leaves the ninth download time to reach the transport if the limit did not hold it back;
    // waiting would then be nine.
    QCoro::waitFor(QCoro::sleepFor(20ms));
    EXPECT_EQ(script.waiting, 8);
    EXPECT_FALSE(outcomes[8]);

    // The eight held fetches now finish and free their places. The ninth gets one and passes
    // straight through, as hold is already off.
    script.hold = false;
    spinUntil([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o.has_value(); }); });
    for (const auto &o : outcomes) {
        ASSERT_TRUE(o);
        EXPECT_TRUE(*o) << o->error().errorDescription().toStdString();
    }
    EXPECT_TRUE(service.isIdle());
}

TEST(HubFileListService, StopAllCancelsEveryRunningFetch)
{
    QTemporaryDir dir;
    Script script;
    script.hold = true;
    auto service = makeService(script);
    QCoro::waitFor(service.stopAll()); // nothing running: returns at once

    std::array<std::optional<Result<DCFileList, FileListFailure>>, 3> outcomes;
    std::vector<QCoro::Task<void>> running;
    for (auto &o : outcomes)
        running.push_back(collect(service.download(alice(), nullptr, dir.path(), true), o));
    spinUntil([&] { return script.waiting == 3; });
    EXPECT_EQ(service.activeCount(), 3);
    // Hold stays on and no reply is scripted, so the fetches can end through their stop tokens
    // alone.
    QCoro::waitFor(service.stopAll());
    EXPECT_TRUE(service.isIdle());
    spinUntil([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o.has_value(); }); });
    for (const auto &o : outcomes) {
        ASSERT_TRUE(o);
        ASSERT_FALSE(*o);
        EXPECT_TRUE(o->error().isCancelled());
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(HubFileListService, CancelledCallerAndLostHubEndTheFetch)
{
    QTemporaryDir dir;
    Script script;
    script.replies.emplace(PeerFileListRequest::automatic, Reply(goodList));
    auto service = makeService(script);
    std::stop_source caller;
    // The stop is requested before the download begins, and a good list is scripted, so a service
    // that ignored the token would succeed here.
    caller.request_stop();
    const auto cancelled = await(service.download(alice(), nullptr, dir.path(), true, caller.get_token()));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancelled());

    script.connected = false;
    const auto gone = await(service.download(alice(), nullptr, dir.path(), true));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), FileListFailure(HubFileListError::Kind::sourceDisconnected));
    // Covers both downloads above: neither the cancelled one nor the one without a hub got as far
    // as a fetch.
    EXPECT_TRUE(script.asked.empty());
}
}
