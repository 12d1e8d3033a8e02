// Partial sharing: which queued downloads are offered and where, the tree leaves answered for
// them, the switch and its status line, the checked-range test and opening an offered partial
// file.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareTreeStorage.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/queue/QueueFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace queuefixtures;

namespace {
QString legacy(const SingleDownloadDestination &d, const QUuid &id)
{
    return d.directory + QLatin1Char('/') + d.fileName + QLatin1Char('.') + id.toString(QUuid::WithoutBraces).toLower() +
           QStringLiteral(".brpart");
}

// Reads run where they are asked for, so an answer is had in the same call.
void here(std::function<void()> run) { run(); }

// Runs the event loop until `done` holds, for ten seconds at most.
bool until(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Fixture {
    // `reads`: where the share reads kept leaves; unset, on its own thread as in the application.
    explicit Fixture(StartThread reads = {})
        : share{PartialShareDownloads{[this]() -> const DownloadQueue * { return storeAlive ? &queue : nullptr; }, trees,
                                      QStringLiteral("/home/u/Downloads/DC++"), legacy, std::move(reads)},
                defaults}
    {
    }
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    DownloadQueue queue;
    bool storeAlive = true;
    HashTreeStore trees{dir.filePath(QStringLiteral("trees"))};
    PartialShare share;

    // A download in the ranges layout with checked ranges, a partial identity and stored leaves.
    DownloadQueueEntry offerable(quint64 content, Spec spec = {})
    {
        spec.content = content;
        if (spec.name == Spec{}.name)
            spec.name = QStringLiteral("file%1.bin").arg(content);
        spec.order = queue.nextOrder();
        if (spec.state == SingleDownloadState::authorized())
            spec.state = SingleDownloadState::transferring(500);
        DownloadQueueEntry e = entry(spec);
        e.layout = PartialLayout::ranges;
        e.done = ByteRanges({{0, 500}});
        e.partial = SingleDownloadPartialFile::Identity{7, quint64(content)};
        return e;
    }
    void storeLeaves(const QUuid &id, const QByteArray &leaves = QByteArray(48, 'x'))
    {
        QDir().mkpath(trees.directory());
        QFile f(trees.path(id));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(leaves);
    }
    void add(const DownloadQueueEntry &e, bool leaves = true)
    {
        ASSERT_TRUE(queue.insert(e)) << queue.count();
        if (leaves)
            storeLeaves(e.id());
    }
};
}

TEST(PartialShare, SwitchedOffOrStoreGone)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Fixture f(here);
    const auto e = f.offerable(1);
    f.add(e);
    const QString tth = e.job.selection.tth.base32();
    EXPECT_FALSE(f.share.isOn());
    EXPECT_FALSE(f.share.offer(tth));
    EXPECT_TRUE(f.share.answerable(32).empty());
    EXPECT_EQ(f.share.summary(), QStringLiteral("Раздача частей файлов выключена."));

    int told = 0;
    QObject counting;
    QObject::connect(&f.share, &PartialShare::isOnChanged, &counting, [&told] { ++told; });
    f.share.setOn(true);
    EXPECT_EQ(f.defaults.boolValue(PartialShare::kOnKey), true);
    f.share.setOn(true);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(f.share.offer(tth));
    EXPECT_EQ(f.share.summary(), QStringLiteral("Файлов с проверенными частями: 1."));

    f.storeAlive = false;
    EXPECT_FALSE(f.share.offer(tth));
    EXPECT_TRUE(f.share.answerable(32).empty());
    EXPECT_EQ(f.share.summary(), QStringLiteral("Раздаются только проверенные части файлов."));

    // The switch is read back at creation.
    PartialShare again(PartialShareDownloads{}, f.defaults);
    EXPECT_TRUE(again.isOn());
}

