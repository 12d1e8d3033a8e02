// Peer sessions against scripted NMDC uploaders: ranges delivered whole and in order, the
// failure paths real peers produce ($MaxedOut, a stall, a close in mid-payload, "$Error" then a
// good request on the same connection), queued transfers, cancellation and the throttle.
#include "BrindleApp/peers/PeerFileClient.h"
#include "BrindleApp/peers/PeerSession.h"

#include "FakeUploader.h"
#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using fakepeer::FakeUploader;
using Kind = PeerFileListError::Kind;

namespace {

// 39 base32 characters carry 195 bits for a 192-bit Tiger hash, so the last one must leave its
// three low bits zero: Q is 16, binary 10000.
TigerTreeRoot root() { return *TigerTreeRoot::validating(QString(38, QLatin1Char('B')) + QLatin1Char('Q')); }

// Each byte depends on its offset in the whole file, so data from a wrong start does not match.
// Offset 5 gives 5 * 131 % 251 = 153. 251 is prime, so the values repeat only after 251 bytes,
// which does not line up with power-of-two block sizes.
QByteArray pattern(qint64 start, qint64 length)
{
    QByteArray b(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        b[i] = char((start + i) * 131 % 251);
    return b;
}

// Serves every range request from the pattern.
void serveRange(QTcpSocket &s, const QByteArray &command)
{
    qint64 start = 0, length = 0;
    s.write(fakepeer::answerHeader(command, &start, &length));
    s.write(pattern(start, length));
}

// Connects and finishes the handshake before returning. It uses EXPECT because gtest's ASSERT
// macros work only in functions that return void. The uploader must outlive the session.
std::shared_ptr<PeerSession> opened(FakeUploader &up, std::shared_ptr<TransferThrottle> throttle = TransferThrottle::make())
{
    auto made = PeerSession::make(up.offer(), QStringLiteral("up"), std::move(throttle));
    EXPECT_TRUE(made);
    auto session = made.value();
    auto r = syncwait::wait(session->open(10));
    EXPECT_TRUE(r) << (r ? "" : qPrintable(r.error().logName()));
    return session;
}

// Gathers what a fetch delivers. The sink keeps a pointer to this object, so it must stay in place
// until the fetch has ended; reusing it for several fetches appends their bytes.
struct Collected {
    QByteArray bytes;
    int chunks = 0;
    PeerSession::Sink sink()
    {
        return [this](const QByteArray &c) {
            bytes += c;
            ++chunks;
            return true;
        };
    }
};

}

// The three fetches are started before one is awaited, so two of them have to queue. Each has its
// own sink, which would show bytes that went to the wrong transfer.
TEST(PeerSession, DownloadsRangesInOrderOnOneConnection)
{
    FakeUploader up(serveRange);
    auto session = opened(up);
    Collected a, b, c;
    // No real length is negative, so -1 would show that the callback was not called.
    qint64 announced = -1;
    auto first = session->fetch(PeerTransferRequest::file(root(), 0, 1000000), PeerTransferTimeout::inactivity(10), a.sink(),
                                {}, [&](qint64 n) { announced = n; });
    auto second = session->fetch(PeerTransferRequest::file(root(), 5, 300), PeerTransferTimeout::inactivity(10), b.sink());
    auto third = session->fetch(PeerTransferRequest::file(root(), 70000, 70000), PeerTransferTimeout::total(10), c.sink());
    EXPECT_EQ(syncwait::wait(std::move(first)).value(), 1000000);
    EXPECT_EQ(syncwait::wait(std::move(second)).value(), 300);
    EXPECT_EQ(syncwait::wait(std::move(third)).value(), 70000);
    EXPECT_EQ(a.bytes, pattern(0, 1000000));
    EXPECT_EQ(b.bytes, pattern(5, 300));
    EXPECT_EQ(c.bytes, pattern(70000, 70000));
    EXPECT_EQ(announced, 1000000);
    // Chunks come a read at a time, never byte by byte.
    EXPECT_LE(a.chunks, 1000000 / 1024);
    EXPECT_EQ(syncwait::wait(session->state()), (PeerSessionState{true, true}));
    // One request for each fetch: even the largest range is not split up.
    EXPECT_EQ(up.requests, 3);
    QCoro::waitFor(session->close());
    EXPECT_FALSE(syncwait::wait(session->state()).open);
}

TEST(PeerSession, TellsTheLengthOfAPayloadThatCameWithItsHeader)
{
    // A small payload written with its header reaches us in one read.
    FakeUploader up([](QTcpSocket &s, const QByteArray &command) {
        qint64 start = 0, length = 0;
        const QByteArray header = fakepeer::answerHeader(command, &start, &length);
        // A single write makes it likely that header and payload arrive together, so the length
        // has to be announced although the payload needs no further read.
        s.write(header + pattern(start, length));
    });
    auto session = opened(up);
    Collected got;
    // Left empty if the callback is missed, which cannot be confused with an announced length.
    std::optional<qint64> announced;
    auto fetching = session->fetch(PeerTransferRequest::file(root(), 0, 300), PeerTransferTimeout::inactivity(10),
                                   got.sink(), {}, [&](qint64 n) { announced = n; });
    EXPECT_EQ(syncwait::wait(std::move(fetching)).value(), 300);
    EXPECT_EQ(got.bytes, pattern(0, 300));
    EXPECT_EQ(announced, 300);
    QCoro::waitFor(session->close());
}

TEST(PeerSession, MaxedOutEndsTheConnectionAndErrorOnlyItsTransfer)
{
    // An NMDC uploader without a free slot hangs up after "$MaxedOut": the session ends with
    // the queue position, and later fetches get the same answer.
    FakeUploader maxed([](QTcpSocket &s, const QByteArray &) { s.write("$MaxedOut 3|"); });
    // The handshake succeeds; the refusal comes only once a file is asked for.
    auto full = opened(maxed);
    Collected sink;
    auto refused = syncwait::wait(full->fetch(PeerTransferRequest::file(root(), 0, 10), PeerTransferTimeout::inactivity(5), sink.sink()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PeerFileListError::queued(3));
    EXPECT_EQ(syncwait::wait(full->fetch(PeerTransferRequest::file(root(), 0, 10), PeerTransferTimeout::inactivity(5), sink.sink())).error(),
              PeerFileListError::queued(3));

    int n = 0;
    // The counter makes the first request fail and lets later ones through, so the good fetch has
    // to work on a connection that has just carried an error.
    FakeUploader up([&](QTcpSocket &s, const QByteArray &command) {
        if (++n == 1)
            s.write("$Error File Not Available|");
        else
            serveRange(s, command);
    });
    auto session = opened(up);
    auto missing = syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, 10), PeerTransferTimeout::inactivity(5), sink.sink()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Kind::fileUnavailable);
    auto good = syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 100, 50), PeerTransferTimeout::inactivity(5), sink.sink()));
    ASSERT_TRUE(good) << qPrintable(good.error().logName());
    // The same sink served the refused fetches, so an exact match also shows that they delivered
    // nothing.
    EXPECT_EQ(sink.bytes, pattern(100, 50));
    EXPECT_EQ(syncwait::wait(session->state()), (PeerSessionState{true, true}));
}

