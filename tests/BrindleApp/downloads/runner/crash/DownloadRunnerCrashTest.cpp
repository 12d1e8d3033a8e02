// A download killed with SIGKILL: killed while it transfers, the next run resumes from its last
// checkpoint, keeps what was received and fetches in all at most the size plus one longest
// segment per source; the destination never holds a partial file. Killed while it verifies or
// moves the file into place, the destination holds the verified file or nothing.
#include "BrindleApp/downloads/runner/FileUploader.h"
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "support/KilledWriter.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <random>

namespace {

// Runs downloads in a child process, kills it at a chosen point and judges what is left on disk.
// The fixture writes a random source file, computes its hash tree and serves it from two
// uploaders, each on its own thread in the test process, so they outlive the kill and their byte
// counts span both runs. A second child given the same work folder and job id finds the first
// one's state and goes on from it.
const QString writer = QStringLiteral(KX_BIN_DIR "/DownloadRunnerCrashWriter");
constexpr qint64 kSize = 48 << 20;
constexpr qint64 kLongestSegment = 64 << 20;

QByteArray sha256(const QString &path)
{
    // A file that can't be opened or read gives an empty array, so a missing destination compares
    // unequal to a readable source.
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

class DownloadCrash : public ::testing::Test {
protected:
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kxcrash-XXXXXX")};
    // Built from dir, so it must stay declared after it.
    QString source = dir.path() + QStringLiteral("/source.bin");
    std::optional<HashTree> tree;
    // Entry i of threads, uploaders and ports belongs to the same uploader; TearDown and
    // arguments() rely on that order.
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<kxtest::FileUploader *> uploaders;
    std::vector<quint16> ports;

    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(writer));
        ASSERT_TRUE(kxtest::writeRandomFile(source, kSize, 20261214));
        HashTreeChecker checker(kxtest::binDir() + QStringLiteral("/Treewarden"));
        const qint64 block = HashTreeChecker::derivedBlockSize(512, kSize);
        auto leaves = syncwait::wait(checker.leaves(source, kSize, block));
        ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
        tree = HashTree{leaves->root, kSize, block, leaves->leaves};
        // 40 MiB/s per connection: the download takes long enough to be killed in the middle.
        for (const char *nick : {"up1", "up2"}) {
            auto thread = std::make_unique<QThread>();
            thread->start();
            // Has no parent, since moveToThread refuses an object with one; TearDown deletes it.
            auto *u = new kxtest::FileUploader(QString::fromLatin1(nick), source, tree->data(), 400 * 1024);
            u->moveToThread(thread.get());
            quint16 port = 0;
            // Blocks until listen() has returned on the uploader's thread, so port is set before
            // it is stored and the captured reference stays valid.
            QMetaObject::invokeMethod(u, [&] { port = u->listen(); }, Qt::BlockingQueuedConnection);
            ports.push_back(port);
            uploaders.push_back(u);
            threads.push_back(std::move(thread));
        }
    }
    void TearDown() override
    {
        for (std::size_t i = 0; i < uploaders.size(); ++i) {
            kxtest::FileUploader *u = uploaders[i];
            // The uploader is deleted on its own thread, which needs that thread's event loop
            // still running, so this comes before quit(). The wait() then matters because
            // destroying a running QThread aborts the process.
            QMetaObject::invokeMethod(u, [u] { delete u; }, Qt::BlockingQueuedConnection);
            threads[i]->quit();
            threads[i]->wait();
        }
    }
    qint64 served() const { return uploaders[0]->served() + uploaders[1]->served(); }
    QStringList arguments(const QString &work, const QUuid &id) const
    {
        // The order must match the child's args[1] to args[6].
        return {work, id.toString(QUuid::WithoutBraces), QString::number(kSize), tree->root.base32(),
                QString::number(ports[0]), QString::number(ports[1])};
    }
    static QString finalPath(const QString &work) { return work + QStringLiteral("/dest/f.bin"); }
    static QString partialPath(const QString &work, const QUuid &id)
    {
        return work + QStringLiteral("/dest/f.bin.") + id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".brpart");
    }
    QByteArray runToEnd(const QStringList &args)
    {
        QProcess p;
        p.start(writer, args);
        // A timeout fails the test but still returns the output so far; callers look for the "end
        // completed" line in it.
        EXPECT_TRUE(p.waitForFinished(120000));
        return p.readAllStandardOutput();
    }
};

} // namespace

TEST_F(DownloadCrash, KilledWhileTransferringResumesWithWhatItHad)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 300);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString work = dir.path() + QStringLiteral("/t%1").arg(run);
        QDir().mkpath(work);
        const QUuid id = QUuid::createUuid();
        const qint64 before = served();
        // Each uploader stops at a quarter of the file until the kill, so the first run is killed
        // part-way however slowly a loaded machine runs it; the kill lands while bytes still
        // arrive or after they stopped.
        for (kxtest::FileUploader *u : uploaders)
            u->holdAt(u->served() + kSize / 4);
        // The child prints a number after each checkpoint, so 3 means its third one.
        const int reported = kxtest::runUntilReportedThenKill(writer, arguments(work, id), 3, delay(random));
        // Lifts the hold; the resumed run could not finish otherwise.
        for (kxtest::FileUploader *u : uploaders)
            u->holdAt(-1);
        ASSERT_GE(reported, 3);
        EXPECT_FALSE(QFileInfo::exists(finalPath(work))) << "a partial file in the destination";
        const qint64 firstRun = served() - before;
        ASSERT_LT(firstRun, kSize) << "killed too late to test a resume";
        ASSERT_TRUE(QFileInfo::exists(work + QStringLiteral("/state.json"))) << "the killed run left no state to resume from";

        const QByteArray out = runToEnd(arguments(work, id));
        EXPECT_TRUE(out.contains("end completed")) << out.toStdString();
        EXPECT_EQ(sha256(finalPath(work)), sha256(source));
        EXPECT_FALSE(QFileInfo::exists(partialPath(work, id)));
        const qint64 total = served() - before;
        // The difference is what the second run alone fetched.
        EXPECT_LT(total - firstRun, kSize) << "the resumed run fetched everything again";
        // 48 MiB plus twice 64 MiB, so 176 MiB at most.
        EXPECT_LE(total, kSize + kLongestSegment * 2);
    }
}

TEST_F(DownloadCrash, KilledWhileVerifyingLeavesTheVerifiedFileOrNone)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> delay(0, 60);
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString work = dir.path() + QStringLiteral("/v%1").arg(run);
        QDir().mkpath(work);
        const QUuid id = QUuid::createUuid();
        // 100000 is the child's marker for the start of verification, not a checkpoint count.
        const int reported = kxtest::runUntilReportedThenKill(writer, arguments(work, id), 100000, delay(random));
        ASSERT_EQ(reported, 100000);
        if (QFileInfo::exists(finalPath(work))) {
            EXPECT_EQ(sha256(finalPath(work)), sha256(source));
            EXPECT_FALSE(QFileInfo::exists(partialPath(work, id)));
        } else {
            // The kill came before the move, so the partial file must still be whole; a missing
            // one has size 0 and fails here.
            EXPECT_EQ(QFileInfo(partialPath(work, id)).size(), kSize);
        }
    }
}
