// The real Treewarden under the real sandbox, driven by the application's tree checks and
// verification, against the roots of the Debian `rhash --tth` command.
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "support/FileDigests.h"
#include "support/SyncWait.h"
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using K = TigerTreeVerificationError::Kind;

QString helper() { return kxtest::binDir() + QStringLiteral("/Treewarden"); }

QString rhashRoot(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("rhash"), {QStringLiteral("--tth"), QStringLiteral("-p"), QStringLiteral("%{tth}"), file});
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().toUpper();
}

void writeRandom(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QRandomGenerator gen(seed);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        gen.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        ASSERT_EQ(f.write(chunk.constData(), n), n);
        done += n;
    }
}

// Every thread of this process, the helpers' launching thread among them, runs on the given
// processors until the end of the scope: a helper started meanwhile sees only those as usable.
class AllThreadsOn {
public:
    explicit AllThreadsOn(const cpu_set_t &processors) { ok = applied(processors); }
    ~AllThreadsOn() { applied(original()); }
    bool ok = false;

    static const cpu_set_t &original()
    {
        static const cpu_set_t taken = [] {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof set, &set) != 0)
                CPU_SET(0, &set);
            return set;
        }();
        return taken;
    }

private:
    static bool applied(const cpu_set_t &set)
    {
        original();
        DIR *tasks = ::opendir("/proc/self/task");
        if (!tasks)
            return false;
        bool all = true;
        while (const dirent *task = ::readdir(tasks))
            if (task->d_name[0] != '.' && sched_setaffinity(pid_t(std::atoi(task->d_name)), sizeof set, &set) != 0)
                all = false;
        ::closedir(tasks);
        return all;
    }
};

// A failed whole-file check as it reads in a failure message: a wrong root names the root found.
template <typename Error>
std::string described(const Error &error)
{
    if (const auto *e = std::get_if<TigerTreeVerificationError>(&error))
        return "kind " + std::to_string(int(e->kind)) + " " + e->detail.toStdString();
    return "no root: the check could not be made";
}

template <typename T, typename E>
const E &errorOf(const Result<T, E> &r)
{
    static const E none{};
    EXPECT_FALSE(r.ok());
    return r.ok() ? none : r.error();
}

class TreewardenIntegration : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready) << "bubblewrap must work here"; }
    // A checker that goes with the test ends its long-lived check runs; their readers finish
    // only once the helpers' ends reach the event loop, so it runs a little before the next test.
    void TearDown() override
    {
        QDeadlineTimer settle(1500);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kxtree-XXXXXX")};
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};
}

TEST_F(TreewardenIntegration, RootsEqualThoseOfRhash)
{
    HashTreeChecker checker(helper());
    TigerTreeVerifier verifier(helper());
    const qint64 sizes[] = {0, 1023, 1024, 1025, (1 << 20) + 7, qint64(64) << 20};
    for (const qint64 size : sizes) {
        const QString file = path(QStringLiteral("f") + QString::number(size));
        writeRandom(file, size, quint32(size));
        const auto expected = TigerTreeRoot::validating(rhashRoot(file));
        ASSERT_TRUE(expected) << size;

        const auto verified = syncwait::wait(verifier.verify(file, size, *expected));
        ASSERT_TRUE(verified) << size << ": " << TigerTreeVerifier::userText(verified.error()).key.toStdString();
        EXPECT_EQ(*verified, (TigerTreeVerification{*expected, size}));

        // Leaves at the block size that gives at most 64 blocks, then the same tree validated
        // and every block checked.
        const qint64 blockSize = HashTreeChecker::derivedBlockSize(64, std::max<qint64>(size, 1));
        const auto leaves = syncwait::wait(checker.leaves(file, size, blockSize));
        ASSERT_TRUE(leaves) << size;
        EXPECT_EQ(leaves->root, *expected) << size;
        const qint64 count = size == 0 ? 1 : (size + blockSize - 1) / blockSize;
        ASSERT_EQ(leaves->leaves.size(), count) << size;
        if (size == 0)
            continue;
        const auto tree = syncwait::wait(checker.tree(leaves->leaves, size, *expected));
        ASSERT_TRUE(tree) << size;
        EXPECT_EQ(tree->blockSize, blockSize) << size;
        const auto check = syncwait::wait(checker.check(file, *tree, {0, count}));
        ASSERT_TRUE(check) << size;
        EXPECT_EQ(*check, HashTreeChecker::BlockCheck::ok()) << size;
    }
}