TEST(PeerSession, StallAndCloseMidPayloadFailTheSession)
{
    // Announces the full length asked for, 1000 bytes, but sends 100 and leaves the connection
    // open, so only the inactivity limit can end the fetch.
    FakeUploader stall([](QTcpSocket &s, const QByteArray &command) {
        s.write(fakepeer::answerHeader(command));
        s.write(pattern(0, 100)); // then nothing
    });
    auto session = opened(stall);
    Collected sink;
    QElapsedTimer clock;
    clock.start();
    auto r = syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, 1000), PeerTransferTimeout::inactivity(0.3), sink.sink()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::timeout);
    // A little under the 0.3 s limit, to leave room for timer rounding.
    EXPECT_GE(clock.elapsed(), 250);
    // Bytes reach the sink as they arrive, before the outcome is known, so a failed fetch can
    // leave a partial result behind.
    EXPECT_EQ(sink.bytes, pattern(0, 100));
    EXPECT_FALSE(syncwait::wait(session->state()).open);
    // A later fetch gets the session's first failure.
    EXPECT_EQ(syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, 1), PeerTransferTimeout::inactivity(1), sink.sink())).error().kind(),
              Kind::timeout);

    // The inactivity time counts from the last chunk: a payload that trickles in, a part each
    // half second, outlives it many times over (a second and a half of margin for a loaded
    // machine) and arrives whole.
    FakeUploader trickle([](QTcpSocket &s, const QByteArray &command) {
        // The six parts are due from 500 to 3000 ms. The whole takes longer than the 2 s limit
        // while each gap is only 500 ms, so a limit counted from the start would fail here. The
        // socket is the timers' context, so they are dropped if it is destroyed.
        s.write(fakepeer::answerHeader(command));
        for (int part = 0; part < 6; ++part)
            QTimer::singleShot(500 * (part + 1), &s, [&s, part] { s.write(pattern(part * 10, 10)); });
    });
    auto steady = opened(trickle);
    Collected trickled;
    clock.restart();
    auto whole = syncwait::wait(steady->fetch(PeerTransferRequest::file(root(), 0, 60), PeerTransferTimeout::inactivity(2), trickled.sink()));
    ASSERT_TRUE(whole) << qPrintable(whole.error().logName());
    // Well past the 2 s limit, which shows that the limit was really outlived.
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_EQ(trickled.bytes, pattern(0, 60));

    FakeUploader cut([](QTcpSocket &s, const QByteArray &command) {
        s.write(fakepeer::answerHeader(command));
        s.write(pattern(0, 5000));
        // Qt sends what is still in the write buffer before it closes, so the 5000 bytes arrive
        // and the close falls in the middle of the payload: truncated, not a timeout.
        s.disconnectFromHost();
    });
    auto second = opened(cut);
    auto truncated = syncwait::wait(second->fetch(PeerTransferRequest::file(root(), 0, 10000), PeerTransferTimeout::inactivity(5), sink.sink()));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind(), Kind::truncated);
}

