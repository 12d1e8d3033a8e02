// The production wiring over a local uploader and the real tree helper: a pooled session is
// reused after the user's hub went away, ranges land at their offsets over a pooled and over a
// one-off session, a wrong whole-file root comes back as the file's own root, the whole-file
// check made by the block checks' helper run still reads what is on disk, tree helpers that fail
// (struck by a signal, not started, not installed, no thread to feed them) or a disk that fails
// pause a download with everything kept wherever it checks its bytes, a download's start steps
// go on while the disk-step thread is held, and the stall limits of one-off transfers.
#include "BrindleApp/downloads/runner/FileUploader.h"
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "BrindleApp/foundation/helperoutput/FakeTreewarden.h"
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/SerialWorker.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include "AppLocalization/L10n.h"

#include "support/HelperStriker.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace {

// A striker watching a helper may miss one that a loaded machine lets finish first; such a round
// proves nothing and is run again, up to this many times in all.
constexpr int kStrikeRounds = 6;

using Runner = SingleDownloadRunner;
const QString kHub = QStringLiteral("dchub://127.0.0.1:411");

QCoro::Task<Runner::Outcome<PeerOffer>> ready(PeerOffer offer) { co_return offer; }

class Wiring : public ::testing::Test {
protected:
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kxwiring-XXXXXX")};
    QString source = dir.path() + QStringLiteral("/source.bin");
    QByteArray content = QByteArray(2 << 20, Qt::Uninitialized);
    kxtest::FileUploader *uploader = nullptr;
    std::optional<kxtest::UploaderThread> uploaderThread;
    quint16 port = 0;
    PeerSessionPool pool;
    int offers = 0;
    bool hubUp = true;

    void SetUp() override
    {
        QRandomGenerator gen(5);
        gen.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        uploaderThread.emplace(
            [this] { return new kxtest::FileUploader(QStringLiteral("up1"), source, QByteArray(24, 'x')); });
        uploader = uploaderThread->uploader();
        port = uploaderThread->port();
    }
    void TearDown() override
    {
        QCoro::waitFor(pool.closeAll());
        uploaderThread.reset();
        uploader = nullptr;
    }
    PeerOffer direct() const
    {
        PeerOffer o{HubEndpoint::make(QStringLiteral("127.0.0.1"), port).value(), QStringLiteral("me")};
        o.allowLoopback = true;
        return o;
    }
    Runner::Dependencies dependencies(Runner::StartThread start = {})
    {
        return SingleDownloadWiring::sessionDependencies(
            pool, 10,
            [this](RemoteFileListSource, QUuid) {
                ++offers;
                return ready(direct());
            },
            [this](const RemoteFileListSource &) { return hubUp; }, std::move(start));
    }
    // Dependencies whose block and whole-file checks go through the tree helper `helper`
    // (started by `launcher`, unset: the sandbox's), with the file's leaves already stored.
    Runner::Dependencies withRealTrees(const QString &helper, const QStringList &stored, const QString &launcher = {},
                                       Runner::StartThread start = {})
    {
        auto deps = dependencies(std::move(start));
        deps.sources = kxtest::namedSources({QStringLiteral("up1")}, QStringLiteral("/f.bin"));
        deps.trees = SingleDownloadWiring::productionTrees(HashTreeStore(dir.path() + QStringLiteral("/trees")),
                                                           HashTreeChecker(helper, launcher), 10);
        deps.trees->load = [stored](const QUuid &) { return std::optional(stored); };
        return deps;
    }
    // A job paused at a quit with every byte of `bytes` in its partial file in `folder`: the
    // job, its partial file's identity.
    std::pair<SingleDownloadJob, SingleDownloadPartialFile::Identity> pausedWith(const QByteArray &bytes,
                                                                                 const TigerTreeRoot &root,
                                                                                 const QString &folder) const
    {
        SingleDownloadJob job = kxtest::localJob(content.size(), root, folder);
        const QString path = job.destination->partialPath(job.id);
        EXPECT_TRUE(QDir().mkpath(folder));
        const auto created = SingleDownloadPartialFile::create(path);
        EXPECT_TRUE(created.ok());
        const auto identity = created.value()->identity();
        created.value()->close();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        job.state = SingleDownloadState::paused(bytes.size(), SingleDownloadPauseReason::restart);
        return {job, identity};
    }
    // A runner resuming `job`, paused with every byte done; `atVerify`, when set, is done to its
    // partial file as the whole-file check begins.
    static std::unique_ptr<Runner> resumingAll(const SingleDownloadJob &job, const SingleDownloadPartialFile::Identity &identity,
                                               const Runner::Dependencies &deps,
                                               const std::function<void(const QString &partial)> &atVerify)
    {
        const QString partial = job.destination->partialPath(job.id);
        return std::make_unique<Runner>(job, ByteRanges({{0, job.state.received()}}), PartialLayout::ranges, identity, deps,
                                        [atVerify, partial](const SingleDownloadJob &now) {
                                            if (atVerify && now.state.kind() == SingleDownloadState::Kind::verifying)
                                                atVerify(partial);
                                        });
    }
    static QString realHelper() { return kxtest::binDir() + QStringLiteral("/Treewarden"); }
    // The leaves the real tree helper computes of the source file, 64 of them.
    Result<HashTreeChecker::Leaves, HashTreeChecker::Error> sourceLeaves() const
    {
        const qint64 size = content.size();
        return syncwait::wait(HashTreeChecker(realHelper()).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    }
    static RemoteFileListSource live() { return RemoteFileListSource{QUuid::createUuid(), kHub, QStringLiteral("up1")}; }
    SingleDownloadSelection selection() const
    {
        return SingleDownloadSelection::make(live(), QStringLiteral("/f.bin"), QStringLiteral("f.bin"), content.size(),
                                             QString(38, QLatin1Char('B')) + QLatin1Char('Q'))
            .value();
    }
    SingleDownloadPartialFile::Handle partial(const QString &name) const
    {
        return SingleDownloadPartialFile::create(dir.path() + QLatin1Char('/') + name).value();
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// A file large enough that its whole-file check is still running when a helper is struck. Under
// ThreadSanitizer the helper hashes many times slower, so a quarter of it does (and the whole
// size made the test outlast its time limit there on a busy machine).
class BigWiring : public Wiring {
protected:
#ifdef KX_THREAD_SANITIZER
    static constexpr qint64 mebibytes = 128;
#else
    static constexpr qint64 mebibytes = 512;
#endif
    BigWiring() { content = QByteArray(mebibytes << 20, Qt::Uninitialized); }
};

// How a round makes every tree helper fail: a signal in the middle of its check (as the OOM
// killer or a stray SIGTERM would), or a launch that fails although the helper is installed.
struct HelperFault {
    const char *name;
    int signal; // none: the launch fails
};
constexpr HelperFault kHelperFaults[] = {{"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}, {"launch-failing", 0}};

// The launcher a round's helpers are started by: the sandbox's own, until it is made one that
// cannot be run at all (its interpreter does not exist), and back.
class SwappableLauncher {
public:
    explicit SwappableLauncher(const QString &folder) : m_path(folder + QStringLiteral("/launcher")) { mend(); }
    const QString &path() const { return m_path; }
    void breakIt()
    {
        const QString next = m_path + QStringLiteral(".new");
        QFile f(next);
        if (f.open(QIODevice::WriteOnly))
            f.write("#!/nonexistent/interpreter\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_path).constData());
    }
    void mend()
    {
        QFile::remove(m_path);
        QFile::link(SandboxLauncher::launcherPath(), m_path);
    }

private:
    QString m_path;
};

// Whether the partial file holds `content`'s bytes in each of `ranges`.
bool holds(const QString &path, const QByteArray &content, const ByteRanges &ranges)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const auto &r : ranges.ranges()) {
        if (!f.seek(r.lower) || f.read(r.upper - r.lower) != content.mid(r.lower, r.upper - r.lower))
            return false;
    }
    return true;
}

} // namespace

TEST_F(Wiring, AnIdleSessionServesTheUserAfterTheHubWentAway)
{
    auto deps = dependencies();
    const auto first = syncwait::wait(deps.rendezvous(live(), QUuid::createUuid(), nullptr));
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->lease);
    deps.release(first.value(), true);
    hubUp = false;
    const auto second = syncwait::wait(deps.rendezvous(live(), QUuid::createUuid(), nullptr));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->lease, first->lease);
    EXPECT_EQ(offers, 1);
    deps.release(second.value(), false); // closed, not idle
    const auto third = syncwait::wait(deps.rendezvous(live(), QUuid::createUuid(), nullptr));
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error(), Runner::Error(HubFileListError(HubFileListError::Kind::sourceDisconnected)));
    EXPECT_EQ(offers, 1);
}