TEST_F(TreewardenIntegration, WholeFileRootsEqualRhashsOnOneCoreAndOnSeveral)
{
    // The whole-file check as the application asks for it: the verify job without a tree, and
    // "verify" in the file's check run with one. From 8 MiB on, a helper with more than one usable
    // core hashes the file in pieces of a power of two MiB on every core and folds their roots; with
    // one core it hashes it in one pass. Sizes around leaves (1 KiB), the first piece size, the
    // pieces and the size where pieces begin, and files whose pieces are larger than 1 MiB and
    // end in a partial piece. One random file, truncated from the largest size down.
    constexpr qint64 MiB = qint64(1) << 20;
    const qint64 sizes[] = {200 * MiB + 7, 40 * MiB + 1025, 33 * MiB - 1, 16 * MiB + 1023, 8 * MiB + 1,
                            8 * MiB,       8 * MiB - 1,     MiB + 1024,   1025};
    const QString file = path(QStringLiteral("whole"));
    writeRandom(file, sizes[0], 200);

    struct Road {
        const char *name;
        cpu_set_t processors;
    };
    std::vector<Road> roads;
    const cpu_set_t &every = AllThreadsOn::original();
    Road one{"one core", {}};
    CPU_ZERO(&one.processors);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &every)) {
            CPU_SET(cpu, &one.processors);
            break;
        }
    roads.push_back(one);
    if (CPU_COUNT(&every) > 1)
        roads.push_back(Road{"every core", every});
    else
        ADD_FAILURE() << "one usable core only: the pieces on every core are not held to rhash here";

    HashTreeChecker checker(helper());
    for (const qint64 size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), size), 0);
        const auto expected = TigerTreeRoot::validating(rhashRoot(file));
        ASSERT_TRUE(expected);
        // A tree of one leaf, its root: the check run proves it at once and hashes only the file.
        const HashTree tree{*expected, size, HashTreeChecker::derivedBlockSize(1, size), {expected->base32()}};
        for (const Road &road : roads) {
            SCOPED_TRACE(road.name);
            AllThreadsOn confined(road.processors);
            ASSERT_TRUE(confined.ok);
            TigerTreeVerifier verifier(helper());
            const auto alone = syncwait::wait(verifier.verify(file, size, *expected));
            ASSERT_TRUE(alone) << described(alone.error());
            EXPECT_EQ(*alone, (TigerTreeVerification{*expected, size}));
            const auto inRun = syncwait::wait(checker.verify(file, tree));
            ASSERT_TRUE(inRun) << described(inRun.error());
            EXPECT_EQ(*inRun, (TigerTreeVerification{*expected, size}));
            // The file's check run started on these cores ends, so the next road starts its own.
            checker.endChecks(file);
        }
    }
}

TEST_F(TreewardenIntegration, CheckFindsTheCorruptedBlock)
{
    HashTreeChecker checker(helper());
    const qint64 size = (1 << 20) + 7;
    const QString file = path(QStringLiteral("partial"));
    writeRandom(file, size, 42);
    const auto root = *TigerTreeRoot::validating(rhashRoot(file));
    const auto leaves = syncwait::wait(checker.leaves(file, size, 65536));
    ASSERT_TRUE(leaves);
    ASSERT_EQ(leaves->leaves.size(), 17);
    const auto tree = syncwait::wait(checker.tree(leaves->leaves, size, root));
    ASSERT_TRUE(tree);

    ASSERT_TRUE(kxtest::flipByte(file, 9 * 65536 + 100));
    EXPECT_EQ(*syncwait::wait(checker.check(file, *tree, {0, 17})), HashTreeChecker::BlockCheck::bad(9));
    EXPECT_EQ(*syncwait::wait(checker.check(file, *tree, {10, 17})), HashTreeChecker::BlockCheck::ok());
    EXPECT_EQ(*syncwait::wait(checker.check(file, *tree, {0, 9})), HashTreeChecker::BlockCheck::ok());

    // Another tree's leaves for this root, and a file shorter than the blocks.
    QStringList foreign = leaves->leaves;
    foreign.swapItemsAt(0, 1);
    EXPECT_EQ(errorOf(syncwait::wait(checker.tree(foreign, size, root))), HashTreeChecker::Error(HashTreeError::foreignTree));
    // The file's check run proves the leaves it is given: a foreign tree never reaches a block.
    const HashTree foreignTree{root, size, 65536, foreign};
    EXPECT_EQ(errorOf(syncwait::wait(checker.check(file, foreignTree, {10, 17}))),
              HashTreeChecker::Error(HashTreeError::foreignTree));
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), 16 * 65536), 0);
    EXPECT_EQ(*syncwait::wait(checker.check(file, *tree, {15, 17})), HashTreeChecker::BlockCheck::missing());
    EXPECT_EQ(*syncwait::wait(checker.check(file, *tree, {0, 16})), HashTreeChecker::BlockCheck::bad(9));
}