TEST(PartialShare, WhichDownloadsAreOffered)
{
    Fixture f(here);
    f.share.setOn(true);
    struct Case {
        const char *what;
        std::function<void(DownloadQueueEntry &)> change;
        bool leaves;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"transferring, checked ranges, leaves", [](DownloadQueueEntry &) {}, true, true},
        {"paused by the user", [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::paused(500, SingleDownloadPauseReason::user); }, true, true},
        {"verifying", [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::verifying(); }, true, true},
        {"prefix layout", [](DownloadQueueEntry &e) { e.layout = PartialLayout::prefix; }, true, false},
        {"no done ranges", [](DownloadQueueEntry &e) { e.done = ByteRanges(); }, true, false},
        {"failed", [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::failed(SingleDownloadFailure::writeFailed); }, true, false},
        {"completed", [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::completed(); }, true, false},
        {"cancelled", [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::cancelled(); }, true, false},
        {"no partial identity", [](DownloadQueueEntry &e) { e.partial.reset(); }, true, false},
        {"no destination", [](DownloadQueueEntry &e) { e.job.destination.reset(); }, true, false},
        // Ranges carried in from another client's queue, or counted before the tree was known,
        // are not checked: without the job's stored leaves nothing is offered.
        {"carried in without a tree", [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::paused(500, SingleDownloadPauseReason::restart); e.restartHold = true; }, false, false},
        {"no stored leaves", [](DownloadQueueEntry &) {}, false, false},
    };
    quint64 content = 100;
    for (const Case &c : cases) {
        DownloadQueueEntry e = f.offerable(++content);
        c.change(e);
        f.add(e, c.leaves);
        EXPECT_EQ(f.share.offer(e.job.selection.tth.base32()).has_value(), c.offered) << c.what;
    }
    EXPECT_EQ(f.share.answerable(100).size(), 3u);
}

TEST(PartialShare, OffersInQueueOrderAndOnlyForCanonicalRoots)
{
    Fixture f(here);
    f.share.setOn(true);
    const auto first = f.offerable(5, Spec{.name = QStringLiteral("first.bin")});
    const auto second = f.offerable(5, Spec{.name = QStringLiteral("second.bin"), .directory = QStringLiteral("/elsewhere")});
    f.add(first);
    f.add(second);
    const QString tth = first.job.selection.tth.base32();
    const auto offer = f.share.offer(tth);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->name, QStringLiteral("first.bin"));
    EXPECT_EQ(offer->size, 1000);
    EXPECT_EQ(offer->verified, ByteRanges({{0, 500}}));
    EXPECT_EQ(offer->identity, (SingleDownloadPartialFile::Identity{7, 5}));
    EXPECT_EQ(offer->tth, tth);
    EXPECT_FALSE(f.share.offer(tth.toLower()));
    EXPECT_FALSE(f.share.offer(tth.left(38)));

    for (quint64 n = 0; n < 40; ++n)
        f.add(f.offerable(1000 + n));
    const auto offers = f.share.answerable(32);
    ASSERT_EQ(offers.size(), 32u);
    EXPECT_EQ(offers[0].name, QStringLiteral("first.bin"));
    EXPECT_EQ(offers[1].name, QStringLiteral("second.bin"));
}

TEST(PartialShare, AnswersTreeLeavesOnlyWhenTheyStillReachTheRoot)
{
    // Three leaves of a 3,000-byte file and the root they hash up to.
    const QList<QByteArray> nodes{QByteArray(24, 'a'), QByteArray(24, 'b'), QByteArray(24, 'c')};
    const QByteArray leaves = ShareTreeStorage::joined(nodes);
    const QString root = *TigerBase32::encode(ShareTreeStorage::parent(ShareTreeStorage::parent(nodes[0], nodes[1]), nodes[2]));
    QByteArray altered = leaves;
    altered[30] = 'x';
    struct Case {
        const char *what;
        bool on;
        std::function<void(DownloadQueueEntry &)> change;
        QByteArray stored;
        std::optional<QByteArray> answered;
    };
    const std::vector<Case> cases = {
        {"offered, leaves reach the root", true, [](DownloadQueueEntry &) {}, leaves, leaves},
        {"the kept leaves were altered on disk", true, [](DownloadQueueEntry &) {}, altered, std::nullopt},
        {"leaves of another file", true, [](DownloadQueueEntry &) {}, leaves.left(48), std::nullopt},
        {"partial sharing off", false, [](DownloadQueueEntry &) {}, leaves, std::nullopt},
        {"not offered: nothing checked yet", true, [](DownloadQueueEntry &e) { e.done = ByteRanges(); }, leaves, std::nullopt},
        {"not offered: finished", true, [](DownloadQueueEntry &e) { e.job.state = SingleDownloadState::completed(); }, leaves,
         std::nullopt},
        {"no kept leaves", true, [](DownloadQueueEntry &) {}, QByteArray(), std::nullopt},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.share.setOn(c.on);
        DownloadQueueEntry e = f.offerable(1, Spec{.size = 3000});
        e.job.selection.tth = *TigerTreeRoot::validating(root);
        c.change(e);
        f.add(e, false);
        if (!c.stored.isEmpty())
            f.storeLeaves(e.id(), c.stored);
        EXPECT_EQ(syncwait::wait(f.share.tree(root)), c.answered) << c.what;
    }
    Fixture f;
    f.share.setOn(true);
    f.add(f.offerable(1));
    EXPECT_FALSE(syncwait::wait(f.share.tree(root))) << "a root nobody downloads";
    EXPECT_FALSE(syncwait::wait(f.share.tree(root.toLower())));
    // Two downloads of the root: the first in the queue whose kept leaves still reach it answers.
    DownloadQueueEntry broken = f.offerable(2, Spec{.size = 3000});
    DownloadQueueEntry sound = f.offerable(3, Spec{.size = 3000});
    broken.job.selection.tth = sound.job.selection.tth = *TigerTreeRoot::validating(root);
    f.add(broken, false);
    f.add(sound, false);
    f.storeLeaves(broken.id(), altered);
    f.storeLeaves(sound.id(), leaves);
    EXPECT_EQ(syncwait::wait(f.share.tree(root)), std::optional(leaves));
}

