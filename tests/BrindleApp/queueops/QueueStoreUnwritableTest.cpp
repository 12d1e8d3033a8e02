// The queue store while its database cannot be written: the queue folder on a small tmpfs that
// is filled to its last byte (the test runs itself again inside a mount namespace of its own,
// unshare --mount --map-root-user), and finished files whose history record fails.
#include "StoreFixtures.h"

#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace opsfixtures;

namespace {

using StateKind = DownloadQueueJournal::StateKind;
using Identity = SingleDownloadPartialFile::Identity;

const char *const fullDiskFlag = "KX_QUEUE_FULL_DISK";
const QByteArray fullDiskBytes = "partial bytes"; // 13 bytes

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs this program's tests of `filter` again inside a mount namespace; false (with the reason
// in `skip`) when there is none to be had here.
bool runInMountNamespace(const char *filter, QString &skip)
{
    for (const char *program : {"unshare", "mount"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            skip = QString::fromLatin1(program) + QStringLiteral(" is not installed");
            return false;
        }
    }
    if (!runTool(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("true")})) {
        skip = QStringLiteral("mount namespaces are not available here");
        return false;
    }
    QProcess inner;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(fullDiskFlag), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"),
                                            QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
    EXPECT_TRUE(inner.waitForFinished(120000));
    const QByteArray out = inner.readAll();
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return true;
}

void fillDisk(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray block(4096, '\0');
    while (f.write(block) == block.size() && f.flush()) {
    }
}

Identity identityAt(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_dev), quint64(st.st_ino)};
}

// A paused row whose own partial file holds `fullDiskBytes`, of a download of that size.
DownloadQueueJournal::Entry pausedRowOnDisk(int n, const QString &dir)
{
    auto r = storefixtures::record(n, dir);
    r.state = StateKind::paused;
    r.size = fullDiskBytes.size();
    const QString partial = SingleDownloadDestination{dir, r.fileName}.partialPath(r.jobID);
    QDir().mkpath(QFileInfo(partial).path());
    storefixtures::put(partial, fullDiskBytes);
    r.partial = identityAt(partial);
    r.layout = PartialLayout::ranges;
    r.done = ByteRanges({{0, 7}});
    return r;
}

QString partialPathOf(const DownloadQueueJournal::Entry &r)
{
    return SingleDownloadDestination{r.directory, r.fileName}.partialPath(r.jobID);
}

QString destinationPathOf(const DownloadQueueJournal::Entry &r)
{
    return SingleDownloadDestination{r.directory, r.fileName}.path();
}

qint64 rowsIn(const Rig &rig, const char *table)
{
    storefixtures::Raw raw(DownloadQueueJournal(rig.queueFolder()).databasePath());
    return raw.number(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
}

} // namespace

// A removal made while the queue database cannot be written (its disk full) stays made: the entry
// is gone from the queue at once, the problem is shown with its reason, the row and the file stay
// together on disk while nothing can be written, and once space is back the deletion and its mark
// are written by themselves, then the file goes. The next start does not bring the entry back.
TEST(QueueStoreUnwritable, ARemovalOnAFullDiskIsWrittenOnceSpaceIsBackAndNeverUndone)
{
    if (qEnvironmentVariableIsEmpty(fullDiskFlag)) {
        QString skip;
        if (!runInMountNamespace("QueueStoreUnwritable.ARemoval*", skip))
            GTEST_SKIP() << skip.toStdString();
        return;
    }
    Rig rig;
    ASSERT_TRUE(QDir().mkpath(rig.queueFolder()));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=1m"), QStringLiteral("tmpfs"), rig.queueFolder()}));
    const QString dir = rig.downloads();
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto removed = pausedRowOnDisk(1, dir);
    const auto other = pausedRowOnDisk(2, dir);
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({removed, other}, {}, 5));
    const QString ballast = rig.queueFolder() + QStringLiteral("/ballast");
    const QString fullText = QString::fromLocal8Bit(strerrordesc_np(ENOSPC));
    {
        auto o = rig.options();
        o.resumesAtLaunch = false;
        auto store = rig.make(o);
        ASSERT_TRUE(store->queue().entry(removed.jobID));
        fillDisk(ballast);
        store->remove({removed.jobID});
        EXPECT_FALSE(store->queue().entry(removed.jobID));
        ASSERT_TRUE(until([&] { return store->message().has_value(); }));
        EXPECT_TRUE(store->message()->contains(fullText)) << store->message()->toStdString();
        // Failed writes are tried again for a while: the row and the file stay together.
        QDeadlineTimer retrying(2500);
        while (!retrying.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_EQ(rowsIn(rig, "entries"), 2);
            ASSERT_TRUE(QFile::exists(partialPathOf(removed)));
        }
        ASSERT_TRUE(QFile::remove(ballast));
        EXPECT_TRUE(until([&] { return !QFile::exists(partialPathOf(removed)) && rowsIn(rig, "removals") == 0; }, 20000))
            << "the removal was never written and finished once space came back";
        EXPECT_EQ(rowsIn(rig, "entries"), 1);
        EXPECT_FALSE(store->message()) << "the problem stays shown after writes succeed again";
        EXPECT_TRUE(QFile::exists(partialPathOf(other)));
        stop(*store);
    }
    auto o = rig.options();
    o.resumesAtLaunch = false;
    auto again = rig.make(o);
    EXPECT_FALSE(again->queue().entry(removed.jobID));
    EXPECT_TRUE(again->queue().entry(other.jobID));
    stop(*again);
    again.reset();
    EXPECT_TRUE(runTool(QStringLiteral("umount"), {QStringLiteral("-l"), rig.queueFolder()}));
}

