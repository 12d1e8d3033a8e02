/*
 * Runs several SingleInstance objects inside one process to check which copy becomes primary and
 * what a later copy hands over. The running copy claims on the test thread and answers only while
 * that thread's events are processed. claimElsewhere plays the second process with a blocking
 * claim on another thread, while sendRaw writes hand-made bytes to the same socket. The copies
 * find each other through files in a shared folder, named after the identity with ".lock" and
 * ".sock" added.
 */
#include "BrindleApp/platform/SingleInstance.h"
#include "BrindleApp/platform/XdgPaths.h"

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
const QString kCurrent = QStringLiteral("local.orrery.KestrixDC");
const QStringList kEarlier{QStringLiteral("local.orrery.Kestrixhub"), QStringLiteral("local.orrery.BrindlePrototype")};

// Claims from another thread (as a second process would, blocking) while this thread runs the
// running copy's event loop.
SingleInstance::Claim claimElsewhere(const QString &identity, const QString &folder, const QStringList &args, int timeoutMs = 3000)
{
    // The flag ends the event loop below; result is read after the join, so it needs no lock of
    // its own.
    std::atomic<bool> done{false};
    SingleInstance::Claim result = SingleInstance::Claim::unavailable;
    std::thread t([&] {
        // Built inside the thread so that the object belongs to the thread that blocks in claim.
        SingleInstance second(identity, kEarlier, folder);
        result = second.claim(args, timeoutMs);
        done = true;
    });
    // Five seconds beyond the claim's own timeout, 8000 ms by default, so a claim that times out
    // still ends the loop through the flag.
    const QDeadlineTimer deadline(timeoutMs + 5000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    // Events that arrived after the loop's last round are handled here, before the caller checks
    // what was received.
    QCoreApplication::processEvents();
    return result;
}

// Writes `message` to the running copy's socket as a foreign sender would, while this thread
// runs the running copy's events; what came back once the copy closed the connection, or none
// when it kept it open.
std::optional<QByteArray> sendRaw(const QString &socketPath, const QByteArray &message)
{
    QLocalSocket raw;
    raw.connectToServer(socketPath);
    if (!raw.waitForConnected(2000))
        return std::nullopt;
    raw.write(message);
    QByteArray reply;
    const QDeadlineTimer deadline(3000);
    // Both ends of the connection live on this thread, so short waits for the client alternate
    // with a round of events for the running copy. One long wait would starve the side that has to
    // answer.
    while (raw.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        raw.waitForBytesWritten(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        raw.waitForReadyRead(10);
        reply += raw.readAll();
    }
    if (raw.state() == QLocalSocket::ConnectedState)
        return std::nullopt;
    // Bytes that came in together with the disconnect are still buffered and belong to the reply.
    return reply + raw.readAll();
}
}

TEST(SingleInstance, SecondCopyHandsItsArgumentsOver)
{
    const QString folder = XdgPaths::privateRuntimeDir();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(kxtest::testHome()));

    SingleInstance first(kCurrent, kEarlier, folder);
    QList<QStringList> received;
    // Context object of the connection. Declared after the list, it is destroyed first, which cuts
    // the connection before the list goes away.
    QObject watching;
    QObject::connect(&first, &SingleInstance::argumentsReceived, &watching, [&](const QStringList &a) { received.append(a); });
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::primary);

    // A message is one line of JSON, so the line feed, quotes and backslash in the third case must
    // be escaped on the way and restored on arrival. Its 5000 Cyrillic letters take 10000 bytes in
    // UTF-8.
    const QStringList cases[] = {
        {QStringLiteral("magnet:?xt=urn:tree:tiger:AAAA&dn=a b"), QStringLiteral("dchub://hub.example:411")},
        {}, // a bare second start only brings the running copy forward
        {QStringLiteral("adcs://h:1/\n\"quoted\"\\"), QString(5000, QChar(u'ж'))},
    };
    for (const QStringList &args : cases) {
        received.clear();
        EXPECT_EQ(claimElsewhere(kCurrent, folder, args), SingleInstance::Claim::handedOver);
        // One signal per hand-over, also for the empty list; the assertion also guards the call to
        // first() below.
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first(), args);
    }

    // The socket and lock are reachable by this user only.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstance, CopyUnderAnEarlierIdentityAlsoCounts)
{
    QTemporaryDir dir;
    // The old copy uses the second of the two earlier identities, so the newer one has to look
    // past the first entry to find it.
    SingleInstance old(kEarlier.last(), {}, dir.path());
    QStringList received;
    QObject watching;
    QObject::connect(&old, &SingleInstance::argumentsReceived, &watching, [&](const QStringList &a) { received = a; });
    ASSERT_EQ(old.claim({}), SingleInstance::Claim::primary);
    EXPECT_EQ(claimElsewhere(kCurrent, dir.path(), {QStringLiteral("nmdc://x")}), SingleInstance::Claim::handedOver);
    EXPECT_EQ(received, QStringList{QStringLiteral("nmdc://x")});
    // The current identity's lock was never taken.
    EXPECT_FALSE(QFile::exists(dir.filePath(kCurrent + QStringLiteral(".lock"))));
}

TEST(SingleInstance, LockHeldButNobodyAnswers)
{
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath(kCurrent + QStringLiteral(".lock"))).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so a separate open of this file conflicts
    // with it even within one process. No socket listens here, so the claim can neither take the
    // lock nor hand over.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SingleInstance second(kCurrent, kEarlier, dir.path());
    EXPECT_EQ(second.claim({QStringLiteral("x")}, 300), SingleInstance::Claim::otherRunning);
    ::close(fd);
}

