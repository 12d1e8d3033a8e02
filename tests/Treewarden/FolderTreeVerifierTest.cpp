// Whole-file checks of a folder's files by one warm tree helper under the real sandbox: many
// files cost one helper start, a helper that dies or is killed is replaced, a stop ends the check
// (and the helper hashing it), and an idle helper goes. Helper starts are counted by a launcher
// that notes its process id and becomes the real bwrap.
#include "BrindleApp/foundation/FolderTreeVerifier.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Treewarden/Base32.h"
#include "Treewarden/TigerTree.h"
#include "support/FileDigests.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using K = TigerTreeVerificationError::Kind;
using Verified = Result<TigerTreeVerification, FolderTreeVerifier::Error>;

QString folderHelper() { return kxtest::binDir() + QStringLiteral("/Treewarden"); }

// Random bytes written to `path`; their root, and their leaves at `blockSize` when asked.
TigerTreeRoot writeRootedFile(const QString &path, qint64 size, quint32 seed, QStringList *leaves = nullptr,
                              qint64 blockSize = 1024)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    treewarden::TigerHasher hasher;
    treewarden::TigerTreeBuilder builder(hasher, std::uint64_t(blockSize), [leaves](const treewarden::Digest &leaf) {
        if (leaves)
            leaves->append(QString::fromStdString(treewarden::encodeBase32(leaf)));
    });
    builder.update(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    return *TigerTreeRoot::validating(QString::fromStdString(treewarden::encodeBase32(builder.finish())));
}

int openHelperDescriptors();

struct FolderChecks : ::testing::Test {
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/kxfolderchecks-XXXXXX")};
    QString launcher;
    QString starts;

    void SetUp() override
    {
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox does not run here";
        ASSERT_TRUE(QFileInfo(folderHelper()).isExecutable()) << "Treewarden is not built";
        m_descriptors = openHelperDescriptors();
        starts = work.filePath(QStringLiteral("starts"));
        launcher = work.filePath(QStringLiteral("launcher"));
        QFile f(launcher);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho $$ >> '" + QFile::encodeName(starts) + "'\nexec " + QFile::encodeName(SandboxLauncher::launcherPath())
                + " \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Every helper a test started ends with its verifier (a stopped or killed one earlier), and
    // its run's reader ends once it has seen the helper's output and exit end, through the
    // loop: the loop runs until then, so that no reader is left waiting when the process ends.
    void TearDown() override
    {
        const QList<int> helpers = started();
        syncwait::waitUntil([&] {
            return std::all_of(helpers.begin(), helpers.end(), [](int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; });
        }, 5000);
        syncwait::waitUntil([&] { return openHelperDescriptors() <= m_descriptors; }, 5000);
        // The exit reaches the reader as an event posted after its process descriptor is closed.
        syncwait::waitUntil([] { return false; }, 200);
    }

    // The process ids of the helpers started so far, in order.
    QList<int> started() const
    {
        QFile f(starts);
        QList<int> pids;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    pids.append(line.toInt());
        return pids;
    }

    // A helper script that serves checks: it says it hashes each request, then `answer` runs with
    // $id, $size and $root set; built-ins only (the sandbox starts no other program).
    QString serving(const QByteArray &answer)
    {
        const QString path = work.filePath(QStringLiteral("fake") + QString::number(++m_fakes));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nn=0\nwhile read -r verb id size root name; do\nn=$((n + 1))\necho \"hashing $id\"\n" + answer
                + "\ndone\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Starts every check at once, then waits for all of them.
    static std::vector<Verified> verifyAll(FolderTreeVerifier &verifier, const std::vector<std::pair<QString, TigerTreeRoot>> &files,
                                           qint64 size)
    {
        std::vector<std::optional<Verified>> answers(files.size());
        std::vector<QCoro::Task<>> tasks;
        for (std::size_t i = 0; i < files.size(); ++i)
            tasks.push_back([](FolderTreeVerifier &v, QString file, qint64 size, TigerTreeRoot root,
                               std::optional<Verified> &into) -> QCoro::Task<> {
                into.emplace(co_await v.verify(file, size, root));
            }(verifier, files[i].first, size, files[i].second, answers[i]));
        EXPECT_TRUE(syncwait::waitUntil([&] {
            return std::all_of(answers.begin(), answers.end(), [](const auto &a) { return a.has_value(); });
        }, 60000));
        std::vector<Verified> out;
        for (auto &a : answers)
            out.push_back(a ? std::move(*a) : Verified::failure(TigerTreeVerificationError::of(K::busy)));
        return out;
    }

private:
    int m_fakes = 0;
    int m_descriptors = 0;
};

bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The pipes and process descriptors this process holds open: a helper run lets go of its pipes
// only once it has seen the helper's output end, and of its process descriptor once it has seen
// the helper's exit, both a little after the helper's sandbox is gone.
int openHelperDescriptors()
{
    int open = 0;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0)
            open += std::strncmp(target, "pipe:", 5) == 0 || std::strcmp(target, "anon_inode:[pidfd]") == 0;
    }
    return open;
}
}

