#include "BrindleApp/uploads/UploadServing.h"

#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadRequests.h"
#include "support/SyncWait.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Request = PeerUploadProtocol::Request;
using Target = PeerUploadProtocol::Target;
using Kind = UploadEvent::Kind;
const QString root = QString(38, QLatin1Char('A')) + QLatin1Char('Q');

// A shared folder with real files, a scripted connection that keeps what is written, and the
// notices serving gives the server.
struct Bench {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/share");
    QList<QByteArray> writes;
    QList<UploadEvent> events;
    QList<ShareFileAccessError> outdated;
    int released = 0;
    UploadTarget next;
    std::function<void(int)> afterWrite; // called with the number of writes so far
    UploadServing serving;

    Bench()
    {
        QDir().mkpath(folder);
        serving.resolve = [this](Request, UploadPeerInfo) -> QCoro::Task<UploadTarget> { co_return next; };
        serving.send = [this](QByteArray bytes) -> QCoro::Task<UploadServing::Outcome> {
            writes.append(bytes);
            if (afterWrite)
                afterWrite(int(writes.size()));
            co_return std::nullopt;
        };
        serving.report = [this](const UploadEvent &e) { events.append(e); };
        serving.outdated = [this](const ShareIndex &, const ShareIndex::Entry &, ShareFileAccessError e) { outdated.append(e); };
    }
    QString path(const QString &rel) const { return folder + QLatin1Char('/') + rel; }
    void write(const QString &rel, const QByteArray &bytes)
    {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ShareIndex index() const
    {
        struct stat st {};
        ::stat(QFile::encodeName(folder).constData(), &st);
        ShareIndex i;
        i.rootPath = folder;
        i.rootDevice = quint64(st.st_dev);
        i.rootInode = quint64(st.st_ino);
        return i;
    }
    ShareIndex::Entry entry(const QString &rel) const
    {
        struct stat st {};
        ::lstat(QFile::encodeName(path(rel)).constData(), &st);
        return {rel, {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)},
                root, std::nullopt};
    }
    void offerFile(const QString &rel)
    {
        next = UploadTarget::file(index(), entry(rel), std::make_shared<UploadSlot>([this] { ++released; }));
    }
    // "big.bin" of `size` random bytes (a multiple of 4), so a chunk out of place shows; offered next.
    QByteArray offerBigFile(int size)
    {
        QByteArray content(size, Qt::Uninitialized);
        QRandomGenerator(quint32(size)).fillRange(reinterpret_cast<quint32 *>(content.data()), qsizetype(size / 4));
        write(QStringLiteral("big.bin"), content);
        offerFile(QStringLiteral("big.bin"));
        return content;
    }
    UploadServing::Outcome serve(Request request, UploadSummary &summary)
    {
        return QCoro::waitFor(serving.serve(request, {}, summary));
    }
};

Request fileRequest(qint64 start, std::optional<qint64> length) { return {Target::file(root), start, length}; }

// How many descriptors of this process are open on `path`.
int openOn(const QString &path)
{
    const QByteArray wanted = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    int count = 0;
    const QString folder = QStringLiteral("/proc/self/fd");
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + name);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, qsizetype(n)) == wanted)
            ++count;
    }
    return count;
}

}

TEST(UploadServing, ASharedFileGoesOutInChunksAfterItsHeader)
{
    Bench b;
    const QByteArray content = b.offerBigFile(1 << 20);
    UploadSummary summary;
    EXPECT_FALSE(b.serve(fileRequest(0, std::nullopt), summary));
    ASSERT_EQ(b.writes.size(), 5);
    EXPECT_EQ(b.writes[0], "$ADCSND file TTH/" + root.toLatin1() + " 0 1048576|");
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(b.writes[i].size(), 262144);
    EXPECT_EQ(b.writes.mid(1).join(), content);
    EXPECT_EQ(summary, (UploadSummary{std::nullopt, 1, 0, 1 << 20, std::nullopt}));
    EXPECT_EQ(b.released, 1);
    ASSERT_EQ(b.events.size(), 2); // quick enough for no progress event
    EXPECT_EQ(b.events[0].kind, Kind::began);
    EXPECT_EQ(b.events[0].path, QStringLiteral("big.bin"));
    EXPECT_EQ(b.events[0].length, 1 << 20);
    EXPECT_EQ(b.events[1].kind, Kind::ended);
    EXPECT_EQ(b.events[1].sent, 1 << 20);
    EXPECT_FALSE(b.events[1].error);

    // A middle range over ADC.
    b.serving.wire = PeerWire::adc;
    b.writes.clear();
    b.offerFile(QStringLiteral("big.bin"));
    EXPECT_FALSE(b.serve(fileRequest(100, 1000), summary));
    ASSERT_EQ(b.writes.size(), 2);
    EXPECT_EQ(b.writes[0], "CSND file TTH/" + root.toLatin1() + " 100 1000\n");
    EXPECT_EQ(b.writes[1], content.mid(100, 1000));
}