// A finished file whose history record fails is written as finished, never as a download to
// take up again: it is recorded once when the record can be made (tried again in the session,
// or at the next start, even when the user has moved the file away meanwhile), and its row then
// goes. It never comes back to the queue.
TEST(QueueStoreUnwritable, AFinishedFileWhoseRecordFailedIsRecordedOnceAndNeverQueuedAgain)
{
    const struct Case {
        const char *what;
        int failures;          // records refused before one is taken
        bool movedBeforeRestart; // the user moves the file away while the application is closed
    } cases[] = {
        {"tried again in the session", 1, false},
        {"recorded at the next start, file moved away", 1000, true},
        {"recorded at the next start, file in place", 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const QString dir = rig.downloads();
        QDir().mkpath(dir);
        // The row as the save at the start of the whole-file check leaves it, its file in place.
        auto r = pausedRowOnDisk(1, dir);
        r.done = ByteRanges({{0, r.size}});
        ASSERT_TRUE(QFile::rename(partialPathOf(r), destinationPathOf(r)));
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));

        int calls = 0;
        std::vector<QUuid> recorded;
        const auto recorder = [&](int refusals) {
            return [&, refusals](const DownloadQueueStore::FinishedDownload &f, std::function<void(bool)> written) {
                if (++calls <= refusals)
                    return written(false);
                recorded.push_back(f.job.id);
                written(true);
            };
        };
        {
            auto o = rig.options();
            o.recordFinished = recorder(c.failures);
            auto store = rig.make(o);
            EXPECT_FALSE(store->queue().entry(r.jobID));
            // The queue says so too, not only the history's section.
            ASSERT_TRUE(store->message());
            EXPECT_TRUE(store->message()->contains(r.fileName)) << store->message()->toStdString();
            if (c.failures < 1000) {
                EXPECT_TRUE(until([&] { return recorded.size() == 1 && rig.saved().empty(); }, 10000));
                EXPECT_FALSE(store->message()) << "the problem stays shown once the record is made";
            } else {
                ASSERT_TRUE(until([&] {
                    const auto saved = rig.saved();
                    return saved.size() == 1 && saved.front().state == StateKind::completed;
                })) << "the row is not written as finished";
            }
            stop(*store);
        }
        if (c.movedBeforeRestart) {
            ASSERT_TRUE(QFile::rename(destinationPathOf(r), dir + QStringLiteral("/moved.bin")));
        }
        auto o = rig.options();
        o.recordFinished = recorder(0);
        auto store = rig.make(o);
        EXPECT_FALSE(store->queue().entry(r.jobID)) << "a finished download came back to the queue";
        EXPECT_EQ(store->queue().count(), 0);
        EXPECT_TRUE(until([&] { return rig.saved().empty(); }));
        stop(*store);
        EXPECT_EQ(recorded, std::vector<QUuid>{r.jobID});
        EXPECT_TRUE(rig.saved().empty());
    }
}
