/*
 * Drives UploadServer's slot decisions and upload bookkeeping against a share faked in memory. A
 * request goes through the resolve helper, which waits for the server's coroutine and hands back
 * an UploadTarget whose kind tells the outcome. A file target also carries its slot, which stays
 * taken until free() is called or the target is dropped, so tests keep a target in a variable
 * where the slot must stay held. Bookkeeping is tested apart from that, by feeding began, sent and
 * ended events to apply() and reading the records, totals and history. Where time matters, the
 * server's clock is a lambda over a test local.
 */
#include "BrindleApp/uploads/UploadServer.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Request = PeerUploadProtocol::Request;
using Target = PeerUploadProtocol::Target;
using TK = UploadTarget::Kind;

// 39 base32 characters carry 195 bits, three more than a 192-bit Tiger root. The closing Q (value
// 16, binary 10000) keeps those three spare bits zero, whatever letter fills the rest.
QString rootOf(char c) { return QString(38, QLatin1Char(c)) + QLatin1Char('Q'); }

// A share of three files by root: a big one, one of exactly 64 KiB and one a byte larger.
struct FakeShare {
    QHash<QString, qint64> sizes{{rootOf('B'), 10 << 20}, {rootOf('M'), 65536}, {rootOf('N'), 65537}};
    QList<bool> outdatedWhole;
    // The lambdas capture this, so the FakeShare must outlive the server that gets the share.
    // Tests declare it first, and it is therefore destroyed last.
    UploadShare share()
    {
        UploadShare s;
        s.loaded = [] { return true; };
        s.file = [this](const QString &tth) -> std::optional<ShareStore::SharedFile> {
            if (!sizes.contains(tth))
                return std::nullopt;
            ShareIndex index;
            index.rootPath = QStringLiteral("/share");
            ShareIndex::Entry entry;
            entry.path = QStringLiteral("dir/file");
            entry.tth = tth;
            entry.identity.size = sizes.value(tth);
            return ShareStore::SharedFile{index, entry};
        };
        // Answers for any root, even one missing from sizes. The 24 bytes of 'l' differ in length
        // and content from what partialTree returns below, so a test can tell which source was
        // used.
        s.tree = [](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(24, 'l'); };
        s.list = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("list"); };
        s.markOutdated = [this](const ShareIndex &, const ShareIndex::Entry &, bool whole) { outdatedWhole.append(whole); };
        return s;
    }
};

struct History : UploadHistorySink {
    QList<FinishedUpload> uploads;
    void recordUpload(const FinishedUpload &upload) override { uploads.append(upload); }
};

const UploadOrigin origin{QStringLiteral("Hub"), QStringLiteral("adc://hub.example:411"), HubTextEncoding::utf8, std::nullopt};

// waitFor blocks until the coroutine ends, running an event loop if it has to suspend. mini says
// whether the peer accepts a mini slot; without a nick the peer stays unnamed.
UploadTarget resolve(UploadServer &server, const Request &request, const QUuid &connection, bool mini = true,
                     std::optional<QByteArray> nick = std::nullopt)
{
    return QCoro::waitFor(server.resolve(request, {std::move(nick), mini}, origin, connection));
}

Request fileOf(char c) { return {Target::file(rootOf(c)), 0, std::nullopt}; }

}