TEST_F(Wiring, RangesLandAtTheirOffsetsOverPooledAndOneOffSessions)
{
    auto deps = dependencies();
    const Runner::Range range{1000, 1000 + 300000};
    const auto offered = syncwait::wait(deps.rendezvous(live(), QUuid::createUuid(), nullptr));
    ASSERT_TRUE(offered.ok());
    for (const PeerOffer &offer : {offered.value(), direct()}) {
        const QString name = offer.lease ? QStringLiteral("pooled") : QStringLiteral("oneoff");
        auto file = partial(name);
        qint64 last = 0;
        const auto got = syncwait::wait(deps.transfer(offer, selection(), range, file, [&](qint64 n) { last = n; }, nullptr));
        ASSERT_TRUE(got.ok()) << name.toStdString();
        EXPECT_EQ(got.value(), 300000);
        EXPECT_EQ(last, 300000);
        EXPECT_EQ(read(file->path()).mid(1000), content.mid(1000, 300000)) << name.toStdString();
    }
    const auto empty = syncwait::wait(deps.transfer(offered.value(), selection(), {5, 5}, partial(QStringLiteral("e")), {}, nullptr));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), Runner::Error(PeerFileListError(PeerFileListError::Kind::invalidResponse)));
    deps.release(offered.value(), true);
}

TEST_F(Wiring, ProgressCountsWrittenBytesAndAFailedWriteEndsTheTransfer)
{
    // The bytes are written away from the main thread: whenever progress is told, that many bytes
    // of the range are already in the file, where a block check reads them.
    auto deps = dependencies();
    const Runner::Range range{4096, 4096 + (1 << 20) + 5};
    auto file = partial(QStringLiteral("written"));
    std::atomic<int> told = 0;
    std::atomic<int> short_ = 0;
    const QString path = file->path();
    const QByteArray expected = content.mid(range.lower, range.upper - range.lower);
    const auto got = syncwait::wait(deps.transfer(direct(), selection(), range, file, [&](qint64 n) {
        ++told;
        if (read(path).mid(range.lower, n) != expected.first(n))
            ++short_;
    }, nullptr));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), range.upper - range.lower);
    EXPECT_GT(told.load(), 0);
    EXPECT_EQ(short_.load(), 0);
    EXPECT_EQ(read(path).mid(range.lower), expected);

    // A transfer cancelled while bytes wait to be written ends only once nothing more is written:
    // what its range holds then stays as it is, a prefix of the bytes sent.
    auto cut = partial(QStringLiteral("cut"));
    TaskCancel cancel;
    QObject home;
    const auto stopped = syncwait::wait(deps.transfer(direct(), selection(), range, cut, [&](qint64 n) {
        if (n >= 65536)
            QMetaObject::invokeMethod(&home, [&cancel] { cancel.cancel(); }, Qt::QueuedConnection);
    }, &cancel));
    const QByteArray atEnd = read(cut->path());
    QThread::msleep(100);
    EXPECT_EQ(read(cut->path()), atEnd) << stopped.ok();
    EXPECT_EQ(atEnd.mid(range.lower), expected.first(std::max<qint64>(0, atEnd.size() - range.lower)));

    // A partial file that is no longer ours refuses the bytes: the transfer ends with that error.
    auto replaced = partial(QStringLiteral("replaced"));
    ASSERT_TRUE(QFile::rename(replaced->path(), replaced->path() + QStringLiteral(".moved")));
    QFile planted(replaced->path());
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    const auto refused = syncwait::wait(deps.transfer(direct(), selection(), range, replaced, {}, nullptr));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Runner::Error(SingleDownloadError(SingleDownloadError::Kind::partialCollision)));
    EXPECT_EQ(QFileInfo(replaced->path()).size(), 0);
}

TEST_F(BigWiring, AHelperEndedByASignalDuringTheWholeFileCheckKeepsTheFileForTheNextStart)
{
    // The tree-less whole-file check runs a helper of its own. One ended by a signal nobody here
    // sent (a stray SIGTERM, the OOM killer's SIGKILL) says nothing of the file: the check is
    // made again with a new helper, and when that fails too the job pauses with every byte kept
    // and is checked again when it resumes.
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(helper).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        // The striker races each helper from outside: on a busy machine a helper may read the
        // whole file before the striker's thread runs at all. Such a round says nothing of the
        // download and is run again, twice at most.
        for (int attempt = 1;; ++attempt) {
            const QString folder = dir.path() + (signal == SIGTERM ? QStringLiteral("/term") : QStringLiteral("/kill"))
                                   + QString::number(attempt);
            auto deps = dependencies();
            deps.sources = kxtest::namedSources({QStringLiteral("up1")}, QStringLiteral("/f.bin"));
            deps.failover = true; // as the queue runs it
            deps.checkTries = 2;
            deps.checkRetryDelay = std::chrono::milliseconds(200);
            QStringList notes;
            deps.note = [&notes](const QString &line) { notes.append(line); };
            kxtest::HelperStriker striker(signal, size);
            const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
            Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, [&striker](const SingleDownloadJob &now) {
                if (now.state.kind() == SingleDownloadState::Kind::verifying)
                    striker.arm();
            });
            const SingleDownloadJob end = syncwait::wait(runner.run());
            striker.disarm();
            if ((striker.missed() > 0 || striker.struck() < 2) && attempt < kStrikeRounds) {
                std::cout << "a helper outran the striker (struck " << striker.struck() << ", missed " << striker.missed()
                          << "); the round is run again\n";
                QDir(folder).removeRecursively();
                continue;
            }
            ASSERT_EQ(striker.missed(), 0) << "a check ended before its helper could be struck";
            EXPECT_EQ(striker.startedUnpinned(), 0) << "a helper started free to hash on every core";
            EXPECT_EQ(striker.struck(), 2);
            ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
            EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
            EXPECT_EQ(end.state.received(), size);
            EXPECT_TRUE(runner.pausedProblem().has_value());
            EXPECT_EQ(runner.done(), ByteRanges({{0, size}}));
            EXPECT_TRUE(read(job.destination->partialPath(job.id)) == content) << "the partial file lost its bytes";
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
            EXPECT_EQ(notes.size(), 2) << notes.join(u'\n').toStdString();

            // Resumed as the queue resumes it at the next start: checked again, and in place.
            auto resumedDeps = deps;
            resumedDeps.note = {};
            Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), resumedDeps, {});
            const SingleDownloadJob landed = syncwait::wait(resumed.run());
            EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
            EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
            break;
        }
    }
}