TEST(UploadServing, ALimitSetDuringAnUnlimitedUploadHoldsFromItsNextChunk)
{
    // Without a limit the next chunk is read while one is sent; once a limit is set, that chunk
    // was never granted and goes out only in the throttle's portions.
    Bench b;
    const QByteArray content = b.offerBigFile(512 << 10);
    const qint64 rate = 1 << 20;
    b.serving.throttle = TransferThrottle::make();
    b.afterWrite = [&](int writes) {
        if (writes == 2)
            b.serving.throttle->setLimit(rate);
    };
    UploadSummary summary;
    EXPECT_FALSE(b.serve(fileRequest(0, std::nullopt), summary));
    ASSERT_GT(b.writes.size(), 3);
    EXPECT_EQ(b.writes[1].size(), UploadServing::chunkLimit);
    for (qsizetype i = 2; i < b.writes.size(); ++i)
        EXPECT_LE(b.writes[i].size(), TransferThrottle::grantSize(rate)) << "write " << i;
    EXPECT_EQ(b.writes.mid(1).join(), content);
}

TEST(UploadServing, RangesOutsideTheDataAreRefusedAndTheConnectionGoesOn)
{
    Bench b;
    b.write(QStringLiteral("f"), QByteArray(100, 'x'));
    b.write(QStringLiteral("empty"), QByteArray());
    UploadSummary summary;
    struct Case { const char *file; qint64 start; std::optional<qint64> length; };
    for (const Case &c : {Case{"f", 100, std::nullopt}, Case{"f", 50, 51}, Case{"f", 101, 1}, Case{"empty", 0, std::nullopt}}) {
        b.offerFile(QString::fromLatin1(c.file));
        EXPECT_FALSE(b.serve(fileRequest(c.start, c.length), summary));
    }
    EXPECT_EQ(b.writes, QList<QByteArray>(4, PeerUploadProtocol::notAvailable()));
    EXPECT_EQ(summary.refused, 4);
    EXPECT_EQ(b.released, 4);
    EXPECT_TRUE(b.events.isEmpty());
    EXPECT_TRUE(b.outdated.isEmpty());
}

TEST(UploadServing, RefusalsInBothDialects)
{
    Bench b;
    UploadSummary summary;
    b.next = UploadTarget::maxedOut();
    b.serve(fileRequest(0, 10), summary);
    b.next = UploadTarget::notAvailable();
    b.serve(fileRequest(0, 10), summary);
    b.serving.wire = PeerWire::adc;
    b.next = UploadTarget::maxedOut();
    b.serve(fileRequest(0, 10), summary);
    b.next = UploadTarget::notAvailable();
    b.serve(fileRequest(0, 10), summary);
    ASSERT_EQ(b.writes.size(), 4);
    EXPECT_EQ(b.writes[0], "$MaxedOut|");
    EXPECT_EQ(b.writes[1], "$Error File Not Available|");
    EXPECT_EQ(b.writes[2], "CSTA 153 No\\sfree\\sslot\n");
    EXPECT_EQ(b.writes[3], "CSTA 151 File\\snot\\savailable\n");

    // Then a list: two refusals before it still count as refusals only.
    UploadSummary fresh;
    b.writes.clear();
    b.serving.wire = PeerWire::nmdc;
    b.next = UploadTarget::notAvailable();
    b.serve(fileRequest(0, 10), fresh);
    b.serve(fileRequest(0, 10), fresh);
    b.next = UploadTarget::list("LISTBYTES");
    b.serve({Target::fileList(), 0, std::nullopt}, fresh);
    EXPECT_EQ(b.writes.mid(2).join(), QByteArray("$ADCSND file files.xml.bz2 0 9|LISTBYTES"));
    EXPECT_EQ(fresh, (UploadSummary{std::nullopt, 1, 2, 9, std::nullopt}));
    ASSERT_EQ(b.events.size(), 2);
    EXPECT_EQ(b.events[0].fileSize, 9);

    // Tree leaves: served and counted, but no record.
    b.events.clear();
    b.next = UploadTarget::tree(QByteArray(48, 't'));
    const qsizetype before = b.writes.size();
    b.serve({Target::tree(root), 0, std::nullopt}, fresh);
    EXPECT_EQ(b.writes.mid(before).join(), "$ADCSND tthl TTH/" + root.toLatin1() + " 0 48|" + QByteArray(48, 't'));
    EXPECT_EQ(fresh.served, 2);
    EXPECT_TRUE(b.events.isEmpty());
    b.next = UploadTarget::tree({});
    b.serve({Target::tree(root), 0, std::nullopt}, fresh);
    EXPECT_EQ(b.writes.last(), PeerUploadProtocol::notAvailable());
}