TEST(PeerSession, CancellingQueuedAndRunningTransfers)
{
    // Sends a header and no payload, so the first transfer stays running and the two behind it
    // stay queued until something is cancelled.
    FakeUploader slow([](QTcpSocket &s, const QByteArray &command) { s.write(fakepeer::answerHeader(command)); });
    auto session = opened(slow);
    Collected sink;
    TaskCancel first, second;
    auto a = session->fetch(PeerTransferRequest::file(root(), 0, 10), PeerTransferTimeout::inactivity(30), sink.sink(), {}, {}, &first);
    auto b = session->fetch(PeerTransferRequest::file(root(), 0, 10), PeerTransferTimeout::inactivity(30), sink.sink(), {}, {}, &second);
    auto c = session->fetch(PeerTransferRequest::file(root(), 0, 10), PeerTransferTimeout::inactivity(30), sink.sink());
    second.cancel();
    EXPECT_EQ(syncwait::wait(std::move(b)).error().kind(), Kind::cancelled);
    // Cancelling a queued transfer removes only that one; the first is still running, so the
    // session is not quiet.
    EXPECT_FALSE(syncwait::wait(session->state()).quiet);
    first.cancel(); // the running one: the whole session goes
    EXPECT_EQ(syncwait::wait(std::move(a)).error().kind(), Kind::cancelled);
    // This one was not cancelled itself; it ends because the session it was queued on is gone.
    EXPECT_EQ(syncwait::wait(std::move(c)).error().kind(), Kind::cancelled);
    EXPECT_FALSE(syncwait::wait(session->state()).open);
}