TEST_F(FolderChecks, ManyFilesOfAFolderAreCheckedByOneHelper)
{
    const QString folder = work.filePath(QStringLiteral("Album"));
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<std::pair<QString, TigerTreeRoot>> files;
    for (int i = 0; i < 40; ++i) {
        const QString path = folder + QStringLiteral("/track %1.bin").arg(i);
        files.emplace_back(path, writeRootedFile(path, 16384, quint32(i)));
    }
    // One file is not what its root says: its actual root comes back.
    const TigerTreeRoot actual = files[7].second;
    files[7].second = files[8].second;

    FolderTreeVerifier verifier(folderHelper(), launcher);
    const auto answers = verifyAll(verifier, files, 16384);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i == 7) {
            ASSERT_FALSE(answers[i].ok());
            const auto *e = std::get_if<TigerTreeVerificationError>(&answers[i].error());
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind, K::mismatch);
            EXPECT_EQ(e->detail, actual.base32());
            continue;
        }
        ASSERT_TRUE(answers[i].ok()) << i;
        EXPECT_EQ(answers[i]->root, files[i].second);
        EXPECT_EQ(answers[i]->size, 16384);
    }
    EXPECT_EQ(started().size(), 1);

    // Later files of the folder go to the same helper; another folder gets one of its own, which
    // sees only its folder.
    const auto later = verifyAll(verifier, {files[0], files[1]}, 16384);
    EXPECT_TRUE(later[0].ok() && later[1].ok());
    EXPECT_EQ(started().size(), 1);
    const QString other = work.filePath(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const TigerTreeRoot otherRoot = writeRootedFile(other + QStringLiteral("/a.bin"), 1000, 99);
    const auto elsewhere = verifyAll(verifier, {{other + QStringLiteral("/a.bin"), otherRoot}}, 1000);
    ASSERT_TRUE(elsewhere[0].ok());
    EXPECT_EQ(started().size(), 2);
    // A link in the folder is not followed, as with a one-shot check.
    ASSERT_TRUE(QFile::link(files[0].first, folder + QStringLiteral("/link.bin")));
    const auto linked = verifyAll(verifier, {{folder + QStringLiteral("/link.bin"), files[0].second}}, 16384);
    ASSERT_FALSE(linked[0].ok());
    EXPECT_EQ(std::get<TigerTreeVerificationError>(linked[0].error()).kind, K::symlink);
}

TEST_F(FolderChecks, AHelperKilledBetweenFilesOrMadeForAnotherFolderIsReplaced)
{
    const QString folder = work.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString a = folder + QStringLiteral("/a");
    const TigerTreeRoot rootA = writeRootedFile(a, 5000, 1);
    FolderTreeVerifier verifier(folderHelper(), launcher);
    ASSERT_TRUE(verifyAll(verifier, {{a, rootA}}, 5000)[0].ok());
    ASSERT_EQ(started().size(), 1);
    ASSERT_EQ(::kill(started().front(), SIGKILL), 0);
    ASSERT_TRUE(syncwait::waitUntil([&] { return processGone(started().front()); }, 20000));
    const auto after = verifyAll(verifier, {{a, rootA}}, 5000);
    EXPECT_TRUE(after[0].ok());
    EXPECT_EQ(started().size(), 2);

    // The folder removed and made again under the same name: the helper bound to the old one
    // cannot see it, so a new one is started.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(folder));
    const TigerTreeRoot again = writeRootedFile(a, 6000, 2);
    const auto remade = verifyAll(verifier, {{a, again}}, 6000);
    EXPECT_TRUE(remade[0].ok());
    EXPECT_EQ(started().size(), 3);
}