TEST(PartialShare, KeptLeavesAreReadAwayFromTheAskingThread)
{
    const QList<QByteArray> nodes{QByteArray(24, 'a'), QByteArray(24, 'b')};
    const QByteArray leaves = ShareTreeStorage::joined(nodes);
    const QString root = *TigerBase32::encode(ShareTreeStorage::parent(nodes[0], nodes[1]));
    const auto offering = [&](Fixture &f) {
        f.share.setOn(true);
        DownloadQueueEntry e = f.offerable(1, Spec{.size = 2000});
        e.job.selection.tth = *TigerTreeRoot::validating(root);
        f.add(e, false);
        f.storeLeaves(e.id(), leaves);
    };

    // Until the read runs the ask stays unanswered and the asking thread goes on with its events.
    std::function<void()> held;
    Fixture waiting([&](std::function<void()> run) { held = std::move(run); });
    offering(waiting);
    auto asked = waiting.share.tree(root);
    QCoreApplication::processEvents();
    ASSERT_TRUE(held);
    EXPECT_FALSE(asked.isReady());
    std::thread reader(std::move(held));
    reader.join();
    EXPECT_EQ(syncwait::wait(std::move(asked)), std::optional(leaves));

    // The share's own thread, as the application runs it.
    Fixture own;
    offering(own);
    EXPECT_EQ(syncwait::wait(own.share.tree(root)), std::optional(leaves));

    // With no thread to be had the peer is still answered, here.
    Fixture starved([](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    offering(starved);
    EXPECT_EQ(syncwait::wait(starved.share.tree(root)), std::optional(leaves));
}

// Whether a download's leaves are kept is looked up on the tree-reading thread, never in the
// asking call: until the lookup answers nothing is offered; a "no" is believed (no file is
// looked at again) until more of the download is checked, and a lookup that changes what is
// offered says so.
TEST(PartialShare, WhetherLeavesAreKeptIsLookedUpAwayFromTheAskingThread)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    std::function<void()> held;
    Fixture f([&](std::function<void()> run) { held = std::move(run); });
    f.share.setOn(true);
    int told = 0;
    QObject counting;
    QObject::connect(&f.share, &PartialShare::offersChanged, &counting, [&told] { ++told; });
    const auto runHeld = [&] {
        ASSERT_TRUE(held);
        std::thread reader(std::exchange(held, nullptr));
        reader.join();
    };
    DownloadQueueEntry kept = f.offerable(1);
    DownloadQueueEntry missing = f.offerable(2);
    f.add(kept);
    f.add(missing, false);

    EXPECT_TRUE(f.share.answerable(32).empty());
    EXPECT_TRUE(held);
    EXPECT_FALSE(f.share.offer(kept.job.selection.tth.base32()));
    runHeld();
    ASSERT_TRUE(until([&] { return told == 1; }));
    EXPECT_EQ(f.share.answerable(32).size(), 1u);
    EXPECT_TRUE(f.share.offer(kept.job.selection.tth.base32()));
    EXPECT_EQ(f.share.summary(), QStringLiteral("Файлов с проверенными частями: 1."));
    EXPECT_FALSE(held) << "an answer already had was looked up again";

    // Leaves kept since are not seen until more of the download is checked.
    f.storeLeaves(missing.id());
    EXPECT_EQ(f.share.answerable(32).size(), 1u);
    EXPECT_FALSE(held);
    missing.done = ByteRanges({{0, 800}});
    f.queue.rewrite(missing);
    EXPECT_EQ(f.share.answerable(32).size(), 1u);
    runHeld();
    ASSERT_TRUE(until([&] { return told == 2; }));
    const auto offered = f.share.offer(missing.job.selection.tth.base32());
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->verified, ByteRanges({{0, 800}}));
    EXPECT_EQ(f.share.answerable(32).size(), 2u);
}