TEST(PeerSession, OpeningRules)
{
    FakeUploader up(serveRange);
    auto made = PeerSession::make(up.offer(), QStringLiteral("up"), TransferThrottle::make());
    ASSERT_TRUE(made);
    auto session = made.value();
    Collected sink;
    // Runs only as far as its first wait. The fetch and the second open() below therefore meet a
    // session that is still connecting, and neither refusal may disturb the opening under way.
    auto opening = session->open(10);
    EXPECT_EQ(syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, 1), PeerTransferTimeout::inactivity(1), sink.sink())).error().kind(),
              Kind::connectionFailed);
    EXPECT_EQ(syncwait::wait(session->open(10)).error().kind(), Kind::busy);
    EXPECT_TRUE(syncwait::wait(std::move(opening)));

    // Closed without ever being opened. A later fetch answers cancelled, unlike the
    // connectionFailed of a session that is not open yet.
    auto never = PeerSession::make(up.offer(), QStringLiteral("up"), TransferThrottle::make()).value();
    QCoro::waitFor(never->close()); // at once
    EXPECT_EQ(syncwait::wait(never->fetch(PeerTransferRequest::file(root(), 0, 1), PeerTransferTimeout::inactivity(1), sink.sink())).error().kind(),
              Kind::cancelled);

    // The same reachable uploader with only the permission taken away. The refusal comes from
    // make(), before there is a session to connect.
    PeerOffer blocked = up.offer();
    blocked.allowLoopback = false;
    EXPECT_EQ(PeerSession::make(blocked, QStringLiteral("up"), TransferThrottle::make()).error().kind(), Kind::disallowedEndpoint);
    // '|' ends an NMDC command, so a nick containing it would break the message that carries it in
    // two.
    EXPECT_EQ(PeerSession::make(up.offer(), QStringLiteral("bad|nick"), TransferThrottle::make()).error().kind(), Kind::invalidNickname);
}

// A throttle clock that moves only by the waits the throttle asks for, so the pacing it imposes
// is measured exactly however busy the machine is. The first wait is also held for a real
// 0.3 s, longer than the fetch's inactivity limit.
struct ThrottleTime {
    // Seconds on the pretend clock, which after a test add up to the whole wait the throttle
    // imposed.
    double now = 0;
    int waits = 0;
    TransferThrottle::Timing timing()
    {
        // Both functions keep a pointer to this object, so it must outlive the throttle that is
        // made from them.
        return {[this] { return now; },
                [this](double seconds, std::function<void()> work) {
                    // Only the first wait is held, 300 ms against the 200 ms inactivity limit of
                    // the range fetch; the later ones cost next to no real time.
                    const int hold = waits++ == 0 ? 300 : 0;
                    // Queued on the application object, so the timer starts in that object's
                    // thread and `work` never runs inside the call that asked for the wait.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [this, seconds, hold, work = std::move(work)] {
                            QTimer::singleShot(hold, QCoreApplication::instance(), [this, seconds, work] {
                                // The clock has to move before the work runs; otherwise the
                                // throttle would look again and find that no time had passed.
                                now += seconds;
                                work();
                            });
                        },
                        Qt::QueuedConnection);
                }};
    }
};

TEST(PeerSession, RangesArePacedByTheThrottleAndListsAreNot)
{
    const QByteArray list = pattern(7, 1024 * 1024);
    FakeUploader up([&](QTcpSocket &s, const QByteArray &command) {
        if (command.contains(" files.xml.bz2 ")) {
            // Written by hand because answerHeader() only echoes the length in the request, while
            // a list's length is known to the uploader alone.
            s.write("$ADCSND file files.xml.bz2 0 " + QByteArray::number(list.size()) + "|");
            s.write(list);
        } else {
            serveRange(s, command);
        }
    });
    ThrottleTime paced;
    auto throttle = TransferThrottle::make(paced.timing());
    // Bytes a second: 2 MiB, twice the size of the list and of the range.
    throttle->setLimit(2 * 1024 * 1024);
    auto session = opened(up, throttle);

    Collected listSink;
    ASSERT_TRUE(syncwait::wait(session->fetch(PeerTransferRequest::fileList(), PeerTransferTimeout::inactivity(5), listSink.sink())));
    EXPECT_EQ(listSink.bytes, list);
    // The list is 1 MiB, as large as the range below, so its size is not what spares it from
    // waiting.
    EXPECT_EQ(paced.waits, 0);
    EXPECT_EQ(throttle->tokens(), 0.0); // the list took nothing from the bucket

    Collected sink;
    ASSERT_TRUE(syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, 1024 * 1024), PeerTransferTimeout::inactivity(0.2), sink.sink())));
    // 1 MiB at 2 MiB/s from an empty bucket takes half a second of refill, and waiting for
    // grants is no inactivity.
    EXPECT_GE(paced.now, 0.5 - 1e-3);
    // Twice the ideal half second, so being charged double for the same bytes would show up here.
    EXPECT_LT(paced.now, 1.0);
    EXPECT_EQ(sink.bytes, pattern(0, 1024 * 1024));
}