TEST_F(FolderChecks, AHelperThatDiesFailsTheFileInHandAndTheOthersAreAskedAgain)
{
    const QString folder = work.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<std::pair<QString, TigerTreeRoot>> files;
    for (int i = 0; i < 3; ++i) {
        const QString path = folder + QStringLiteral("/%1").arg(i);
        files.emplace_back(path, writeRootedFile(path, 100, quint32(i)));
    }
    // Answers its first request and dies on its second, whatever is waiting behind it.
    FolderTreeVerifier verifier(serving("if [ $n -ge 2 ]; then kill -9 $$; fi\necho \"result $id match $root $size\""),
                                launcher);
    const auto answers = verifyAll(verifier, files, 100);
    EXPECT_TRUE(answers[0].ok());
    // The file it was hashing: a failed helper, which the runner asks again later by its rules.
    ASSERT_FALSE(answers[1].ok());
    EXPECT_EQ(std::get<TigerTreeVerificationError>(answers[1].error()).kind, K::helperFailed);
    // The one it never began: answered by the helper started in its place.
    EXPECT_TRUE(answers[2].ok());
    EXPECT_EQ(started().size(), 2);
}

TEST_F(FolderChecks, AStopEndsTheCheckAndTheHelperHashingItAndIdleHelpersGo)
{
    const QString folder = work.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/a");
    const TigerTreeRoot root = writeRootedFile(file, 100, 1);
    // Never answers: it hashes forever.
    FolderTreeVerifier hanging(serving("exec sleep 600"), launcher);
    std::stop_source stop;
    std::optional<Verified> answer;
    auto task = [](FolderTreeVerifier &v, QString f, TigerTreeRoot r, std::stop_token t,
                   std::optional<Verified> &into) -> QCoro::Task<> { into.emplace(co_await v.verify(f, 100, r, t)); }(
        hanging, file, root, stop.get_token(), answer);
    ASSERT_TRUE(syncwait::waitUntil([&] { return started().size() == 1; }, 20000));
    QTimer::singleShot(200, [&stop] { stop.request_stop(); });
    ASSERT_TRUE(syncwait::waitUntil([&] { return answer.has_value(); }, 20000));
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(std::get<TigerTreeVerificationError>(answer->error()).kind, K::cancelled);
    EXPECT_TRUE(syncwait::waitUntil([&] { return processGone(started().front()); }, 20000));

    // A helper with nothing to do goes after its idle time, and the next check starts another.
    FolderTreeVerifier quick(folderHelper(), launcher, std::chrono::milliseconds(300));
    ASSERT_TRUE(verifyAll(quick, {{file, root}}, 100)[0].ok());
    ASSERT_EQ(started().size(), 2);
    EXPECT_TRUE(syncwait::waitUntil([&] { return processGone(started().back()); }, 20000));
    ASSERT_TRUE(verifyAll(quick, {{file, root}}, 100)[0].ok());
    EXPECT_EQ(started().size(), 3);
}

// The idle time counts from the last check: a helper checked again before the idle time of the
// first check ran out is still there once that has passed, and goes after the idle time of the
// last one. The waits leave a second of margin either side, for a loaded machine.
TEST_F(FolderChecks, AHelperIdleTimeCountsFromItsLastCheck)
{
    const QString folder = work.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/a");
    const TigerTreeRoot root = writeRootedFile(file, 100, 1);
    const auto idle = std::chrono::milliseconds(3000);
    FolderTreeVerifier verifier(folderHelper(), launcher, idle);
    ASSERT_TRUE(verifyAll(verifier, {{file, root}}, 100)[0].ok());
    ASSERT_EQ(started().size(), 1);
    const auto pause = [](int ms) {
        QElapsedTimer t;
        t.start();
        syncwait::waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
    };
    pause(2000);
    ASSERT_TRUE(verifyAll(verifier, {{file, root}}, 100)[0].ok());
    pause(2000); // past the first check's idle time, within the second's
    EXPECT_FALSE(processGone(started().front()));
    ASSERT_TRUE(verifyAll(verifier, {{file, root}}, 100)[0].ok());
    EXPECT_EQ(started().size(), 1);
    EXPECT_TRUE(syncwait::waitUntil([&] { return processGone(started().front()); }, 20000));
}