TEST_F(Wiring, AStoredTreeIsKeptThroughHelperFailuresAndDroppedOnlyWhenProvenWrong)
{
    // At resume the stored tree is validated again before the resumed bytes are checked against
    // it block by block. A helper that fails then says nothing of the tree: the validation is
    // tried again (and said in the download's log), and the tree checks the resumed bytes, so a
    // block changed on disk costs only the bytes from it on, never the whole file. A helper that
    // fails every try pauses the download with everything kept. A tree the helper proves wrong is
    // not used.
    const QString real = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(real).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    auto other = leaves->leaves;
    other[3] = other[4];
    enum class Helper { failingTwice, failingAlways, real };
    struct Case {
        const char *name;
        QStringList stored;
        Helper helper;
    } cases[] = {{"helper failing twice", leaves->leaves, Helper::failingTwice},
                 {"helper failing every try", leaves->leaves, Helper::failingAlways},
                 {"wrong tree", other, Helper::real}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + QLatin1Char('/') + QString::fromLatin1(c.name).replace(u' ', u'-');
        ASSERT_TRUE(QDir().mkpath(folder));
        // The helper's path holds a helper that fails at once (for the first case until the log
        // says so twice; then the real one).
        const QString helper = folder + QStringLiteral("/Treewarden");
        FakeTreewarden failing;
        ASSERT_TRUE(QFile::copy(c.helper == Helper::real ? real : failing.replying("", 1), helper));
        auto deps = withRealTrees(helper, c.stored);
        deps.failover = true;
        deps.checkRetryDelay = std::chrono::milliseconds(200);
        int validations = 0;
        const auto validate = deps.trees->validate;
        deps.trees->validate = [validate, &validations](QStringList l, qint64 bytes, TigerTreeRoot root,
                                                        const TaskCancel *cancel) {
            ++validations;
            return validate(std::move(l), bytes, std::move(root), cancel);
        };
        QStringList notes;
        const bool recovers = c.helper == Helper::failingTwice;
        deps.note = [&notes, helper, real, recovers](const QString &line) {
            notes.append(line);
            if (recovers && notes.size() == 2) {
                QFile::remove(helper + QStringLiteral(".new"));
                QFile::copy(real, helper + QStringLiteral(".new"));
                ::rename(QFile::encodeName(helper + QStringLiteral(".new")).constData(), QFile::encodeName(helper).constData());
            }
        };

        // A job paused with every byte on disk; with the right tree, one block changed since.
        QByteArray had = content;
        const qint64 block = HashTreeChecker::derivedBlockSize(leaves->leaves.size(), size);
        if (c.helper != Helper::real)
            had[block * 10 + 5] = char(had[block * 10 + 5] ^ 0x20);
        const auto [job, identity] = pausedWith(had, leaves->root, folder);
        const QString path = job.destination->partialPath(job.id);
        Runner runner(job, ByteRanges({{0, size}}), PartialLayout::ranges, identity, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        if (c.helper == Helper::failingAlways) {
            // Nothing is known of the tree or the bytes: paused as at a quit, all of it kept.
            ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
            EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
            EXPECT_EQ(runner.pausedProblem(), title(SingleDownloadFailure::checkFailed));
            EXPECT_EQ(validations, 3);
            EXPECT_EQ(notes.size(), 3) << notes.join(u'\n').toStdString();
            EXPECT_EQ(runner.done(), ByteRanges({{0, size}}));
            EXPECT_EQ(runner.layout(), PartialLayout::ranges);
            EXPECT_EQ(runner.partialIdentity(), identity);
            EXPECT_TRUE(read(path) == had);
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
            // Resumed with a helper that works: the same tree checks the resumed bytes.
            ASSERT_TRUE(QFile::remove(helper) && QFile::copy(real, helper));
            Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), deps, {});
            const SingleDownloadJob landed = syncwait::wait(resumed.run());
            EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
            EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
            ASSERT_TRUE(resumed.tree().has_value());
            EXPECT_EQ(resumed.tree()->leaves, leaves->leaves);
            EXPECT_FALSE(resumed.startedOver());
            continue;
        }
        EXPECT_EQ(end.state.kind(), SingleDownloadState::Kind::completed) << end.state.name().toStdString();
        EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
        if (c.helper == Helper::real) {
            EXPECT_EQ(notes.size(), 1) << notes.join(u'\n').toStdString();
            EXPECT_FALSE(runner.tree() && runner.tree()->leaves == other);
            continue;
        }
        EXPECT_EQ(validations, 3);
        EXPECT_EQ(notes.size(), 2) << notes.join(u'\n').toStdString();
        // The tree checked the resumed bytes: the file was kept and only the changed block on
        // was fetched again.
        ASSERT_TRUE(runner.tree().has_value());
        EXPECT_EQ(runner.tree()->leaves, leaves->leaves);
        EXPECT_FALSE(runner.startedOver());
    }
}

TEST_F(Wiring, AWrongRootComesBackAsTheFilesOwnRoot)
{
    HashTreeChecker checker(kxtest::binDir() + QStringLiteral("/Treewarden"));
    auto leaves = syncwait::wait(checker.leaves(source, content.size(), HashTreeChecker::derivedBlockSize(64, content.size())));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    auto deps = dependencies();
    const TigerTreeRoot wrong = *TigerTreeRoot::validating(QString(38, QLatin1Char('C')) + QLatin1Char('Q'));
    const auto verified = syncwait::wait(deps.verify(source, content.size(), wrong, nullptr));
    ASSERT_TRUE(verified.ok());
    EXPECT_EQ(verified.value(), leaves->root);
}

TEST_F(Wiring, AByteChangedOnDiskAfterItsBlockWasCheckedFailsTheWholeFileCheck)
{
    // The blocks are checked from the partial file as they arrive; the whole-file check at the end,
    // made by the same helper run, hashes the file again and so still sees a byte changed behind
    // the download's back after its block passed.
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    HashTreeChecker checker(helper);
    const qint64 size = content.size();
    auto leaves = syncwait::wait(checker.leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    for (const bool changed : {false, true}) {
        const QString folder = dir.path() + (changed ? QStringLiteral("/changed") : QStringLiteral("/kept"));
        auto deps = withRealTrees(helper, leaves->leaves);
        auto flipped = std::make_shared<std::optional<qint64>>();
        const auto check = deps.trees->check;
        deps.trees->check = [check, changed, flipped](QString path, HashTree tree, HashTree::Range blocks,
                                                      const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
            auto verdict = co_await check(path, tree, blocks, cancel);
            if (changed && !*flipped && verdict && verdict->kind == HashTreeChecker::BlockCheck::Kind::ok) {
                const qint64 at = tree.range(blocks).lower + 7;
                QFile f(path);
                char byte = 0;
                if (f.open(QIODevice::ReadWrite) && f.seek(at) && f.getChar(&byte) && f.seek(at)
                    && f.putChar(char(byte ^ 0x40)))
                    *flipped = at;
            }
            co_return verdict;
        };
        int separate = 0;
        int inRun = 0;
        const auto verify = deps.verify;
        deps.verify = [verify, &separate](QString file, qint64 bytes, TigerTreeRoot root, const TaskCancel *cancel) {
            ++separate;
            return verify(std::move(file), bytes, std::move(root), cancel);
        };
        const auto verifyInRun = deps.trees->verify;
        ASSERT_TRUE(verifyInRun);
        deps.trees->verify = [verifyInRun, &inRun](QString file, HashTree tree, const TaskCancel *cancel) {
            ++inRun;
            return verifyInRun(std::move(file), std::move(tree), cancel);
        };
        const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
        Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        EXPECT_EQ(inRun, 1) << changed;
        EXPECT_EQ(separate, 0) << changed;
        if (!changed) {
            EXPECT_EQ(end.state.kind(), SingleDownloadState::Kind::completed);
            EXPECT_EQ(read(folder + QStringLiteral("/f.bin")), content);
            continue;
        }
        ASSERT_TRUE(flipped->has_value());
        EXPECT_EQ(end.state.kind(), SingleDownloadState::Kind::failed);
        EXPECT_EQ(end.state.failure(), SingleDownloadFailure::hashMismatch);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
    }
}

TEST_F(Wiring, APauseDuringTheWholeFileCheckKeepsThePartialFile)
{
    // The check made by the block checks' run is given up like the helper of its own was: the job
    // pauses with its bytes kept, and the file is not moved into place.
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    HashTreeChecker checker(helper);
    const qint64 size = content.size();
    auto leaves = syncwait::wait(checker.leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    auto deps = withRealTrees(helper, leaves->leaves);
    Runner *running = nullptr;
    const auto verify = deps.trees->verify;
    deps.trees->verify = [verify, &running](QString file, HashTree tree, const TaskCancel *cancel) {
        running->pause();
        return verify(std::move(file), std::move(tree), cancel);
    };
    const QString folder = dir.path() + QStringLiteral("/paused");
    const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    running = &runner;
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), SingleDownloadState::Kind::paused);
    EXPECT_EQ(read(job.destination->partialPath(job.id)), content);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
}