TEST(UploadServer, OneSlotThenMiniSlotsThenNoSlots)
{
    FakeShare fake;
    UploadServer server(fake.share(), 1, nullptr);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const UploadTarget first = resolve(server, fileOf('B'), a);
    ASSERT_EQ(first.kind, TK::file);
    EXPECT_EQ(server.servingFolder(a), QStringLiteral("/share"));
    // With the only slot taken, a mini slot is the one way left, and it takes files up to 65536
    // bytes. The 10 MiB file and the 65537-byte one are too large, and the 65536-byte one is
    // refused while mini is false.
    EXPECT_EQ(resolve(server, fileOf('B'), b).kind, TK::maxedOut);
    EXPECT_EQ(resolve(server, fileOf('N'), b).kind, TK::maxedOut);
    EXPECT_EQ(resolve(server, fileOf('M'), b, false).kind, TK::maxedOut);
    const UploadTarget small = resolve(server, fileOf('M'), b);
    EXPECT_EQ(small.kind, TK::file);
    EXPECT_EQ(server.slotBook().miniSlotsInUse(), 1);
    // Lists and tree leaves need no slot at all.
    EXPECT_EQ(resolve(server, {Target::fileList(), 0, std::nullopt}, b).data, QByteArray("list"));
    EXPECT_EQ(resolve(server, {Target::tree(rootOf('B')), 0, std::nullopt}, b).kind, TK::tree);
    // A root the share lacks is notAvailable even with the slot taken: the lookup result wins over
    // maxedOut.
    EXPECT_EQ(resolve(server, fileOf('Z'), b).kind, TK::notAvailable);

    // Freed on the main thread, the slot is back at once: the same connection's next request,
    // already waiting, finds it free.
    first.slot->free();
    EXPECT_EQ(server.slotBook().running(), 0);
    const UploadTarget next = resolve(server, fileOf('B'), a);
    EXPECT_EQ(next.kind, TK::file);
    // Freed on another thread, it goes back on the main thread.
    std::thread([&next] { next.slot->free(); }).join();
    // join() proves that free() has returned, yet the count is still 1: the release waits in the
    // main thread's event queue until processEvents runs it.
    EXPECT_EQ(server.slotBook().running(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.slotBook().running(), 0);
    EXPECT_EQ(resolve(server, fileOf('B'), b).kind, TK::file);
    small.slot->free();
    QCoreApplication::processEvents(); // the dropped targets gave their slots back
    EXPECT_EQ(server.slotBook().running(), 0);
    EXPECT_EQ(server.slotBook().miniSlotsInUse(), 0);
}

TEST(UploadServer, GrantsByNicknameOnTheHub)
{
    FakeShare fake;
    UploadServer server(fake.share(), 1, nullptr);
    // Never read again, but it must stay alive: it holds the single slot, so whatever succeeds
    // below does so through the grant.
    const UploadTarget busy = resolve(server, fileOf('B'), QUuid::createUuid());
    const QDateTime t0 = QDateTime::currentDateTime();
    server.now = [&] { return t0; };
    server.slotBook().grantSlot({QStringLiteral("alice"), origin.address}, 60, t0);
    const QUuid conn = QUuid::createUuid();
    // mini is false, so alice cannot be getting in by a mini slot. The grant runs 60 seconds from
    // t0; at 61 seconds the same request on the same connection is refused.
    EXPECT_EQ(resolve(server, fileOf('B'), conn, false, "alice").kind, TK::file);
    EXPECT_EQ(resolve(server, fileOf('B'), QUuid::createUuid(), false, "bob").kind, TK::maxedOut);
    server.now = [&] { return t0.addSecs(61); };
    EXPECT_EQ(resolve(server, fileOf('B'), conn, false, "alice").kind, TK::maxedOut);

    // A key needs both a nickname and a hub address. The peer's own nickname is missing in the
    // next case, so the origin's fourth value, "told", stands in; with neither there is no key.
    EXPECT_FALSE(UploadServer::user("alice", {QStringLiteral("Hub"), QString(), HubTextEncoding::utf8, std::nullopt}));
    EXPECT_EQ(UploadServer::user(std::nullopt, {QStringLiteral("Hub"), QStringLiteral("h"), HubTextEncoding::utf8, QStringLiteral("told")}),
              (FavoriteUserKey{QStringLiteral("told"), QStringLiteral("h")}));
    EXPECT_FALSE(UploadServer::user(std::nullopt, origin));
}

TEST(UploadServer, PartialFilesHaveTwoSlotsOfTheirOwn)
{
    FakeShare fake;
    UploadServer server(fake.share(), 3, nullptr);
    PartialShare::Offer offer;
    offer.tth = rootOf('P');
    offer.size = 100;
    server.partial = [&](const QString &tth) -> std::optional<PartialShare::Offer> {
        return tth == offer.tth ? std::optional(offer) : std::nullopt;
    };
    const auto one = resolve(server, fileOf('P'), QUuid::createUuid());
    const auto two = resolve(server, fileOf('P'), QUuid::createUuid());
    EXPECT_EQ(one.kind, TK::partial);
    EXPECT_EQ(two.kind, TK::partial);
    // Refused although three ordinary slots are free and 100 bytes would fit a mini slot: partial
    // files fall back on neither.
    EXPECT_EQ(resolve(server, fileOf('P'), QUuid::createUuid()).kind, TK::maxedOut);
    EXPECT_EQ(server.slotBook().running(), 0);
}

TEST(UploadServer, TreeLeavesOfAFileOfferedInPartComeFromItsDownloadWithoutASlot)
{
    FakeShare fake;
    UploadServer server(fake.share(), 1, nullptr);
    QStringList asked;
    server.partialTree = [&](QString tth) -> QCoro::Task<std::optional<QByteArray>> {
        asked.append(tth);
        // B is answered here too, so asking this hook about a shared file would show up as 48
        // bytes of 'p' instead of the share's 24.
        if (tth == rootOf('P') || tth == rootOf('B'))
            co_return QByteArray(48, 'p');
        co_return std::nullopt;
    };
    const auto tree = [&](char c) { return resolve(server, {Target::tree(rootOf(c)), 0, std::nullopt}, QUuid::createUuid()); };
    // A shared file's leaves stay the share's own.
    const UploadTarget shared = tree('B');
    EXPECT_EQ(shared.kind, TK::tree);
    EXPECT_EQ(shared.data, QByteArray(24, 'l'));
    EXPECT_TRUE(asked.isEmpty());
    const UploadTarget partial = tree('P');
    EXPECT_EQ(partial.kind, TK::tree);
    EXPECT_EQ(partial.data, QByteArray(48, 'p'));
    EXPECT_FALSE(partial.slot);
    EXPECT_EQ(tree('Q').kind, TK::notAvailable);
    EXPECT_EQ(asked, (QStringList{rootOf('P'), rootOf('Q')}));
    EXPECT_EQ(server.slotBook().running(), 0);
    // Both partial-file slots are still free.
    server.partial = [](const QString &tth) -> std::optional<PartialShare::Offer> {
        PartialShare::Offer offer;
        offer.tth = tth;
        offer.size = 100;
        return offer;
    };
    EXPECT_EQ(resolve(server, fileOf('P'), QUuid::createUuid()).kind, TK::partial);
    EXPECT_EQ(resolve(server, fileOf('P'), QUuid::createUuid()).kind, TK::partial);
}

TEST(UploadServer, RecordsFollowTheEventsAndFinishedUploadsReachTheHistory)
{
    FakeShare fake;
    History history;
    UploadServer server(fake.share(), 3, nullptr);
    server.history = &history;
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    server.now = [&] { return clock; };
    const QUuid conn = QUuid::createUuid();
    const auto record = [&](const QUuid &id, std::optional<QString> path) {
        server.apply({UploadEvent::Kind::began, id, QByteArray("peer"), path, rootOf('B'), 1000, 0, 1000, 0, std::nullopt},
                     conn, origin, true);
    };
    const auto ended = [&](const QUuid &id, qint64 sent, std::optional<PeerUploadError> e) {
        // Only the id, the bytes sent and the error matter in an end event; the rest comes from
        // the record made by began.
        server.apply({UploadEvent::Kind::ended, id, {}, {}, {}, 0, 0, 0, sent, e}, conn, origin, true);
    };
    const QUuid ok = QUuid::createUuid(), changed = QUuid::createUuid(), stopped = QUuid::createUuid();
    record(ok, QStringLiteral("dir/song.flac"));
    EXPECT_EQ(server.records().first().peer, QStringLiteral("peer"));
    clock = clock.addSecs(2);
    server.apply({UploadEvent::Kind::sent, ok, {}, {}, {}, 0, 0, 0, 400, std::nullopt}, conn, origin, true);
    EXPECT_EQ(server.records().first().sent, 400);
    // 400 bytes over the 2 seconds since began give 200 bytes per second.
    EXPECT_DOUBLE_EQ(server.records().first().speed, 200);
    clock = clock.addSecs(3);
    ended(ok, 5000, std::nullopt); // more than asked: the length is recorded
    EXPECT_EQ(server.records().first().state, UploadRecord::State::done);
    EXPECT_EQ(server.records().first().sent, 1000);
    ASSERT_EQ(history.uploads.size(), 1);
    EXPECT_EQ(history.uploads[0].name, QStringLiteral("song.flac"));
    EXPECT_EQ(history.uploads[0].user, (FavoriteUserKey{QStringLiteral("peer"), origin.address}));
    // Both clock steps count, 2 + 3 seconds, measured from began.
    EXPECT_DOUBLE_EQ(history.uploads[0].elapsed, 5);

    record(changed, QStringLiteral("dir/other"));
    ended(changed, 10, PeerUploadError::fileChanged);
    record(stopped, QStringLiteral("dir/third"));
    ended(stopped, 10, PeerUploadError::cancelled);
    ended(stopped, 10, std::nullopt); // a second end counts nothing
    // New records go in front: index 0 is the stopped upload, 1 the changed one, 2 the finished
    // one.
    EXPECT_EQ(server.records()[1].state, UploadRecord::State::failed);
    EXPECT_EQ(server.records()[1].failure, uploadErrorSummary(PeerUploadError::fileChanged));
    EXPECT_EQ(history.uploads.size(), 1);
    EXPECT_EQ(server.served(), 1);
    // The total takes the bytes as reported, not cut to the length as in the record: 5000 + 10 +
    // 10. The repeated end would have made it 5030.
    EXPECT_EQ(server.bytesSent(), 5020);

    // A file found changed is hidden from the share; a changed folder hides the folder.
    server.outdated({}, {}, ShareFileAccessError::changed);
    server.outdated({}, {}, ShareFileAccessError::folderChanged);
    EXPECT_EQ(fake.outdatedWhole, (QList<bool>{false, true}));
}

TEST(UploadServer, FinishedRecordsAreTrimmedRunningOnesKept)
{
    FakeShare fake;
    UploadServer server(fake.share(), 3, nullptr);
    const QUuid conn = QUuid::createUuid();
    const QUuid running = QUuid::createUuid();
    server.apply({UploadEvent::Kind::began, running, {}, {}, {}, 1, 0, 1, 0, std::nullopt}, conn, origin, false);
    for (int i = 0; i < 201; ++i) {
        const QUuid id = QUuid::createUuid();
        server.apply({UploadEvent::Kind::began, id, {}, {}, {}, 1, 0, 1, 0, std::nullopt}, conn, origin, false);
        server.apply({UploadEvent::Kind::ended, id, {}, {}, {}, 0, 0, 0, 1, std::nullopt}, conn, origin, false);
    }
    // 200 finished records are kept, plus the running one. The 201st end pushes out the oldest
    // finished record, while the running one, older still, stays last in the list.
    EXPECT_EQ(server.records().size(), 201);
    EXPECT_EQ(server.records().last().id, running);
    server.clearFinished();
    EXPECT_EQ(server.records().size(), 1);
}