namespace {
template <typename T>
HashTreeChecker::Error checkErrorOf(const Result<T, HashTreeChecker::Error> &r)
{
    EXPECT_FALSE(r.ok());
    return r.ok() ? HashTreeChecker::Error(HashTreeError::helperFailed) : r.error();
}

}

// Files of a folder with trees: each tree proven, its blocks and its whole checked, all by the
// folder's one helper, with the one-shot runs' answers; a tree of 8,192 leaves (more than a pipe
// holds) goes through it too. Files outside any folder run keep their own helpers.
TEST_F(FolderChecks, TreesAndBlockChecksOfAFoldersFilesGoToItsOneHelper)
{
    const QString folder = work.filePath(QStringLiteral("Photos"));
    ASSERT_TRUE(QDir().mkpath(folder));
    HashTreeChecker checker(folderHelper(), launcher);
    checker.useFolderRuns(std::make_shared<FolderTreeVerifier>(folderHelper(), launcher));
    struct File {
        QString path;
        qint64 size;
        qint64 blockSize;
        QStringList leaves;
        TigerTreeRoot root;
    };
    std::vector<File> files;
    for (int i = 0; i < 3; ++i)
        files.push_back({folder + QStringLiteral("/photo %1.jpg").arg(i), (qint64(1) << 20) + i * 1000, 65536, {}, TigerTreeRoot::placeholder()});
    files.push_back({folder + QStringLiteral("/many leaves"), qint64(8192) * 1024, 1024, {}, TigerTreeRoot::placeholder()});
    for (File &f : files)
        f.root = writeRootedFile(f.path, f.size, quint32(f.size), &f.leaves, f.blockSize);
    ASSERT_EQ(files.back().leaves.size(), 8192);

    for (const File &f : files) {
        const auto tree = syncwait::wait(checker.tree(f.leaves, f.size, f.root, {}, f.path));
        ASSERT_TRUE(tree) << f.path.toStdString();
        EXPECT_EQ(tree->blockSize, f.blockSize);
        const qint64 n = f.leaves.size();
        EXPECT_EQ(*syncwait::wait(checker.check(f.path, *tree, {0, n})), HashTreeChecker::BlockCheck::ok());
        const auto whole = syncwait::wait(checker.verify(f.path, *tree));
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->root, f.root);
        ASSERT_TRUE(kxtest::flipByte(f.path, 5 * f.blockSize + 3));
        EXPECT_EQ(*syncwait::wait(checker.check(f.path, *tree, {2, n})), HashTreeChecker::BlockCheck::bad(5));
        EXPECT_EQ(*syncwait::wait(checker.check(f.path, *tree, {6, n})), HashTreeChecker::BlockCheck::ok());
        checker.endChecks(f.path);
    }
    // Another file's leaves for this root: the tree does not hold, whether proven alone or
    // before a check; leaves that are not leaves never reach the helper.
    const File &first = files.front();
    QStringList foreign = first.leaves;
    foreign.swapItemsAt(0, 1);
    EXPECT_EQ(checkErrorOf(syncwait::wait(checker.tree(foreign, first.size, first.root, {}, first.path))),
              HashTreeChecker::Error(HashTreeError::foreignTree));
    const HashTree foreignTree{first.root, first.size, first.blockSize, foreign};
    EXPECT_EQ(checkErrorOf(syncwait::wait(checker.check(first.path, foreignTree, {0, 1}))),
              HashTreeChecker::Error(HashTreeError::foreignTree));
    QStringList broken = first.leaves;
    broken[3] = broken[3] + QStringLiteral("\ncheck 1 1 x");
    EXPECT_EQ(checkErrorOf(syncwait::wait(checker.tree(broken, first.size, first.root, {}, first.path))),
              HashTreeChecker::Error(HashTreeError::malformed));
    EXPECT_EQ(started().size(), 1);

    // Without a file beside it, a tree is proven by a helper of its own, as before.
    ASSERT_TRUE(syncwait::wait(checker.tree(first.leaves, first.size, first.root)));
    EXPECT_EQ(started().size(), 2);
}