// A download's short disk steps run on long-lived threads and come back to the main thread as
// answers: many at once, finishing in any order on several threads, each must reach the
// coroutine that waits for it, one whose caller let go of it included (it ends by itself), a
// failing step's errno must come back as it was, and a coroutine that an answer resumes and that
// then waits in a loop of its own (as a dialog does) must still get the answers that come then.
TEST(WiringSteps, AnswersOfStepsRunAsideReachEachTheirOwnWaiter)
{
    const Runner::StartThread starts[] = {SerialWorker::starter(std::make_shared<SerialWorker>("test-steps")),
                                          SerialWorker::starter(std::make_shared<SerialWorker>("test-steps-2")),
                                          &detachedThread};
    constexpr int steps = 300;
    const auto expected = [](int i) { return i % 13 == 0 ? -EIO : i; };
    std::atomic<int> ran{0};
    std::vector<QCoro::Task<int>> waiting;
    for (int i = 0; i < steps; ++i)
        waiting.push_back(Runner::aside(starts[i % 3], [i, &ran, expected] {
            if (i % 11 == 0)
                QThread::usleep(300);
            ++ran;
            return expected(i);
        }));
    const auto collect = [](QCoro::Task<int> task, std::optional<int> *into) -> QCoro::Task<> {
        into->emplace(co_await std::move(task));
    };
    std::vector<std::optional<int>> got(steps);
    std::vector<QCoro::Task<>> collecting;
    for (int i = 0; i < steps; ++i) {
        if (i % 4 == 0)
            QCoro::Task<int> dropped = std::move(waiting[std::size_t(i)]);
        else
            collecting.push_back(collect(std::move(waiting[std::size_t(i)]), &got[std::size_t(i)]));
    }

    const auto inLoopOfItsOwn = [](Runner::StartThread start) -> QCoro::Task<int> {
        const int first = co_await Runner::aside(start, [] { return 1; });
        std::optional<int> second;
        QEventLoop loop;
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        auto later = [](Runner::StartThread s, std::optional<int> *into, QEventLoop *l) -> QCoro::Task<> {
            into->emplace(co_await Runner::aside(s, [] { return 2; }));
            l->quit();
        }(start, &second, &loop);
        if (!second)
            loop.exec();
        co_return first + second.value_or(-100);
    };
    std::optional<int> nested;
    auto nesting = collect(inLoopOfItsOwn(starts[0]), &nested);

    ASSERT_TRUE(syncwait::waitUntil([&] {
        return ran == steps && nested && std::all_of(collecting.begin(), collecting.end(), [](const auto &t) { return t.isReady(); });
    }));
    for (int i = 0; i < steps; ++i)
        if (i % 4 != 0) {
            EXPECT_EQ(got[std::size_t(i)], expected(i)) << i;
        }
    EXPECT_EQ(nested, 3);
}

// Out of threads, no range writer or flush can be started: the download ends at once as a write
// failure instead of waiting without end for a writer that never came (the main thread stuck
// once a whole queue of chunks waited) or of throwing from the transfer. Nothing is proven against
// its bytes: it pauses with the failure as its problem and goes on from there when resumed.
TEST_F(Wiring, ADownloadWithNoThreadForItsWritesFailsAsAWriteFailure)
{
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    // More than a range writer queues before the transfer waits for it.
    const qint64 size = 12 << 20;
    ASSERT_TRUE(kxtest::writeRandomFile(source, size, 7));
    HashTreeChecker checker(helper);
    auto leaves = syncwait::wait(checker.leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";

    const Runner::StartThread noThread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };

    // The work is dropped unrun, the caller told at once, and no descriptor is left open. The
    // helper run above still lets go of its own descriptors on other threads for a while (its
    // handle's last holder is not this thread), so only descriptors that appear are counted: a
    // number with what it refers to, which stays the same for one left open.
    const auto openDescriptors = [] {
        QSet<QString> open;
        const auto all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
        for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(all))
            open.insert(entry.fileName() + QLatin1Char('>') + entry.symLinkTarget());
        return open;
    };
    const auto before = openDescriptors();
    bool ran = false;
    int told = 0;
    EXPECT_EQ(syncwait::wait(Runner::aside(noThread, [&ran] { return ran = true, 0; }, [&told](int error) { told = error; })),
              -EAGAIN);
    EXPECT_FALSE(ran);
    EXPECT_EQ(told, EAGAIN);
    EXPECT_EQ(openDescriptors() - before, QSet<QString>());

    const QString folder = dir.path() + QStringLiteral("/nothread");
    const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
    auto deps = withRealTrees(helper, leaves->leaves, {}, noThread);
    deps.failover = true; // as the queue runs it
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
    EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
    EXPECT_EQ(runner.pausedProblem(), title(SingleDownloadFailure::writeFailed));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
    ASSERT_TRUE(runner.partialIdentity().has_value());
    EXPECT_TRUE(QFileInfo::exists(job.destination->partialPath(job.id)));

    // Threads to be had again: resumed from what it kept, the file lands whole.
    Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), withRealTrees(helper, leaves->leaves), {});
    const SingleDownloadJob landed = syncwait::wait(resumed.run());
    EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
    EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == read(source));
}

// The checked file is moved into place on a thread of its own. With no thread to be had just
// then, the file is not known to be in place: the download pauses as a failed write with every
// byte kept (never failing or throwing its checked file away), and lands when resumed.
TEST_F(Wiring, ACheckedFileWithNoThreadToPlaceItPausesWithItsBytesAndLandsWhenResumed)
{
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(helper).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    bool verifying = false;
    const StartThread noThreadOnceChecked = [&verifying](std::function<void()> run) {
        if (verifying)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        detachedThread(std::move(run));
    };
    const QString folder = dir.path() + QStringLiteral("/noplace");
    const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
    auto deps = withRealTrees(helper, leaves->leaves, {}, noThreadOnceChecked);
    deps.failover = true; // as the queue runs it
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, [&verifying](const SingleDownloadJob &j) {
        verifying = verifying || j.state.kind() == SingleDownloadState::Kind::verifying;
    });
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_TRUE(verifying);
    ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
    EXPECT_EQ(runner.pausedProblem(), title(SingleDownloadFailure::writeFailed));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
    EXPECT_EQ(read(job.destination->partialPath(job.id)), content);
    ASSERT_TRUE(runner.partialIdentity().has_value());

    Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), withRealTrees(helper, leaves->leaves), {});
    const SingleDownloadJob landed = syncwait::wait(resumed.run());
    EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
    EXPECT_EQ(read(folder + QStringLiteral("/f.bin")), content);
}

// The record's disk-step thread may still be flushing and placing the previous file when the
// next one starts: the next file's start steps (its destination's check, its partial file's
// making) run on a thread of their own, so a held disk-step thread delays only the steps queued
// on it, and the file lands once it is free.
TEST_F(Wiring, ADownloadsStartStepsDoNotQueueBehindTheDiskStepThread)
{
    const auto leaves = sourceLeaves();
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    const QString folder = dir.path() + QStringLiteral("/start");
    const SingleDownloadJob job = kxtest::localJob(content.size(), leaves->root, folder);
    const QString partialFile = job.destination->partialPath(job.id);
    auto deps = dependencies();
    deps.failover = true; // as the queue runs it
    // Held until the run's partial file is there, or for long enough that any machine would
    // have made it by then.
    std::atomic<bool> madeWhileHeld = false;
    deps.startThread([&madeWhileHeld, partialFile] {
        QElapsedTimer held;
        held.start();
        while (!QFileInfo::exists(partialFile) && held.elapsed() < 60'000)
            QThread::msleep(5);
        madeWhileHeld = QFileInfo::exists(partialFile);
    });
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_TRUE(madeWhileHeld);
    ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::completed) << end.state.name().toStdString();
    EXPECT_EQ(read(folder + QStringLiteral("/f.bin")), content);
}