// A list larger than a chunk (the probe's peers asked for it and never read): it leaves in
// chunks after its header, each no larger than a file's, whatever range was asked.
TEST(UploadServing, AListGoesOutInChunksLikeAFile)
{
    QByteArray list(3 * UploadServing::chunkLimit + 1234, Qt::Uninitialized);
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = char('a' + i % 26);
    const struct {
        qint64 start;
        std::optional<qint64> length;
    } ranges[] = {{0, std::nullopt}, {5, std::nullopt}, {100, UploadServing::chunkLimit + 1}, {0, 1}};
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.start);
        Bench b;
        b.serving.wire = PeerWire::adc;
        b.next = UploadTarget::list(list);
        UploadSummary summary;
        EXPECT_FALSE(b.serve({Target::fileList(), r.start, r.length}, summary));
        const qint64 length = r.length.value_or(list.size() - r.start);
        ASSERT_GE(b.writes.size(), 2);
        EXPECT_EQ(b.writes.front(), "CSND file files.xml.bz2 " + QByteArray::number(r.start) + ' ' + QByteArray::number(length) + '\n');
        for (const QByteArray &w : b.writes.mid(1))
            EXPECT_LE(w.size(), UploadServing::chunkLimit);
        EXPECT_EQ(b.writes.mid(1).join(), list.mid(r.start, length));
        EXPECT_EQ(summary.bytes, length);
    }
}

TEST(UploadServing, AVanishedFileIsReportedToTheShare)
{
    Bench b;
    b.write(QStringLiteral("gone"), "data");
    b.offerFile(QStringLiteral("gone"));
    QFile::remove(b.path(QStringLiteral("gone")));
    UploadSummary summary;
    EXPECT_FALSE(b.serve(fileRequest(0, std::nullopt), summary));
    EXPECT_EQ(b.writes, QList<QByteArray>{PeerUploadProtocol::notAvailable()});
    EXPECT_EQ(b.outdated, QList<ShareFileAccessError>{ShareFileAccessError::unavailable});
    EXPECT_EQ(b.released, 1);
}

TEST(UploadServing, AFileChangedDuringTheUploadEndsTheConnection)
{
    Bench b;
    b.write(QStringLiteral("f"), QByteArray(600000, 'x'));
    // Truncated once the first chunk is sent. The second chunk is read while the first is sent,
    // so it may hold the bytes from before the change or come back short; either way the next
    // read after the change is short and ends the upload, having sent only whole chunks read
    // before it.
    b.offerFile(QStringLiteral("f"));
    b.afterWrite = [&](int n) {
        if (n == 2)
            ::truncate(QFile::encodeName(b.path(QStringLiteral("f"))).constData(), 1000);
    };
    UploadSummary summary;
    EXPECT_EQ(b.serve(fileRequest(0, std::nullopt), summary), PeerUploadError::fileChanged);
    EXPECT_EQ(b.outdated, QList<ShareFileAccessError>{ShareFileAccessError::changed});
    const qint64 sent = b.events.last().sent;
    EXPECT_TRUE(sent == 262144 || sent == 524288) << sent;
    EXPECT_EQ(b.events.last(), (UploadEvent{Kind::ended, b.events.first().record, {}, {}, {}, 0, 0, 0, sent,
                                             PeerUploadError::fileChanged}));
    EXPECT_EQ(summary.served, 0);
    EXPECT_EQ(b.released, 1);

    // Same size, new modification time: every byte went out, yet the record says it changed.
    b.write(QStringLiteral("g"), QByteArray(1000, 'y'));
    b.offerFile(QStringLiteral("g"));
    b.events.clear();
    b.outdated.clear();
    b.afterWrite = [&](int) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(b.path(QStringLiteral("g"))).constData(), times, 0);
    };
    EXPECT_EQ(b.serve(fileRequest(0, std::nullopt), summary), PeerUploadError::fileChanged);
    EXPECT_EQ(b.events.last().sent, 1000);
    EXPECT_EQ(b.events.last().error, PeerUploadError::fileChanged);
    EXPECT_EQ(b.outdated, QList<ShareFileAccessError>{ShareFileAccessError::changed});
    EXPECT_EQ(b.released, 2);
}

TEST(UploadServing, SlotsAreFreedOnceEvenWhenDropped)
{
    int released = 0;
    {
        auto slot = std::make_shared<UploadSlot>([&] { ++released; });
        slot->free();
        slot->free();
    }
    { auto dropped = std::make_shared<UploadSlot>([&] { ++released; }); }
    EXPECT_EQ(released, 2);
}