// A helper killed while it checks blocks is replaced and the check asked of the new one; one
// that dies on it again answers a failed helper, never a bad block. A stop ends the check and
// the helper working on it.
TEST_F(FolderChecks, AHelperKilledInABlockCheckIsReplacedAndAStopEndsIt)
{
    const QString folder = work.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/a");
    QStringList leaves;
    const TigerTreeRoot root = writeRootedFile(file, 200000, 3, &leaves, 65536);
    const HashTree tree{root, 200000, 65536, leaves};

    {
        // The real helper, killed while it waits for the leaves of its first request: the check
        // is answered by the helper started in its place.
        HashTreeChecker checker(folderHelper(), launcher);
        checker.useFolderRuns(std::make_shared<FolderTreeVerifier>(folderHelper(), launcher));
        ASSERT_EQ(*syncwait::wait(checker.check(file, tree, {0, 4})), HashTreeChecker::BlockCheck::ok());
        ASSERT_EQ(started().size(), 1);
        ASSERT_EQ(::kill(started().front(), SIGKILL), 0);
        ASSERT_TRUE(syncwait::waitUntil([&] { return processGone(started().front()); }, 20000));
        EXPECT_EQ(*syncwait::wait(checker.check(file, tree, {1, 4})), HashTreeChecker::BlockCheck::ok());
        EXPECT_EQ(started().size(), 2);
    }
    {
        // Dies on every request it begins.
        HashTreeChecker checker(folderHelper(), launcher);
        const QString dying = serving("kill -9 $$");
        checker.useFolderRuns(std::make_shared<FolderTreeVerifier>(dying, launcher));
        const auto before = started().size();
        EXPECT_EQ(checkErrorOf(syncwait::wait(checker.check(file, tree, {0, 4}))),
                  HashTreeChecker::Error(HashTreeError::helperFailed));
        EXPECT_EQ(started().size(), before + 2);
    }
    {
        HashTreeChecker checker(folderHelper(), launcher);
        checker.useFolderRuns(std::make_shared<FolderTreeVerifier>(serving("exec sleep 600"), launcher));
        const auto before = started().size();
        const int descriptors = openHelperDescriptors();
        std::stop_source stop;
        std::optional<Result<HashTreeChecker::BlockCheck, HashTreeChecker::Error>> answer;
        auto task = [](HashTreeChecker &c, QString f, HashTree t, std::stop_token s,
                       std::optional<Result<HashTreeChecker::BlockCheck, HashTreeChecker::Error>> &into)
            -> QCoro::Task<> { into.emplace(co_await c.check(f, t, {0, 4}, s)); }(checker, file, tree, stop.get_token(),
                                                                                   answer);
        ASSERT_TRUE(syncwait::waitUntil([&] { return started().size() == before + 1; }, 20000));
        QTimer::singleShot(200, [&stop] { stop.request_stop(); });
        ASSERT_TRUE(syncwait::waitUntil([&] { return answer.has_value(); }, 20000));
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error(), HashTreeChecker::Error(HelperRunError::cancelled()));
        EXPECT_TRUE(syncwait::waitUntil([&] { return processGone(started().back()); }, 20000));
        // The stopped run is let go of: its reader sees the output end and the exit, and nothing
        // of it is left waiting.
        EXPECT_TRUE(syncwait::waitUntil([&] { return openHelperDescriptors() <= descriptors; }, 20000))
            << openHelperDescriptors() << " pipes and process descriptors open, " << descriptors << " before";
        // The helper's exit reaches the run's reader as an event posted after its process
        // descriptor is closed: a second of events lets it end before the process does.
        syncwait::waitUntil([] { return false; }, 1000);
    }
}