TEST_F(TreewardenIntegration, VerifyReportsProgressAndTheActualRootOnMismatch)
{
    TigerTreeVerifier verifier(helper());
    const qint64 size = qint64(64) << 20;
    const QString file = path(QStringLiteral("big"));
    writeRandom(file, size, 64);
    const QString actual = rhashRoot(file);
    QList<qint64> progress;
    const auto r = syncwait::wait(verifier.verify(file, size, TigerTreeRoot::placeholder(),
                                                  [&progress](qint64 n) { progress.append(n); }));
    const auto &error = errorOf(r);
    ASSERT_TRUE(std::holds_alternative<TigerTreeVerificationError>(error));
    EXPECT_EQ(std::get<TigerTreeVerificationError>(error), TigerTreeVerificationError::mismatch(actual));
    ASSERT_GE(progress.size(), 2);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), size);

    // A size that is not the file's.
    const auto root = *TigerTreeRoot::validating(actual);
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(file, size + 1, root))),
              TigerTreeVerifier::Error(TigerTreeVerificationError::of(K::truncated)));
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(file, size - 1, root))),
              TigerTreeVerifier::Error(TigerTreeVerificationError::of(K::extraData)));
}

TEST_F(TreewardenIntegration, LinksAndOtherFileKinds)
{
    HashTreeChecker checker(helper());
    TigerTreeVerifier verifier(helper());
    QDir().mkpath(path(QStringLiteral("real")));
    const QString file = path(QStringLiteral("real/file"));
    writeRandom(file, 5000, 5);
    const auto root = *TigerTreeRoot::validating(rhashRoot(file));

    // Through a folder that is a link: the real folder is what the helper gets.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("via"))));
    const auto through = syncwait::wait(verifier.verify(path(QStringLiteral("via/file")), 5000, root));
    EXPECT_TRUE(through);

    // A file that is itself a link: refused by the application, and by the helper itself.
    ASSERT_TRUE(QFile::link(file, path(QStringLiteral("real/link"))));
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(path(QStringLiteral("real/link")), 5000, root))),
              TigerTreeVerifier::Error(TigerTreeVerificationError::of(K::symlink)));
    const auto leaves = syncwait::wait(checker.leaves(file, 5000, 1024));
    ASSERT_TRUE(leaves);
    const HashTree tree{root, 5000, 1024, leaves->leaves};
    EXPECT_EQ(errorOf(syncwait::wait(checker.check(path(QStringLiteral("real/link")), tree, {0, 5}))),
              HashTreeChecker::Error(TigerTreeVerificationError::of(K::symlink)));
    EXPECT_EQ(errorOf(syncwait::wait(checker.check(path(QStringLiteral("via/link")), tree, {0, 5}))),
              HashTreeChecker::Error(TigerTreeVerificationError::of(K::symlink)));

    // A FIFO in the file's place must neither hang nor be read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("real/fifo"))).constData(), 0600), 0);
    EXPECT_EQ(errorOf(syncwait::wait(checker.check(path(QStringLiteral("real/fifo")), tree, {0, 5}))),
              HashTreeChecker::Error(TigerTreeVerificationError::of(K::notARegularFile)));
    EXPECT_EQ(errorOf(syncwait::wait(checker.check(path(QStringLiteral("real/missing")), tree, {0, 5}))),
              HashTreeChecker::Error(TigerTreeVerificationError::of(K::notARegularFile)));
}

TEST_F(TreewardenIntegration, ASandboxedRunCannotReadOutsideItsFolder)
{
    QDir().mkpath(path(QStringLiteral("given")));
    QDir().mkpath(path(QStringLiteral("elsewhere")));
    writeRandom(path(QStringLiteral("given/file")), 100, 1);
    writeRandom(path(QStringLiteral("elsewhere/secret")), 100, 2);
    const QString secret = QDir(path(QStringLiteral("elsewhere"))).canonicalPath() + QStringLiteral("/secret");
    const QString given = QDir(path(QStringLiteral("given"))).canonicalPath() + QStringLiteral("/file");
    const QString root = rhashRoot(secret);

    // The helper is asked for a file outside the one folder the sandbox shows it.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto confined = SandboxLauncher::spec(
        SandboxProfile::tigerTree, SandboxLauncher::launcherPath(), helper(), {{QStringLiteral("FILE"), given}},
        {QStringLiteral("--file"), secret, QStringLiteral("--size"), QStringLiteral("100"), QStringLiteral("--root"), root});
    ASSERT_TRUE(confined.ok());
    HelperProcessSpec spec = confined.value();
    spec.standardOutput = out[1];
    auto handle = HelperProcessHandle::create(spec);
    ASSERT_TRUE(handle->start());
    ::close(out[1]);
    QByteArray output;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, qsizetype(n));
    ::close(out[0]);
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), 1);
    EXPECT_EQ(output, QByteArray("result open-failed\n"));
}