// Out of threads, no thread can feed a tree helper its input (the leaves to validate, the
// requests of a partial file's check run): the helper is ended and the ask fails as a helper that
// could not be launched, never as an exception that ends the application. The download asks
// again, then pauses with everything kept, and lands once threads are to be had again.
TEST_F(Wiring, ATreeHelperWithNoThreadToFeedItFailsAsAHelperThatCouldNotBeLaunched)
{
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(helper).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    const StartThread noThread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    HashTreeChecker starved(helper, {}, noThread);
    const HashTreeChecker::Error launchFailed = HelperRunError::launchFailed(EAGAIN);
    const auto tree = syncwait::wait(starved.tree(leaves->leaves, size, leaves->root));
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error(), launchFailed);
    const HashTree whole{leaves->root, size, HashTreeChecker::derivedBlockSize(leaves->leaves.size(), size), leaves->leaves};
    const auto checked = syncwait::wait(starved.check(source, whole, {0, whole.leaves.size()}));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), launchFailed);
    EXPECT_TRUE(syncwait::waitUntil([] { return kxtest::HelperStriker::helpers().empty(); }, 10000))
        << "a helper nothing could reach was left running";

    // Through the download's dependencies: the stored tree's validation, or (validated by a
    // checker with threads) the check of the resumed blocks.
    for (const bool validating : {true, false}) {
        SCOPED_TRACE(validating ? "validation" : "block check");
        const QString folder = dir.path() + (validating ? QStringLiteral("/starved-validation") : QStringLiteral("/starved-check"));
        auto deps = withRealTrees(helper, leaves->leaves);
        const auto working = deps.trees->validate;
        const auto load = deps.trees->load;
        deps.trees = SingleDownloadWiring::productionTrees(HashTreeStore(folder + QStringLiteral("/trees")), starved, 10);
        deps.trees->load = load;
        if (!validating)
            deps.trees->validate = working;
        deps.failover = true;
        deps.checkTries = 2;
        deps.checkRetryDelay = std::chrono::milliseconds(200);
        QStringList notes;
        deps.note = [&notes](const QString &line) { notes.append(line); };
        const auto [job, identity] = pausedWith(content, leaves->root, folder);
        Runner runner(job, ByteRanges({{0, size}}), PartialLayout::ranges, identity, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
        EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
        EXPECT_EQ(runner.pausedProblem(), title(SingleDownloadFailure::checkFailed));
        EXPECT_EQ(notes.size(), 2) << notes.join(u'\n').toStdString();
        EXPECT_EQ(runner.done(), ByteRanges({{0, size}}));
        EXPECT_EQ(runner.partialIdentity(), identity);
        EXPECT_TRUE(read(job.destination->partialPath(job.id)) == content);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));

        Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), withRealTrees(helper, leaves->leaves), {});
        const SingleDownloadJob landed = syncwait::wait(resumed.run());
        EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
        EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
        EXPECT_TRUE(resumed.servedBy().empty()) << "resumed bytes were fetched again";
    }
}

TEST_F(BigWiring, AHelperFailingWhileTheResumedBlocksAreCheckedKeepsEverythingForTheNextStart)
{
    // At resume every resumed block is checked against the stored tree, in one ask over the whole
    // file. A helper that fails there says nothing of the bytes: the check is made again with a
    // new helper, and when that fails too the job pauses with its bytes, done ranges, partial
    // file and tree kept, and the next start finishes the file from them.
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(helper).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    for (const HelperFault &fault : kHelperFaults) {
        SCOPED_TRACE(fault.name);
        // The striker races each helper from outside: on a busy machine a helper may read the
        // whole file before the striker's thread runs at all. Such a round says nothing of the
        // download and is run again, twice at most.
        for (int attempt = 1;; ++attempt) {
            const QString folder = dir.path() + QStringLiteral("/resumed-") + QLatin1String(fault.name)
                                   + QString::number(attempt);
            ASSERT_TRUE(QDir().mkpath(folder));
            SwappableLauncher launcher(folder);
            auto deps = withRealTrees(helper, leaves->leaves, launcher.path());
            deps.failover = true; // as the queue runs it
            deps.checkTries = 2;
            deps.checkRetryDelay = std::chrono::milliseconds(200);
            QStringList notes;
            deps.note = [&notes](const QString &line) { notes.append(line); };
            std::optional<kxtest::HelperStriker> striker;
            if (fault.signal != 0)
                striker.emplace(fault.signal, size);
            // The stored tree's validation reads no file; every helper after it fails.
            bool failing = true;
            const auto validate = deps.trees->validate;
            deps.trees->validate = [validate, &failing, &striker, &launcher](
                                       QStringList l, qint64 bytes, TigerTreeRoot root,
                                       const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTree>> {
                auto validated = co_await validate(std::move(l), bytes, std::move(root), cancel);
                if (failing && striker)
                    striker->arm();
                else if (failing)
                    launcher.breakIt();
                co_return validated;
            };
            const auto [job, identity] = pausedWith(content, leaves->root, folder);
            const QString partial = job.destination->partialPath(job.id);
            Runner runner(job, ByteRanges({{0, size}}), PartialLayout::ranges, identity, deps, {});
            const SingleDownloadJob end = syncwait::wait(runner.run());
            failing = false;
            if (striker) {
                striker->disarm();
                if ((striker->missed() > 0 || striker->struck() < 4) && attempt < kStrikeRounds) {
                    std::cout << "a helper outran the striker (struck " << striker->struck() << ", missed "
                              << striker->missed() << "); the round is run again\n";
                    QDir(folder).removeRecursively();
                    continue;
                }
                ASSERT_EQ(striker->missed(), 0) << "a check ended before its helper could be struck";
                EXPECT_EQ(striker->startedUnpinned(), 0) << "a helper started free to hash on every core";
                // Two tries, each asked of a running helper and once more of a new one.
                EXPECT_EQ(striker->struck(), 4);
            }
            ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
            EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
            EXPECT_EQ(end.state.received(), size);
            EXPECT_EQ(runner.pausedProblem(), title(SingleDownloadFailure::checkFailed));
            EXPECT_EQ(runner.done(), ByteRanges({{0, size}}));
            EXPECT_EQ(runner.layout(), PartialLayout::ranges);
            EXPECT_EQ(runner.partialIdentity(), identity);
            EXPECT_TRUE(read(partial) == content) << "the partial file lost its bytes";
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
            EXPECT_EQ(notes.size(), 2) << notes.join(u'\n').toStdString();

            // The next start, every helper working: the stored tree checks the resumed bytes and
            // the file lands without fetching them again.
            launcher.mend();
            Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), deps, {});
            const SingleDownloadJob landed = syncwait::wait(resumed.run());
            EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
            EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
            ASSERT_TRUE(resumed.tree().has_value());
            EXPECT_EQ(resumed.tree()->leaves, leaves->leaves);
            EXPECT_TRUE(resumed.servedBy().empty()) << "resumed bytes were fetched again";
            break;
        }
    }
}