TEST(UploadServing, StopDuringASendIsRecordedAsStoppedNotFailed)
{
    // Stop closes the socket: a send under way then fails, and the record must still say stopped.
    const struct {
        const char *what;
        bool list;
        int failingWrite; // the write during which Stop lands
    } cases[] = {
        {"a file, during its header", false, 1},
        {"a file, during a chunk read from disk", false, 3},
        {"the file list", true, 1},
    };
    for (const auto &c : cases) {
        Bench b;
        TaskCancel stop;
        b.serving.cancel = &stop;
        b.write(QStringLiteral("big.bin"), QByteArray(1 << 20, 'x'));
        if (c.list)
            b.next = UploadTarget::list(QByteArray(5000, 'l'));
        else
            b.offerFile(QStringLiteral("big.bin"));
        b.serving.send = [&](QByteArray bytes) -> QCoro::Task<UploadServing::Outcome> {
            b.writes.append(bytes);
            if (b.writes.size() < c.failingWrite)
                co_return std::nullopt;
            stop.cancel();
            co_return PeerUploadError::connectionFailed;
        };
        UploadSummary summary;
        const Request request = c.list ? Request{Target::fileList(), 0, std::nullopt} : fileRequest(0, std::nullopt);
        EXPECT_EQ(b.serve(request, summary), PeerUploadError::cancelled) << c.what;
        ASSERT_FALSE(b.events.isEmpty()) << c.what;
        EXPECT_EQ(b.events.back().kind, Kind::ended) << c.what;
        EXPECT_EQ(b.events.back().error, PeerUploadError::cancelled) << c.what;
    }
    // A send that fails with nobody stopping stays a failure.
    Bench b;
    TaskCancel stop;
    b.serving.cancel = &stop;
    b.write(QStringLiteral("big.bin"), QByteArray(1 << 20, 'x'));
    b.offerFile(QStringLiteral("big.bin"));
    b.serving.send = [](QByteArray) -> QCoro::Task<UploadServing::Outcome> { co_return PeerUploadError::connectionFailed; };
    UploadSummary summary;
    EXPECT_EQ(b.serve(fileRequest(0, std::nullopt), summary), PeerUploadError::connectionFailed);
    ASSERT_FALSE(b.events.isEmpty());
    EXPECT_EQ(b.events.back().error, PeerUploadError::connectionFailed);
}

// An upload that ends while the chunk it reads ahead still waits for the disk (every disk thread
// held, as by a stalled volume) returns at once: neither the connection's coroutine nor the main
// thread runs or waits for that read. The read keeps the file open and closes it once it ran.
TEST(UploadServing, AnEndedUploadLeavesItsReadAheadToTheDiskThreads)
{
    Bench b;
    TaskCancel stop;
    b.serving.cancel = &stop;
    b.offerBigFile(1 << 20);
    const QString path = b.path(QStringLiteral("big.bin"));
    QThreadPool &disk = UploadServing::diskPool();
    const int threads = disk.maxThreadCount();
    QSemaphore holding;
    QSemaphore gate;
    const auto hold = [&holding, &gate] {
        holding.release();
        gate.tryAcquire(1, 60000);
    };
    const auto letGo = qScopeGuard([&] {
        gate.release(threads + 1);
        disk.waitForDone(60000);
    });
    for (int i = 0; i < threads; ++i)
        disk.start(hold);
    ASSERT_TRUE(holding.tryAcquire(threads, 60000));
    b.serving.send = [&](QByteArray bytes) -> QCoro::Task<UploadServing::Outcome> {
        b.writes.append(bytes);
        if (b.writes.size() < 2)
            co_return std::nullopt;
        stop.cancel(); // during the first chunk, with the second one asked of the disk
        co_return PeerUploadError::connectionFailed;
    };
    UploadSummary summary;
    // Runs until it waits for its first chunk, whose read is queued for the disk.
    auto serving = b.serving.serve(fileRequest(0, std::nullopt), {}, summary);
    ASSERT_EQ(b.writes.size(), 1);
    // Queued after that read, this takes the thread the read frees: the read ahead then waits.
    disk.start(hold);
    gate.release();
    EXPECT_EQ(QCoro::waitFor(std::move(serving)), PeerUploadError::cancelled);
    ASSERT_EQ(b.writes.size(), 2);
    EXPECT_EQ(b.released, 1);
    EXPECT_EQ(openOn(path), 1) << "the read ahead holds the file open";
    gate.release(threads);
    EXPECT_TRUE(syncwait::waitUntil([&] { return openOn(path) == 0; }, 30000)) << "closed once the read ran";
}
