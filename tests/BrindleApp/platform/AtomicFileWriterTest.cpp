/*
 * Checks that a write replaces a file in one step, so that a reader finds the old contents or the
 * new and never a part. Each test works in its own temporary folder and looks at contents, mode or
 * folder listing after a write, a failed write, a killed writer or a sweep. The listing matters as
 * much as the contents, because a temporary file left behind shows only there. The sweep tests
 * depend on how temporary files are named and on the lock a writer holds.
 */
#include "BrindleApp/platform/AtomicFileWriter.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    // The marker keeps a missing file apart from an empty one, which is a valid result here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Only the named entries, no temporary leftovers.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    // lstat looks at a link itself, not at its target. The zeroed struct makes a failed call
    // return 0, which no expected mode equals.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}
}

TEST(AtomicFileWriter, WritesReplacesAndSetsMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));

    struct Case {
        QByteArray data;
        mode_t mode;
    };
    // Each case overwrites the one before. A shorter text after a longer one (3 bytes after 3 MiB)
    // would show a tail left over, and going from 0644 back to 0600 shows that the replaced file's
    // mode is not kept.
    const Case cases[] = {
        {"first", 0600},
        {"", 0600},                          // empty contents are a valid file
        {QByteArray(3 * 1024 * 1024, 'x'), 0644}, // large writes go through completely
        {QByteArray("a\0b", 3), 0600},
    };
    for (const Case &c : cases) {
        const auto r = AtomicFileWriter::write(path, c.data, c.mode);
        ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
        EXPECT_EQ(readAll(path), c.data);
        EXPECT_EQ(modeOf(path), c.mode);
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("state.json")});
    }
}

TEST(AtomicFileWriter, NamesAtTheFileSystemLimitCanBeWritten)
{
    QTemporaryDir dir;
    // A temporary name made of a dot, this name, ".tmp-" and six characters would be 267 long,
    // over the limit of 255, so the writer needs a shorter one here.
    const QString longest = dir.filePath(QString(255, QLatin1Char('n')));
    ASSERT_TRUE(AtomicFileWriter::write(longest, "x").ok());
    EXPECT_EQ(readAll(longest), QByteArray("x"));
    EXPECT_FALSE(AtomicFileWriter::write(longest + QLatin1Char('n'), "x").ok());
    EXPECT_EQ(entries(dir.path()).size(), 1);
}

TEST(AtomicFileWriter, FailureLeavesOldContentsAndNoTemporaryFile)
{
    QTemporaryDir dir;
    // The target is a folder that is not empty: the final rename must fail.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    // The temporary file is already written when the rename fails, so the listing below also
    // proves its removal.
    const auto r = AtomicFileWriter::write(blocked, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().step, AtomicWriteError::Step::rename);
    EXPECT_NE(r.error().systemError, 0);
    EXPECT_FALSE(r.error().description().isEmpty());
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("blocked")});

    // A missing folder fails before anything is written.
    const auto missing = AtomicFileWriter::write(dir.filePath(QStringLiteral("no/such/file")), "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().step, AtomicWriteError::Step::createTemporary);
    EXPECT_EQ(missing.error().systemError, ENOENT);
}

TEST(AtomicFileWriter, ReplacesASymbolicLinkWithoutTouchingItsTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    const QString link = dir.filePath(QStringLiteral("settings"));
    ASSERT_TRUE(AtomicFileWriter::write(target, "precious").ok());
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(AtomicFileWriter::write(link, "new").ok());
    EXPECT_EQ(readAll(target), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(link), QByteArray("new"));
}

// A writer killed at an arbitrary moment never leaves a mixed or truncated file behind.
TEST(AtomicFileWriter, KilledWriterLeavesOneWholeVersion)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    // The two versions differ in letter and length, so a mixture or a cut-off file equals neither.
    const QByteArray a(512 * 1024, 'a');
    const QByteArray b(256 * 1024, 'b');
    ASSERT_TRUE(AtomicFileWriter::write(path, a).ok());
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child stays in this loop until it is killed, so it never returns into the test
        // framework. It starts with b, a change from the a on disk.
        if (child == 0) {
            for (int i = 0;; ++i)
                (void)AtomicFileWriter::write(path, i % 2 ? a : b);
        }
        ::usleep(20000 + round * 7000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been reaped by now, so nothing writes while this reads.
        const QByteArray now = readAll(path);
        EXPECT_TRUE(now == a || now == b) << "size " << now.size();
    }
    // What the killed writers left half written goes at the next start.
    AtomicFileWriter::removeStaleTemporaries(dir.path());
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("journal")});
}

TEST(AtomicFileWriter, LeftoversOfOurNamingGoButAFileBeingWrittenStays)
{
    QTemporaryDir dir;
    const auto make = [&](const char *name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name;
        f.write("half");
    };
    // Ours, left by interrupted writes.
    make(".state.json.tmp-a1B2c3");
    make(".x.tmp-000000");
    // Not ours, or not a plain file.
    make("state.json.tmp-a1B2c3");
    // Six letters or digits must end the name: five, a further suffix or an underscore do not
    // match.
    make(".state.json.tmp-a1B2c");
    make(".state.json.tmp-a1B2c3.bak");
    make(".state.json.tmp-a1B2_3");
    make("target");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".folder.tmp-a1B2c3")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral(".link.tmp-a1B2c3"))));
    // One a writer is filling right now (it holds the lock a write takes).
    make(".busy.tmp-q1W2e3");
    // A flock() lock belongs to the open file description, so the sweep's own open of this file
    // meets the lock even though both are in one process.
    const int busy = ::open(QFile::encodeName(dir.filePath(QStringLiteral(".busy.tmp-q1W2e3"))).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    EXPECT_EQ(AtomicFileWriter::removeStaleTemporaries(dir.path()), 2);
    EXPECT_EQ(entries(dir.path()),
              (QStringList{QStringLiteral(".busy.tmp-q1W2e3"), QStringLiteral(".folder.tmp-a1B2c3"),
                           QStringLiteral(".link.tmp-a1B2c3"), QStringLiteral(".state.json.tmp-a1B2_3"),
                           QStringLiteral(".state.json.tmp-a1B2c"), QStringLiteral(".state.json.tmp-a1B2c3.bak"),
                           QStringLiteral("state.json.tmp-a1B2c3"), QStringLiteral("target")}));
    ::close(busy);
    // Closing the descriptor released the lock, so the file is now a plain leftover.
    EXPECT_EQ(AtomicFileWriter::removeStaleTemporaries(dir.path()), 1);
    EXPECT_EQ(AtomicFileWriter::removeStaleTemporaries(dir.filePath(QStringLiteral("missing"))), 0);

    // A write while a sweep runs loses nothing.
    const QString path = dir.filePath(QStringLiteral("settings"));
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done)
            AtomicFileWriter::removeStaleTemporaries(dir.path());
    });
    // Failures are counted and checked after the join: a fatal assertion leaving the test before
    // it would destroy a joinable std::thread, which ends the process.
    int failed = 0;
    for (int i = 0; i < 300; ++i)
        failed += AtomicFileWriter::write(path, QByteArray::number(i)).ok() ? 0 : 1;
    done = true;
    sweeper.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(readAll(path), QByteArray("299"));
}