TEST(SingleInstance, StaleSocketAndReleasedLockAreTakenOver)
{
    QTemporaryDir dir;
    {
        SingleInstance gone(kCurrent, kEarlier, dir.path());
        ASSERT_EQ(gone.claim({}), SingleInstance::Claim::primary);
    }
    // A crashed copy leaves its socket file behind.
    QLocalServer stale;
    // Listening fails if the path is already taken, so a socket file left there is cleared first.
    QLocalServer::removeServer(dir.filePath(kCurrent + QStringLiteral(".sock")));
    ASSERT_TRUE(stale.listen(dir.filePath(kCurrent + QStringLiteral(".sock"))));
    SingleInstance next(kCurrent, kEarlier, dir.path());
    // The stale server holds no lock, so its socket must not stop the claim. The hand-over below
    // then shows that new connections reach this copy and not the stale one.
    EXPECT_EQ(next.claim({}), SingleInstance::Claim::primary);
    EXPECT_EQ(claimElsewhere(kCurrent, dir.path(), {QStringLiteral("a")}), SingleInstance::Claim::handedOver);
}

TEST(SingleInstance, MalformedAndOversizedMessagesAreDropped)
{
    QTemporaryDir dir;
    SingleInstance first(kCurrent, kEarlier, dir.path());
    int received = 0;
    QObject counting;
    QObject::connect(&first, &SingleInstance::argumentsReceived, &counting, [&](const QStringList &) { ++received; });
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::primary);

    // In order: valid JSON that is no list, a list whose entries are not strings, text that is no
    // JSON, and a message past the size limit.
    const QByteArray cases[] = {
        "{\"not\":\"a list\"}\n",
        "[1,2]\n",
        "not json\n",
        QByteArray(SingleInstance::maxMessageBytes + 10, '['), // never ends its line
    };
    for (const QByteArray &message : cases) {
        const std::optional<QByteArray> reply = sendRaw(dir.filePath(kCurrent + QStringLiteral(".sock")), message);
        ASSERT_TRUE(reply.has_value()) << "the connection stayed open: " << message.left(20).constData();
        EXPECT_FALSE(reply->startsWith("ok")) << message.left(20).constData();
    }
    EXPECT_EQ(received, 0);
    // The running copy must still serve a proper sender after turning the others away.
    EXPECT_EQ(claimElsewhere(kCurrent, dir.path(), {QStringLiteral("ok")}), SingleInstance::Claim::handedOver);
    EXPECT_EQ(received, 1);
}

// A later copy hands over at most 16 links, each at most 64 KiB as written: far more than any
// link may be, so an oversized link still arrives (cut) and is refused by name downstream.
TEST(SingleInstance, HandOverIsBoundedPerLinkAndInCount)
{
    QTemporaryDir dir;
    SingleInstance first(kCurrent, kEarlier, dir.path());
    QList<QStringList> received;
    QObject watching;
    QObject::connect(&first, &SingleInstance::argumentsReceived, &watching, [&](const QStringList &a) { received.append(a); });
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::primary);

    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(QStringLiteral("dchub://hub%1.example.org").arg(i));
    const QString huge = QStringLiteral("magnet:?xt=") + QString(200 * 1024, QLatin1Char('a'));
    const QString controls = QString(20 * 1024, QChar(u'\u0001')); // six bytes each as written
    const QString quotes = QString(40 * 1024, QLatin1Char('"'));    // two bytes each as written
    EXPECT_EQ(claimElsewhere(kCurrent, dir.path(), twenty), SingleInstance::Claim::handedOver);
    EXPECT_EQ(claimElsewhere(kCurrent, dir.path(), {huge, controls, quotes, QStringLiteral("ok")}), SingleInstance::Claim::handedOver);
    ASSERT_EQ(received.size(), 2);
    // The first 16 links are kept in order, hub0 to hub15; the last four are dropped.
    EXPECT_EQ(received[0], twenty.mid(0, SingleInstance::maxArguments));
    ASSERT_EQ(received[1].size(), 4);
    EXPECT_TRUE(huge.startsWith(received[1][0]));
    // Plain letters take one byte each, so the cut falls at exactly 65536 characters.
    EXPECT_EQ(received[1][0].size(), SingleInstance::maxArgumentBytes);
    EXPECT_GT(received[1][1].size(), 4096);
    // 20480 control characters would take 122880 bytes. At six bytes each at most 10922 fit, and
    // an escape must not be split.
    EXPECT_LE(received[1][1].size() * 6, SingleInstance::maxArgumentBytes);
    // 40960 quotes would take 81920 bytes, so 32768 of them remain.
    EXPECT_EQ(received[1][2].size(), SingleInstance::maxArgumentBytes / 2);
    EXPECT_EQ(received[1][3], QStringLiteral("ok"));

    // A sender that ignores the bounds is turned away whole.
    QByteArray seventeen = "[";
    for (int i = 0; i < 17; ++i)
        seventeen += i ? ",\"x\"" : "\"x\"";
    seventeen += "]\n";
    // One byte over the limit, as the list above is one entry over the count.
    const QByteArray tooLong = "[\"" + QByteArray(SingleInstance::maxArgumentBytes + 1, 'a') + "\"]\n";
    for (const QByteArray &message : {seventeen, tooLong}) {
        const std::optional<QByteArray> reply = sendRaw(dir.filePath(kCurrent + QStringLiteral(".sock")), message);
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->startsWith("ok"));
    }
    EXPECT_EQ(received.size(), 2);
}