TEST_F(BigWiring, AHelperFailingWhileBlocksAreCheckedDuringTheTransferKeepsEverythingForTheNextStart)
{
    // The blocks are checked as they arrive, by the partial file's helper run. A helper that
    // fails there says nothing of the bytes: the check is made again with a new helper, and when
    // that fails too the job pauses with its checked blocks, partial file and tree kept, and the
    // next start fetches only what was not checked.
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(helper).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    for (const HelperFault &fault : kHelperFaults) {
        SCOPED_TRACE(fault.name);
        for (int attempt = 1;; ++attempt) {
            const QString folder = dir.path() + QStringLiteral("/transfer-") + QLatin1String(fault.name)
                                   + QString::number(attempt);
            ASSERT_TRUE(QDir().mkpath(folder));
            SwappableLauncher launcher(folder);
            auto deps = withRealTrees(helper, leaves->leaves, launcher.path());
            deps.failover = true;
            deps.checkTries = 2;
            deps.checkRetryDelay = std::chrono::milliseconds(200);
            QStringList notes;
            deps.note = [&notes](const QString &line) { notes.append(line); };
            // A block check reads a few mebibytes, sooner read than a striker looking for a
            // share of them may notice: every helper that starts after the stored tree's
            // validation is struck as soon as it reads, with a check asked of it.
            std::optional<kxtest::HelperStriker> striker;
            if (fault.signal != 0)
                striker.emplace(fault.signal, size, 1);
            bool failing = true;
            const auto validate = deps.trees->validate;
            deps.trees->validate = [validate, &failing, &striker](
                                       QStringList l, qint64 bytes, TigerTreeRoot root,
                                       const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTree>> {
                auto validated = co_await validate(std::move(l), bytes, std::move(root), cancel);
                if (failing && striker)
                    striker->arm();
                co_return validated;
            };
            const auto check = deps.trees->check;
            deps.trees->check = [check, &failing, &striker, &launcher](QString path, HashTree tree, HashTree::Range blocks,
                                                                      const TaskCancel *cancel) {
                if (failing && !striker)
                    launcher.breakIt();
                return check(std::move(path), std::move(tree), blocks, cancel);
            };
            const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
            const QString partial = job.destination->partialPath(job.id);
            Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
            const SingleDownloadJob end = syncwait::wait(runner.run());
            failing = false;
            if (striker)
                striker->disarm();
            if (striker && end.state.kind() == SingleDownloadState::Kind::completed && attempt < kStrikeRounds) {
                std::cout << "the helpers outran the striker (struck " << striker->struck() << ", missed "
                          << striker->missed() << "); the round is run again\n";
                QDir(folder).removeRecursively();
                continue;
            }
            if (striker) {
                EXPECT_GE(striker->struck(), 4) << "two tries, each of a running helper and of a new one";
                EXPECT_EQ(striker->startedUnpinned(), 0) << "a helper started free to hash on every core";
            }
            ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
            EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
            EXPECT_EQ(runner.pausedProblem(), title(SingleDownloadFailure::checkFailed));
            EXPECT_EQ(runner.layout(), PartialLayout::ranges);
            ASSERT_TRUE(runner.partialIdentity().has_value());
            EXPECT_TRUE(holds(partial, content, runner.done())) << "a block counted as done is not the file's";
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
            EXPECT_GE(notes.size(), 2) << notes.join(u'\n').toStdString();

            launcher.mend();
            Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), deps, {});
            const SingleDownloadJob landed = syncwait::wait(resumed.run());
            EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
            EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
            EXPECT_FALSE(resumed.startedOver());
            break;
        }
    }
}

TEST_F(Wiring, AFailureThatProvesNothingOfTheBytesPausesWithEverythingKept)
{
    // A disk that cannot be read while the resumed blocks are checked, or no tree helper at all:
    // nothing is known against the bytes, so the job pauses with its problem and keeps its bytes,
    // done ranges, partial file and tree, and goes on from them when resumed once the cause is
    // gone. A read error is the disk's answer, not a helper's failure: it is not asked again.
    const QString real = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(real).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    FakeTreewarden fake;
    struct Case {
        const char *name;
        QString helper;
        QString problem;
    } cases[] = {
        {"read-error", fake.serving("printf 'result %s read-failed\\n' \"$id\""),
         L10n::tr(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::readFailed).userText())},
        {"no-helper", dir.path() + QStringLiteral("/none/Treewarden"), title(SingleDownloadFailure::checkFailed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + QLatin1Char('/') + QLatin1String(c.name);
        auto deps = withRealTrees(c.helper, leaves->leaves);
        deps.failover = true;
        deps.checkRetryDelay = std::chrono::milliseconds(200);
        // The stored tree is validated by a helper that works, when there is one.
        if (QFileInfo::exists(c.helper))
            deps.trees->validate = SingleDownloadWiring::productionTrees(HashTreeStore(folder + QStringLiteral("/trees")),
                                                                         HashTreeChecker(real), 10)
                                       .validate;
        int checks = 0;
        const auto check = deps.trees->check;
        deps.trees->check = [check, &checks](QString path, HashTree tree, HashTree::Range blocks, const TaskCancel *cancel) {
            ++checks;
            return check(std::move(path), std::move(tree), blocks, cancel);
        };
        const auto [job, identity] = pausedWith(content, leaves->root, folder);
        Runner runner(job, ByteRanges({{0, size}}), PartialLayout::ranges, identity, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
        EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
        EXPECT_EQ(runner.pausedProblem(), c.problem);
        EXPECT_EQ(runner.done(), ByteRanges({{0, size}}));
        EXPECT_EQ(runner.partialIdentity(), identity);
        EXPECT_TRUE(read(job.destination->partialPath(job.id)) == content);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
        EXPECT_LE(checks, 1);

        Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), withRealTrees(real, leaves->leaves), {});
        const SingleDownloadJob landed = syncwait::wait(resumed.run());
        EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
        EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
        EXPECT_TRUE(resumed.servedBy().empty()) << "resumed bytes were fetched again";
    }
}

TEST_F(BigWiring, APauseWhileTheResumedBlocksAreCheckedEndsTheirCheckAndKeepsEverything)
{
    // The resumed bytes of a large file take as long to check as the whole file. A pause (a quit
    // pauses every download) ends that check at once, its helper with it; the job pauses with
    // every byte and its done ranges kept, to be checked again when it resumes.
    const QString helper = kxtest::binDir() + QStringLiteral("/Treewarden");
    const qint64 size = content.size();
    auto leaves = syncwait::wait(HashTreeChecker(helper).leaves(source, size, HashTreeChecker::derivedBlockSize(64, size)));
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    auto deps = withRealTrees(helper, leaves->leaves);
    Runner *running = nullptr;
    std::optional<Runner::Outcome<HashTreeChecker::BlockCheck>> answered;
    std::optional<std::chrono::steady_clock::time_point> pausedAt;
    const auto check = deps.trees->check;
    deps.trees->check = [check, &running, &answered, &pausedAt](
                            QString path, HashTree tree, HashTree::Range blocks,
                            const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
        auto checking = check(std::move(path), std::move(tree), blocks, cancel);
        // Paused as soon as the check is asked, while its helper starts reading the file.
        QTimer::singleShot(0, [&running, &pausedAt] {
            pausedAt = std::chrono::steady_clock::now();
            running->pause();
        });
        auto verdict = co_await std::move(checking);
        if (!answered)
            answered = verdict;
        co_return verdict;
    };
    const QString folder = dir.path() + QStringLiteral("/paused");
    const auto [job, identity] = pausedWith(content, leaves->root, folder);
    Runner runner(job, ByteRanges({{0, size}}), PartialLayout::ranges, identity, deps, {});
    running = &runner;
    const SingleDownloadJob end = syncwait::wait(runner.run());
    const auto endedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(answered.has_value());
    ASSERT_FALSE(answered->ok()) << "the check ran to its end";
    EXPECT_EQ(answered->error(), Runner::Error(Runner::Cancelled{}));
    ASSERT_TRUE(pausedAt.has_value());
    EXPECT_LT(std::chrono::duration<double>(endedAt - *pausedAt).count(), 60.0);
    ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
    EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::user);
    EXPECT_FALSE(runner.pausedProblem().has_value());
    EXPECT_EQ(runner.done(), ByteRanges({{0, size}}));
    EXPECT_EQ(runner.partialIdentity(), identity);
    EXPECT_TRUE(read(job.destination->partialPath(job.id)) == content);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));

    deps.trees->check = check;
    Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), deps, {});
    const SingleDownloadJob landed = syncwait::wait(resumed.run());
    EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
    EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
    EXPECT_TRUE(resumed.servedBy().empty()) << "resumed bytes were fetched again";
}

TEST(WiringRules, OneOffStallLimits)
{
    const std::pair<double, double> cases[] = {{1000, 300}, {0.01, 0.05}, {30, 30}, {INFINITY, 60}, {NAN, 60}};
    for (const auto &[given, used] : cases)
        EXPECT_EQ(SingleDownloadWiring::oneOffStall(given), used) << given;
    const auto constants = SingleDownloadWiring::productionConstants();
    EXPECT_EQ(constants.checkpointEvery, 4'194'304);
    EXPECT_EQ(constants.segments.sourcesPerFile, 4);
    EXPECT_EQ(constants.segments.maximumBytes, 67'108'864);
    EXPECT_EQ(constants.segments.firstBytes, 1'048'576);
    EXPECT_EQ(constants.segments.shortRest, std::chrono::seconds(2));
    EXPECT_EQ(constants.segments.target, std::chrono::seconds(30));
    EXPECT_FALSE(constants.failover);
    EXPECT_FALSE(constants.trees.has_value());
}