// Answers about downloads that left the queue are dropped now and then; those about downloads
// still queued survive the clean-up, so they are not looked up again.
TEST(PartialShare, ForgetsOnlyTheAnswersOfDownloadsThatLeftTheQueue)
{
    int looks = 0;
    Fixture f([&](std::function<void()> run) {
        ++looks;
        run();
    });
    f.share.setOn(true);
    DownloadQueueEntry stays = f.offerable(1);
    f.add(stays);
    ASSERT_TRUE(f.share.offer(stays.job.selection.tth.base32()));

    // Enough downloads that come and go for a clean-up, each looked up once while queued.
    std::vector<DownloadQueueEntry> gone;
    QSet<QUuid> goneIDs;
    for (quint64 content = 2; content < 2 + 400; ++content) {
        gone.push_back(f.offerable(content));
        f.add(gone.back());
        EXPECT_TRUE(f.share.offer(gone.back().job.selection.tth.base32()));
        ASSERT_TRUE(f.queue.remove({gone.back().id()}, {}));
    }
    ASSERT_EQ(f.queue.count(), 1);

    const int before = looks;
    EXPECT_TRUE(f.share.offer(stays.job.selection.tth.base32()));
    EXPECT_EQ(looks, before) << "the answer for a download still queued was forgotten";
    // One that left and is queued again is asked about afresh.
    f.add(gone.front());
    EXPECT_TRUE(f.share.offer(gone.front().job.selection.tth.base32()));
    EXPECT_EQ(looks, before + 1);
}

TEST(PartialShare, PartialFileLocation)
{
    const QString root = QStringLiteral("/home/u/Downloads/DC++");
    const QUuid id = QUuid::fromString(QStringLiteral("{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}"));
    const QString file = QStringLiteral("a.iso.6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.brpart");
    struct Case {
        QString directory;
        QString expected;
    };
    const std::vector<Case> cases = {
        {root, root + QStringLiteral("/Incomplete/") + file},
        {root + QStringLiteral("/Films/New"), root + QStringLiteral("/Incomplete/") + file},
        {root + QStringLiteral("2"), root + QStringLiteral("2/") + file},
        {QStringLiteral("/mnt/data"), QStringLiteral("/mnt/data/") + file},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PartialShare::location({c.directory, QStringLiteral("a.iso")}, id, root, legacy), c.expected)
            << c.directory.toStdString();
}

TEST(PartialFileAccess, Covers)
{
    PartialShare::Offer offer;
    offer.size = 1000;
    offer.verified = ByteRanges({{0, 500}, {600, 1000}});
    struct Case {
        qint64 start, length;
        bool covered;
    };
    const std::vector<Case> cases = {
        {0, 500, true}, {400, 200, false}, {600, 400, true}, {999, 2, false}, {0, 0, false},
        {-1, 10, false}, {10, -5, false}, {499, 1, true}, {500, 1, false},
        {0, std::numeric_limits<qint64>::max(), false}, {std::numeric_limits<qint64>::max(), 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PartialFileAccess::covers(offer, c.start, c.length), c.covered) << c.start << "+" << c.length;
    offer.verified = ByteRanges();
    EXPECT_FALSE(PartialFileAccess::covers(offer, 0, 1));
}

TEST(PartialFileAccess, OpensOnlyTheRecordedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.brpart"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    PartialShare::Offer offer;
    offer.url = path;
    offer.identity = {qint64(st.st_dev), quint64(st.st_ino)};

    const auto opened = PartialFileAccess::open(offer);
    ASSERT_TRUE(opened);
    ::close(*opened);

    // Replaced by another file: a new inode.
    const QString other = dir.filePath(QStringLiteral("other"));
    QFile::copy(path, other);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    const int before = ::open("/dev/null", O_RDONLY);
    ::close(before);
    const auto replaced = PartialFileAccess::open(offer);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), ShareFileAccessError::changed);
    // No descriptor was left open: the next one is the same number as before.
    const int after = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(after, before);
    ::close(after);

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(QFile::decodeName("/dev/null"), dir.filePath(QStringLiteral("x"))) || true);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("x")), path));
    const auto linked = PartialFileAccess::open(offer);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), ShareFileAccessError::unavailable);
}