TEST(PeerFileClient, TreeLeavesOverASessionAndOneShot)
{
    // 40 leaves of 24 bytes, the size of a Tiger hash: 960 bytes.
    const QByteArray leaves = pattern(0, 24 * 40);
    FakeUploader up([&](QTcpSocket &s, const QByteArray &command) {
        if (command.contains(" tthl ")) {
            s.write("$ADCSND tthl TTH/" + root().base32().toLatin1() + " 0 " + QByteArray::number(leaves.size()) + "|");
            // Many small pieces, each within the stall limit.
            s.write(leaves);
        }
    });
    auto session = opened(up);
    auto got = syncwait::wait(PeerFileClient::tree(*session, root(), 5));
    ASSERT_TRUE(got) << qPrintable(got.error().logName());
    EXPECT_EQ(got.value(), leaves);

    // The timeout is kept in range: 0.01 is raised to 0.05 and 1000 is cut to 300, while infinity
    // becomes 60 and not the upper limit.
    PeerFileClient client(0.01);
    EXPECT_DOUBLE_EQ(client.inactivityTimeout(), 0.05);
    EXPECT_DOUBLE_EQ(PeerFileClient(1000).inactivityTimeout(), 300);
    EXPECT_DOUBLE_EQ(PeerFileClient(std::numeric_limits<double>::infinity()).inactivityTimeout(), 60);
    PeerFileClient once(5);
    // The same fetch without a session of the test's own: the client takes the offer and the nick
    // itself, and is no longer active once the answer is there.
    auto oneShot = syncwait::wait(once.tree(up.offer(), QStringLiteral("up"), root()));
    ASSERT_TRUE(oneShot);
    EXPECT_EQ(oneShot.value(), leaves);
    EXPECT_FALSE(once.active());
    TaskCancel cancelled;
    cancelled.cancel();
    // With the cancel set beforehand, the uploader must not see another "$ADCGET".
    const int before = up.requests;
    EXPECT_EQ(syncwait::wait(once.tree(up.offer(), QStringLiteral("up"), root(), &cancelled)).error().kind(), Kind::cancelled);
    EXPECT_EQ(up.requests, before);
}

// With a total of 300000 the steps are 65536, 131072, 196608 and 262144. Only the fourth reaches
// 256 KiB and is reported; the last byte is reported too, though only 37856 bytes have come since.
TEST(FileListProgressMeter, ReportsTheTotalThenEvery256KiBAndTheLastByte)
{
    std::vector<std::pair<qint64, std::optional<qint64>>> told;
    FileListProgressMeter meter([&](qint64 r, std::optional<qint64> t) { told.emplace_back(r, t); });
    meter.announced(300000);
    for (qint64 n = 65536; n < 300000; n += 65536)
        meter.received(n);
    meter.received(300000);
    ASSERT_EQ(told.size(), 3u);
    // The announcement itself is a report, with nothing received yet, so a display knows the total
    // from the start.
    EXPECT_EQ(told[0], (std::pair<qint64, std::optional<qint64>>{0, 300000}));
    EXPECT_EQ(told[1].first, 262144);
    EXPECT_EQ(told[2].first, 300000);
}