namespace {

// A stand-in for a partial file's check run, named as the helper is: it answers every check with
// `check` and every whole-file check with `verify` (the words after the request's number).
QString standInRun(const QString &folder, const QByteArray &check, const QByteArray &verify)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Treewarden");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nwhile read -r verb id first count; do\ncase \"$verb\" in\ncheck) printf 'result %s " + check
            + "\\n' \"$id\";;\nverify) printf 'result %s " + verify + "\\n' \"$id\";;\nesac\ndone\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void resize(const QString &path, qint64 size)
{
    EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(size)), 0) << path.toStdString();
}

// An uploader of `file` on a thread of its own that also serves `leaves` as the file's tree.
class TreeUploader {
public:
    TreeUploader(const QString &file, const QStringList &leaves)
    {
        QByteArray tthl;
        for (const QString &leaf : leaves)
            tthl += TigerBase32::decode(leaf).value_or(QByteArray());
        m_thread.emplace([file, tthl] { return new kxtest::FileUploader(QStringLiteral("up2"), file, tthl); });
        m_port = m_thread->port();
    }
    PeerOffer offer() const
    {
        PeerOffer o{HubEndpoint::make(QStringLiteral("127.0.0.1"), m_port).value(), QStringLiteral("me")};
        o.allowLoopback = true;
        return o;
    }

private:
    std::optional<kxtest::UploaderThread> m_thread;
    quint16 m_port = 0;
};

} // namespace

TEST_F(Wiring, AnAnswerThatProvesNothingOfTheBytesPausesAndTheResumeLandsTheFile)
{
    // Only bytes proven wrong end a download. A partial file the helper cannot open, one another
    // program cut short, lengthened, linked elsewhere or replaced, or a tree that does not fit says nothing
    // against the bytes: the job pauses with the problem shown and what the file can still hold
    // kept (or, for the tree, goes on without it), and a resume once the cause is gone lands it.
    const QString real = realHelper();
    const qint64 size = content.size();
    const auto leaves = sourceLeaves();
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    const auto text = [](TigerTreeVerificationError::Kind kind) {
        return L10n::tr(TigerTreeVerificationError::of(kind).userText());
    };
    using K = TigerTreeVerificationError::Kind;
    const QString notOurs = L10n::tr(
        ru("Частичный файл этой загрузки заменён или изменён другой программой; он оставлен как есть."));
    using Act = std::function<void(const QString &partial)>;
    // Another program links the partial file elsewhere, or moves it aside and puts a file of its
    // own in its place; and then undoes it.
    const Act link = [](const QString &p) {
        EXPECT_EQ(::link(QFile::encodeName(p).constData(), QFile::encodeName(p + QStringLiteral(".link")).constData()), 0);
    };
    const Act unlink = [](const QString &p) { EXPECT_TRUE(QFile::remove(p + QStringLiteral(".link"))); };
    const Act replace = [](const QString &p) {
        EXPECT_TRUE(QFile::rename(p, p + QStringLiteral(".aside")));
        QFile other(p);
        EXPECT_TRUE(other.open(QIODevice::WriteOnly) && other.write("not the download's") > 0);
    };
    const Act putBack = [](const QString &p) {
        EXPECT_TRUE(QFile::remove(p) && QFile::rename(p + QStringLiteral(".aside"), p));
    };
    struct Case {
        const char *name;
        QByteArray check;  // a stand-in run's answers; empty: the real helper
        QByteArray verify;
        Act before;        // done to the partial file before the job resumes
        Act atVerify;      // done to the partial file as its whole-file check begins
        bool hideFolder;   // its folder is away while the resumed blocks are checked
        Act mend;          // undone before the resume
        QString problem;   // empty: the run goes on without the tree and lands the file
        qint64 kept;       // bytes the paused job keeps as done
    } cases[] = {
        {"open-failed", "open-failed", "open-failed", {}, {}, false, {}, text(K::notARegularFile), size},
        {"not-regular-file", "not-regular-file", "not-regular-file", {}, {}, false, {}, text(K::notARegularFile), size},
        {"symlink", "symlink", "symlink", {}, {}, false, {}, text(K::symlink), size},
        {"folder-gone", {}, {}, {}, {}, true, {}, text(K::notARegularFile), size},
        {"cut-short", {}, {}, {}, [size](const QString &p) { resize(p, size / 2); }, false, {}, text(K::truncated), size / 2},
        {"lengthened", {}, {}, {}, [size](const QString &p) { resize(p, size + 1000); }, false, {}, text(K::extraData), size},
        {"size-changed", "ok", "size-mismatch", {}, {}, false, {}, text(K::sizeMismatch), size},
        {"linked-elsewhere", {}, {}, {}, link, false, unlink, notOurs, size},
        {"replaced-while-paused", {}, {}, replace, {}, false, putBack, notOurs, size},
        {"tree-not-fitting", "mismatch", "mismatch", {}, {}, false, {}, QString(), size},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + QLatin1Char('/') + QLatin1String(c.name);
        const QString helper = c.check.isEmpty() ? real : standInRun(folder + QStringLiteral("-helper"), c.check, c.verify);
        auto deps = withRealTrees(helper, leaves->leaves);
        deps.failover = true; // as the queue runs it
        deps.checkRetryDelay = std::chrono::milliseconds(200);
        // The stored tree is validated by the real helper.
        deps.trees->validate =
            SingleDownloadWiring::productionTrees(HashTreeStore(folder + QStringLiteral("/trees")), HashTreeChecker(real), 10)
                .validate;
        if (c.hideFolder) {
            const auto check = deps.trees->check;
            deps.trees->check = [check](QString path, HashTree tree, HashTree::Range blocks,
                                        const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
                const QString folder = QFileInfo(path).path();
                EXPECT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
                auto verdict = co_await check(path, std::move(tree), blocks, cancel);
                EXPECT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
                co_return verdict;
            };
        }
        const auto [job, identity] = pausedWith(content, leaves->root, folder);
        const QString partial = job.destination->partialPath(job.id);
        if (c.before)
            c.before(partial);
        const auto resuming = resumingAll(job, identity, deps, c.atVerify);
        Runner &runner = *resuming;
        const SingleDownloadJob end = syncwait::wait(runner.run());
        if (c.problem.isEmpty()) {
            EXPECT_EQ(end.state.kind(), SingleDownloadState::Kind::completed) << end.state.name().toStdString();
            EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
            EXPECT_FALSE(runner.tree().has_value());
            EXPECT_FALSE(runner.startedOver());
            continue;
        }
        ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
        EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
        EXPECT_EQ(runner.pausedProblem().value_or(QString()), c.problem);
        EXPECT_EQ(runner.done(), ByteRanges({{0, c.kept}}));
        EXPECT_EQ(end.state.received(), c.kept);
        EXPECT_EQ(runner.partialIdentity(), identity);
        EXPECT_TRUE(QFileInfo::exists(partial));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
        if (c.before) {
            EXPECT_EQ(read(partial), QByteArray("not the download's")) << "a file not ours was touched";
        }

        if (c.mend)
            c.mend(partial);
        Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), withRealTrees(real, leaves->leaves), {});
        const SingleDownloadJob landed = syncwait::wait(resumed.run());
        EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
        EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
        EXPECT_FALSE(resumed.startedOver());
        EXPECT_EQ(resumed.servedBy().empty(), c.kept == size) << "only the bytes the file lost are fetched again";
    }
}

// A partial file deleted by another program, alone or with its folder, is gone, never "replaced",
// and waits for no one: a resume with nothing left to resume starts again from nothing and lands
// the file; one deleted while it runs ends the run to be started again at once (the queue runs it
// again, which starts from nothing); a download whose folder is missing waits, with its file's
// identity, as for a folder it cannot write (the queue looks again by itself) until it is back.
TEST_F(Wiring, ADeletedPartialFileIsSaidToBeGoneAndTheResumeStartsAgain)
{
    const QString real = realHelper();
    const auto leaves = sourceLeaves();
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    using Act = std::function<void(const QString &partial)>;
    const Act removeFile = [](const QString &p) { EXPECT_TRUE(QFile::remove(p)); };
    const Act removeFolder = [](const QString &p) { EXPECT_TRUE(QDir(QFileInfo(p).path()).removeRecursively()); };
    const Act remakeFolder = [](const QString &p) { EXPECT_TRUE(QDir().mkpath(QFileInfo(p).path())); };
    struct Case {
        const char *name;
        Act whilePaused; // done before the job resumes
        Act atVerify;    // done as its whole-file check begins
        Act mend;        // done before the second run
        bool firstLands; // the first run starts again and lands the file
    } cases[] = {
        {"deleted while paused", removeFile, {}, {}, true},
        {"deleted during its check", {}, removeFile, {}, false},
        {"its folder deleted while paused", removeFolder, {}, remakeFolder, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + QLatin1Char('/') + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        auto deps = withRealTrees(real, leaves->leaves);
        deps.failover = true; // as the queue runs it
        QStringList notes;
        deps.note = [&notes](const QString &line) { notes << line; };
        const auto [job, identity] = pausedWith(content, leaves->root, folder);
        const QString partial = job.destination->partialPath(job.id);
        if (c.whilePaused)
            c.whilePaused(partial);
        const auto resuming = resumingAll(job, identity, deps, c.atVerify);
        Runner &runner = *resuming;
        const SingleDownloadJob end = syncwait::wait(runner.run());
        if (c.firstLands) {
            EXPECT_EQ(end.state.kind(), SingleDownloadState::Kind::completed) << end.state.name().toStdString();
            EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
            EXPECT_FALSE(runner.servedBy().empty()) << "nothing was fetched again";
            EXPECT_EQ(notes.count(L10n::tr(ru("Частичный файл загрузки не найден; загрузка начата заново."))), 1)
                << notes.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
        EXPECT_FALSE(runner.pausedProblem()) << runner.pausedProblem()->toStdString();
        if (c.mend) {
            // Its folder away: a storage refusal, which the queue looks at again by itself.
            const auto *refusal = runner.refusal() ? std::get_if<SingleDownloadError>(&*runner.refusal()) : nullptr;
            EXPECT_TRUE(refusal && refusal->kind() == SingleDownloadError::Kind::noPermission);
        } else {
            EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));
        if (c.mend)
            c.mend(partial);
        Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), withRealTrees(real, leaves->leaves), {});
        const SingleDownloadJob landed = syncwait::wait(resumed.run());
        EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
        EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
        EXPECT_FALSE(resumed.servedBy().empty()) << "nothing was fetched again";
    }
}

TEST_F(Wiring, AFetchedTreeWhoseValidationKeepsFailingPausesAndTheNextStartUsesIt)
{
    // A tree a source sends during the transfer is validated as every check is asked: a helper
    // that fails is asked again, and after the last try the download pauses with the tree saved,
    // which the next start validates and uses without asking the source again.
    const QString real = realHelper();
    const qint64 size = content.size();
    const auto leaves = sourceLeaves();
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    TreeUploader uploader(source, leaves->leaves);
    const QString folder = dir.path() + QStringLiteral("/fetched");
    ASSERT_TRUE(QDir().mkpath(folder));
    SwappableLauncher launcher(folder);
    const QString trees = folder + QStringLiteral("/trees");
    auto deps = SingleDownloadWiring::sessionDependencies(
        pool, 10, [&uploader](RemoteFileListSource, QUuid) { return ready(uploader.offer()); },
        [](const RemoteFileListSource &) { return true; });
    deps.sources = kxtest::namedSources({QStringLiteral("up2")}, QStringLiteral("/f.bin"));
    deps.failover = true;
    deps.checkTries = 2;
    deps.checkRetryDelay = std::chrono::milliseconds(200);
    deps.trees = SingleDownloadWiring::productionTrees(HashTreeStore(trees), HashTreeChecker(real, launcher.path()), 10);
    QStringList notes;
    deps.note = [&notes](const QString &line) { notes.append(line); };
    int fetches = 0;
    const auto fetch = deps.trees->fetch;
    deps.trees->fetch = [fetch, &fetches](PeerOffer offer, SingleDownloadSelection selection, const TaskCancel *cancel) {
        ++fetches;
        return fetch(std::move(offer), std::move(selection), cancel);
    };
    // Every helper fails to launch until the launcher is mended.
    launcher.breakIt();
    const SingleDownloadJob job = kxtest::localJob(size, leaves->root, folder);
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
    EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::restart);
    EXPECT_EQ(runner.pausedProblem().value_or(QString()), title(SingleDownloadFailure::checkFailed));
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(notes.size(), 2) << notes.join(u'\n').toStdString();
    EXPECT_EQ(HashTreeStore(trees).load(job.id), std::optional(leaves->leaves)) << "the fetched tree was not kept";
    EXPECT_TRUE(runner.partialIdentity().has_value());
    EXPECT_TRUE(QFileInfo::exists(job.destination->partialPath(job.id)));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/f.bin")));

    launcher.mend();
    Runner resumed(end, runner.done(), runner.layout(), runner.partialIdentity(), deps, {});
    const SingleDownloadJob landed = syncwait::wait(resumed.run());
    EXPECT_EQ(landed.state.kind(), SingleDownloadState::Kind::completed) << landed.state.name().toStdString();
    EXPECT_TRUE(read(folder + QStringLiteral("/f.bin")) == content);
    ASSERT_TRUE(resumed.tree().has_value());
    EXPECT_EQ(resumed.tree()->leaves, leaves->leaves);
    EXPECT_EQ(fetches, 1) << "the source was asked for the tree again";
}

TEST_F(Wiring, APauseDuringATreeValidationEndsItAtOnce)
{
    // A validation whose helper neither answers nor ends (the stored tree's at resume, or a tree
    // a source sent) is ended with the run: a pause returns at once, its helper ended with it.
    const QString real = realHelper();
    const qint64 size = content.size();
    const auto leaves = sourceLeaves();
    ASSERT_TRUE(leaves.ok()) << "the tree helper must work here";
    FakeTreewarden fake;
    const QString stuck = dir.path() + QStringLiteral("/stuck/Treewarden");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stuck).path()));
    ASSERT_TRUE(QFile::copy(fake.script("while :; do :; done"), stuck));
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored tree" : "fetched tree");
        const QString folder = dir.path() + (stored ? QStringLiteral("/stored") : QStringLiteral("/fetched"));
        auto deps = withRealTrees(stuck, leaves->leaves);
        if (!stored)
            deps.trees->load = [](const QUuid &) { return std::optional<QStringList>(); };
        Runner *running = nullptr;
        std::optional<std::chrono::steady_clock::time_point> pausedAt;
        const auto validate = deps.trees->validate;
        deps.trees->validate = [validate, &running, &pausedAt](QStringList l, qint64 bytes, TigerTreeRoot root,
                                                               const TaskCancel *cancel) {
            QTimer::singleShot(300, [&running, &pausedAt] {
                pausedAt = std::chrono::steady_clock::now();
                running->pause();
            });
            return validate(std::move(l), bytes, std::move(root), cancel);
        };
        // Without a way to end it the run would wait for ever: past 30 s its helpers are killed.
        QTimer watchdog;
        QElapsedTimer since;
        since.start();
        QObject::connect(&watchdog, &QTimer::timeout, [&since] {
            if (since.elapsed() > 30000)
                for (const pid_t pid : kxtest::HelperStriker::helpers())
                    ::kill(pid, SIGKILL);
        });
        watchdog.start(1000);
        std::optional<Runner> runner;
        if (stored) {
            const auto [job, identity] = pausedWith(content, leaves->root, folder);
            runner.emplace(job, ByteRanges({{0, size}}), PartialLayout::ranges, identity, deps, nullptr);
        } else {
            runner.emplace(kxtest::localJob(size, leaves->root, folder), ByteRanges(), PartialLayout::prefix, std::nullopt,
                           deps, nullptr);
        }
        running = &*runner;
        const SingleDownloadJob end = syncwait::wait(runner->run());
        const auto endedAt = std::chrono::steady_clock::now();
        watchdog.stop();
        ASSERT_TRUE(pausedAt.has_value());
        EXPECT_LT(std::chrono::duration<double>(endedAt - *pausedAt).count(), 10.0) << "the pause waited for the validation";
        ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::paused) << end.state.name().toStdString();
        EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::user);
        EXPECT_TRUE(syncwait::waitUntil([] { return kxtest::HelperStriker::helpers().empty(); }, 10000))
            << "the validation's helper was left running";
    }
}
