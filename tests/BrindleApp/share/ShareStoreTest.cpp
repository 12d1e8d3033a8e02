// The share store: adding, removing and renaming shared folders and single files, the settings,
// catalog load at start (also in the background), the refresh schedule on a fake clock,
// indexing through the real Treewarden, the own file list read back with our reader, the
// hiding of a stale list, lookups, outdated marks and tree leaves.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "QueueCore/DCFileListReader.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/foundation/helperoutput/FakeTreewarden.h"
#include "tests/BrindleApp/share/ShareTestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
using K = ShareFolderError::Kind;
using sharetest::sandboxUsable;
using syncwait::waitUntil;

void makeFile(const QString &path, const QByteArray &bytes) { sharetest::writeFile(path, bytes); }
QByteArray pattern(qint64 size, int seed) { return sharetest::content(size, seed); }


QString rhashRoot(const QString &file)
{
    QProcess rhash;
    rhash.start(QStringLiteral("rhash"), {QStringLiteral("--tth"), QStringLiteral("--printf=%{tth}"), file});
    EXPECT_TRUE(rhash.waitForFinished(60000));
    return QString::fromLatin1(rhash.readAllStandardOutput()).toUpper();
}

// A profile: user defaults, the share storage folder and a tree of files to share.
struct Profile {
    QTemporaryDir dir;
    QString files = dir.filePath(QStringLiteral("files"));
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    ShareIndexStorage storage{dir.filePath(QStringLiteral("Share"))};
    QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

    QString path(const QString &relative) const { return QDir(files).filePath(relative); }
    QString folder(const QString &relative) const
    {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    std::unique_ptr<ShareStore> store(qint64 background = 8'388'608, QString helper = QStringLiteral(KX_BIN_DIR "/Treewarden"),
                                      std::optional<QString> clientID = std::nullopt)
    {
        ShareStoreOptions o;
        if (clientID)
            o.clientID = [clientID] { return clientID; };
        o.helperPath = helper;
        o.launcherPath = SandboxLauncher::launcherPath();
        o.readsInBackgroundAbove = background;
        o.clock = [this] { return now; };
        return std::make_unique<ShareStore>(defaults, storage, o);
    }
};

// Waits until the store has indexed everything and written what it found.
bool settled(ShareStore &s)
{
    return waitUntil([&] { return !s.isRunning() && !s.isWriting() && s.phase().kind != ShareStore::Phase::Kind::indexing &&
                                  s.phase().kind != ShareStore::Phase::Kind::loading; });
}

// Counts the passes the store begins (the phase turning to indexing), also those that end
// before the call that began them returns.
const int &passCounter(ShareStore &s)
{
    struct Count {
        int passes = 0;
        bool indexing = false;
    };
    auto *count = new Count;
    QObject::connect(&s, &ShareStore::destroyed, [count] { delete count; });
    QObject::connect(&s, &ShareStore::phaseChanged, [count, &s] {
        const bool now = s.phase().kind == ShareStore::Phase::Kind::indexing;
        count->passes += now && !count->indexing;
        count->indexing = now;
    });
    return count->passes;
}

ShareFolderError error(K kind, const QString &name = {}) { return ShareFolderError::of(kind, name); }

// Every file of a decoded list as "Top/dir/name" -> (size, TTH).
QMap<QString, std::pair<qint64, QString>> listed(const DCFileList &list)
{
    QMap<QString, std::pair<qint64, QString>> out;
    std::function<void(qint64, QString)> walk = [&](qint64 id, QString prefix) {
        for (std::int32_t child : list.children(id)) {
            const QString name = prefix.isEmpty() ? list.name(child) : prefix + QLatin1Char('/') + list.name(child);
            if (list.isDirectory(child))
                walk(child, name);
            else
                out.insert(name, {list.size(child), list.tth(child).value_or(QString())});
        }
    };
    walk(0, {});
    return out;
}

QMap<QString, std::pair<qint64, QString>> topFolders(const DCFileList &list)
{
    QMap<QString, std::pair<qint64, QString>> out;
    for (std::int32_t child : list.children(0))
        out.insert(list.name(child), {list.isDirectory(child) ? 1 : 0, {}});
    return out;
}

DCFileList decode(const QByteArray &bytes)
{
    const DCFileListLimits limits(1 << 30, 1 << 30, 10'000'000, 100, 65536, 16384);
    auto decoded = DCFileListReader::decode(bytes, limits);
    EXPECT_TRUE(decoded);
    return decoded ? std::move(*decoded) : DCFileList();
}
}

TEST(ShareStoreFolders, AddingFolders)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Profile p;
    auto store = p.store(8'388'608, QStringLiteral("/nonexistent/Treewarden"));
    const QString a = p.folder(QStringLiteral("a")), ab = p.folder(QStringLiteral("ab")),
                  inner = p.folder(QStringLiteral("a/b")), music = p.folder(QStringLiteral("x/Music")),
                  other = p.folder(QStringLiteral("y/music"));
    QFile::link(a, p.path(QStringLiteral("link")));
    struct Case {
        QString path;
        std::optional<ShareFolderError> refused;
        QString name; // of the entry given back
    };
    const std::vector<Case> cases = {
        {QStringLiteral("/"), error(K::notAFolder), {}},
        {p.path(QStringLiteral("missing")), error(K::notAFolder), {}},
        {a, std::nullopt, QStringLiteral("a")},
        {p.path(QStringLiteral("link")), std::nullopt, QStringLiteral("a")}, // the same folder through a link
        {inner, error(K::inside, QStringLiteral("a")), {}},
        {ab, std::nullopt, QStringLiteral("ab")},
        {other, std::nullopt, QStringLiteral("music")},
        {music, std::nullopt, QStringLiteral("Music 2")},
        {p.files, error(K::contains, QStringLiteral("a")), {}},
    };
    for (const Case &c : cases) {
        const auto added = store->addFolder(c.path);
        if (c.refused) {
            ASSERT_FALSE(added) << c.path.toStdString();
            EXPECT_EQ(added.error(), *c.refused) << c.path.toStdString();
        } else {
            ASSERT_TRUE(added) << c.path.toStdString() << " " << L10n::tr(added.error().userText()).toStdString();
            EXPECT_EQ(added->name, c.name);
        }
    }
    EXPECT_EQ(store->folders().size(), 4);
    EXPECT_EQ(ShareStore::loadFolders(p.defaults), store->folders());

    // A long name is cut to 124 bytes before a number is added.
    const QString longName = QString(65, QChar(0x0416)); // 130 bytes
    const QString longPath = p.folder(QStringLiteral("z/") + longName);
    const auto added = store->addFolder(longPath);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, QString(62, QChar(0x0416)));

    // Sixty-four entries are the limit.
    for (int i = store->folders().size(); i < 64; ++i)
        ASSERT_TRUE(store->addFolder(p.folder(QStringLiteral("many/%1").arg(i))));
    EXPECT_EQ(store->addFolder(p.folder(QStringLiteral("one-more"))).error(), error(K::tooMany));
    EXPECT_EQ(L10n::tr(error(K::tooMany).userText()), QStringLiteral("В раздаче может быть не больше 64 папок."));
    EXPECT_TRUE(settled(*store));
}

TEST(ShareStoreFolders, AddingSingleFiles)
{
    Profile p;
    auto store = p.store(8'388'608, QStringLiteral("/nonexistent/Treewarden"));
    const QString shared = p.folder(QStringLiteral("shared"));
    ASSERT_TRUE(store->addFolder(shared));
    makeFile(p.path(QStringLiteral("shared/deep/in.txt")), "x");
    makeFile(p.path(QStringLiteral("one/b.txt")), "b");
    makeFile(p.path(QStringLiteral("two/B.TXT")), "B");
    makeFile(p.path(QStringLiteral("two/c.txt")), "c");
    makeFile(p.path(QStringLiteral("two/empty")), "");
    makeFile(p.path(QStringLiteral("two/x.dctmp")), "t");
    QFile::link(p.path(QStringLiteral("two/c.txt")), p.path(QStringLiteral("one/link-to-c")));
    struct Case {
        QString path;
        std::optional<ShareFolderError> refused;
    };
    const std::vector<Case> cases = {
        {p.path(QStringLiteral("shared/deep/in.txt")), error(K::alreadyInside, QStringLiteral("shared"))},
        {p.path(QStringLiteral("one/b.txt")), std::nullopt},
        {p.path(QStringLiteral("two/B.TXT")), error(K::duplicateFile, QStringLiteral("B.TXT"))},
        {p.path(QStringLiteral("two/empty")), error(K::notAFile)},
        {p.path(QStringLiteral("two")), error(K::notAFile)},
        {p.path(QStringLiteral("two/x.dctmp")), error(K::notAFile)},
        {p.path(QStringLiteral("two/missing")), error(K::notAFile)},
        {p.path(QStringLiteral("one/link-to-c")), std::nullopt}, // shared as the file it points to
    };
    for (const Case &c : cases) {
        const auto added = store->addFile(c.path);
        if (c.refused) {
            ASSERT_FALSE(added) << c.path.toStdString();
            EXPECT_EQ(added.error(), *c.refused) << c.path.toStdString();
        } else {
            ASSERT_TRUE(added) << c.path.toStdString();
            EXPECT_EQ(added->name, QStringLiteral("Файлы"));
        }
    }
    const QList<std::pair<QString, QString>> singles{{p.path(QStringLiteral("one")), QStringLiteral("b.txt")},
                                                     {p.path(QStringLiteral("two")), QStringLiteral("c.txt")}};
    EXPECT_EQ(store->singleFiles(), singles);

    // Sharing the folder of single files takes them over.
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("two"))));
    EXPECT_EQ(store->singleFiles().size(), 1);

    // Removing the last single file of a folder removes its entry; unknown paths change nothing.
    store->removeFile(p.path(QStringLiteral("one")), QStringLiteral("nope"));
    store->remove(p.path(QStringLiteral("nowhere")));
    EXPECT_EQ(store->folders().size(), 3);
    store->removeFile(p.path(QStringLiteral("one")), QStringLiteral("b.txt"));
    EXPECT_EQ(store->folders().size(), 2);
    EXPECT_TRUE(store->singleFiles().isEmpty());

    // A thousand single files at most.
    for (int i = 0; i < 1000; ++i)
        makeFile(p.path(QStringLiteral("many/%1/f%2").arg(i / 100).arg(i)), "1");
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(store->addFile(p.path(QStringLiteral("many/%1/f%2").arg(i / 100).arg(i))));
    makeFile(p.path(QStringLiteral("many/last")), "1");
    EXPECT_EQ(store->addFile(p.path(QStringLiteral("many/last"))).error(), error(K::tooManyFiles));
    EXPECT_TRUE(settled(*store));
}

TEST(ShareStoreFolders, RenamingAndSettings)
{
    Profile p;
    auto store = p.store(8'388'608, QStringLiteral("/nonexistent/Treewarden"));
    const QString music = p.folder(QStringLiteral("Music")), films = p.folder(QStringLiteral("Films"));
    ASSERT_TRUE(store->addFolder(music));
    ASSERT_TRUE(store->addFolder(films));
    struct Case {
        QString path, name;
        std::optional<ShareFolderError> refused;
        QString after;
    };
    const std::vector<Case> cases = {
        {music, QStringLiteral("Music"), std::nullopt, QStringLiteral("Music")},
        {music, QStringLiteral(" MUSIC "), std::nullopt, QStringLiteral("MUSIC")},
        {music, QStringLiteral("films"), error(K::nameTaken, QStringLiteral("Films")), QStringLiteral("MUSIC")},
        {music, QStringLiteral("a/b"), error(K::invalidName), QStringLiteral("MUSIC")},
        {music, QStringLiteral("  "), error(K::invalidName), QStringLiteral("MUSIC")},
        {music, QStringLiteral(".."), error(K::invalidName), QStringLiteral("MUSIC")},
        {p.path(QStringLiteral("nowhere")), QStringLiteral("x"), error(K::unknown), QStringLiteral("MUSIC")},
    };
    for (const Case &c : cases) {
        const auto renamed = store->rename(c.path, c.name);
        EXPECT_EQ(renamed ? std::nullopt : std::optional(renamed.error()), c.refused) << c.name.toStdString();
        EXPECT_EQ(store->folders()[0].name, c.after) << c.name.toStdString();
    }

    store->setRefreshMinutes(5);
    EXPECT_EQ(store->refreshMinutes(), 60);
    store->setRefreshMinutes(15);
    store->setSkip(ShareSkipList({QStringLiteral("*.nfo")}));
    EXPECT_TRUE(settled(*store));
    store.reset();
    p.defaults.set(ShareStore::kRefreshKey, qint64(5));
    auto again = p.store(8'388'608, QStringLiteral("/nonexistent/Treewarden"));
    EXPECT_EQ(again->refreshMinutes(), 60);
    EXPECT_EQ(again->skip().patterns(), QStringList{QStringLiteral("*.nfo")});
    EXPECT_EQ(again->folders()[0].name, QStringLiteral("MUSIC"));
}

class ShareStoreIndexing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sandboxUsable())
            GTEST_SKIP() << "bubblewrap or rhash is not usable here";
        makeTree(p);
    }
    static void makeTree(const Profile &p)
    {
        makeFile(p.path(QStringLiteral("music/a.bin")), pattern(65537, 1));
        makeFile(p.path(QStringLiteral("music/sub/b.txt")), pattern(1000, 2));
        makeFile(p.path(QStringLiteral("music/skip.nfo")), pattern(10, 3));
        makeFile(p.path(QStringLiteral("loose/one.txt")), pattern(20, 4));
        makeFile(p.path(QStringLiteral("loose/other.txt")), pattern(30, 5));
        makeFile(p.path(QStringLiteral("loose2/two.txt")), pattern(40, 6));
    }
    QByteArray list(ShareStore &s) { return syncwait::wait(s.listForPeer()).value_or(QByteArray()); }
    Profile p;
};

TEST_F(ShareStoreIndexing, OwnListMatchesTheShareAndARestartReloadsIt)
{
    auto store = p.store();
    EXPECT_EQ(store->phase(), ShareStore::Phase::none());
    store->setSkip(ShareSkipList({QStringLiteral("*.nfo")}));
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(store->addFile(p.path(QStringLiteral("loose/one.txt"))));
    ASSERT_TRUE(store->addFile(p.path(QStringLiteral("loose2/two.txt"))));
    ASSERT_TRUE(settled(*store));
    ASSERT_EQ(store->phase(), ShareStore::Phase::ready()) << store->phase().text.toStdString();
    ASSERT_TRUE(store->catalog());
    EXPECT_EQ(store->catalog()->fileCount(), 4); // the skipped file is not indexed

    const DCFileList decoded = decode(list(*store));
    EXPECT_EQ(decoded.cid(), store->catalog()->cid);
    EXPECT_EQ(decoded.generator(), QStringLiteral("KestrixDC++ 0.25"));
    const QString a = rhashRoot(p.path(QStringLiteral("music/a.bin")));
    const QMap<QString, std::pair<qint64, QString>> expected{
        {QStringLiteral("music/a.bin"), {65537, a}},
        {QStringLiteral("music/sub/b.txt"), {1000, rhashRoot(p.path(QStringLiteral("music/sub/b.txt")))}},
        {QStringLiteral("Файлы/one.txt"), {20, rhashRoot(p.path(QStringLiteral("loose/one.txt")))}},
        {QStringLiteral("Файлы/two.txt"), {40, rhashRoot(p.path(QStringLiteral("loose2/two.txt")))}},
    };
    EXPECT_EQ(listed(decoded), expected);

    // Lookups: the file for an upload, its tree (two leaves of 64 KiB blocks) and the search view.
    const auto found = store->file(a);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry.path, QStringLiteral("a.bin"));
    EXPECT_EQ(syncwait::wait(store->tree(a)).value_or(QByteArray()).size(), 48);
    const auto small = rhashRoot(p.path(QStringLiteral("loose/one.txt")));
    EXPECT_EQ(syncwait::wait(store->tree(small)).value_or(QByteArray()).size(), 24);
    EXPECT_FALSE(store->file(rhashRoot(p.path(QStringLiteral("loose/other.txt")))));
    const auto directories = store->servableDirectories();
    ASSERT_EQ(directories.size(), 3);
    EXPECT_EQ(directories[1].name, QStringLiteral("Файлы"));
    EXPECT_EQ(directories[2].name, QStringLiteral("Файлы"));

    // A restart reads the catalog back: here, then in the background.
    const ShareCatalog before = *store->catalog();
    store.reset();
    auto again = p.store();
    ASSERT_TRUE(again->catalog());
    EXPECT_EQ(*again->catalog(), before);
    EXPECT_EQ(again->phase(), ShareStore::Phase::ready());
    EXPECT_EQ(again->publishedListRevision(), 0);
    again.reset();
    auto background = p.store(0);
    EXPECT_EQ(background->phase(), ShareStore::Phase::loading());
    EXPECT_FALSE(background->catalog());
    for (const auto &state : background->folderStates())
        EXPECT_EQ(state, ShareStore::FolderState::waiting());
    // Folders queued while loading wait for the read to end.
    const int &passes = passCounter(*background);
    background->refresh();
    EXPECT_EQ(background->phase(), ShareStore::Phase::loading());
    ASSERT_TRUE(waitUntil([&] { return background->catalog().has_value(); }));
    EXPECT_EQ(*background->catalog(), before);
    EXPECT_EQ(background->publishedListRevision(), 1);
    EXPECT_EQ(passes, 1);
    ASSERT_TRUE(settled(*background));
    EXPECT_EQ(*background->catalog(), before); // nothing changed on disk: nothing rewritten
}

// The list names the client ID the hubs know us by; a list an older run wrote under its own random
// ID is written again at start, whether the catalog is read at once or in the background.
TEST_F(ShareStoreIndexing, TheListNamesTheGivenClientIDAlsoAfterAnOlderRandomOne)
{
    auto first = p.store();
    ASSERT_TRUE(first->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(settled(*first));
    const QString random = first->catalog()->cid;
    ASSERT_EQ(decode(list(*first)).cid(), random);
    const ShareCatalog before = *first->catalog();
    first.reset();

    const QString ours = QStringLiteral("KXCIDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_NE(ours, random);
    for (const qint64 background : {qint64(8'388'608), qint64(0)}) {
        SCOPED_TRACE(background);
        auto store = p.store(background, QStringLiteral(KX_BIN_DIR "/Treewarden"), ours);
        ASSERT_TRUE(waitUntil([&] { return store->catalog().has_value(); }));
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(store->catalog()->cid, ours);
        EXPECT_EQ(decode(list(*store)).cid(), ours);
        EXPECT_EQ(store->catalog()->folders, before.folders); // only the ID changed
    }
    // A share begun under the given ID names it from the first list on.
    p.storage.clear();
    auto fresh = p.store(8'388'608, QStringLiteral(KX_BIN_DIR "/Treewarden"), ours);
    fresh->refresh();
    ASSERT_TRUE(settled(*fresh));
    EXPECT_EQ(decode(list(*fresh)).cid(), ours);
}

// Peers that ask for the list and never read it (the probe ran 32 of them) must not each make
// the store hold a copy: every request is handed the same bytes until the list is written anew.
TEST_F(ShareStoreIndexing, EveryPeerIsHandedTheSameCopyOfTheList)
{
    auto store = p.store();
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(settled(*store));
    std::vector<std::optional<QByteArray>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(syncwait::wait(store->listForPeer()));
    ASSERT_TRUE(held.front() && !held.front()->isEmpty());
    for (const auto &bytes : held) {
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->constData(), held.front()->constData());
    }
    // A list written anew is read again: the old copy is not handed out any more.
    ASSERT_TRUE(store->rename(p.path(QStringLiteral("music")), QStringLiteral("Tunes")));
    ASSERT_TRUE(settled(*store));
    const auto a = syncwait::wait(store->listForPeer());
    ASSERT_TRUE(a);
    EXPECT_NE(*a, *held.front());
    EXPECT_TRUE(topFolders(decode(*a)).contains(QStringLiteral("Tunes")));
}

TEST_F(ShareStoreIndexing, AStaleListIsNotHandedOut)
{
    auto store = p.store();
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(store->addFile(p.path(QStringLiteral("loose/one.txt"))));
    ASSERT_TRUE(settled(*store));
    ASSERT_FALSE(list(*store).isEmpty());

    const auto revision = store->publishedListRevision();
    ASSERT_TRUE(store->rename(p.path(QStringLiteral("music")), QStringLiteral("Tunes")));
    EXPECT_TRUE(store->isListStale());
    EXPECT_EQ(store->publishedListRevision(), revision + 1);
    EXPECT_FALSE(syncwait::wait(store->listForPeer())) << "a list still naming the old folder was handed out";
    // A second change while the first waits does not add a write beyond the one under way.
    ASSERT_TRUE(store->rename(p.path(QStringLiteral("music")), QStringLiteral("Songs")));
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->isListStale());
    EXPECT_TRUE(topFolders(decode(list(*store))).contains(QStringLiteral("Songs")));

    store->removeFile(p.path(QStringLiteral("loose")), QStringLiteral("one.txt"));
    EXPECT_FALSE(syncwait::wait(store->listForPeer()));
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(topFolders(decode(list(*store))).contains(QStringLiteral("Файлы")));

    // A link put in place of the list is not followed.
    const QString listPath = p.storage.path(ShareStore::kListFileName);
    ASSERT_TRUE(QFile::rename(listPath, listPath + QStringLiteral(".real")));
    ASSERT_TRUE(QFile::link(listPath + QStringLiteral(".real"), listPath));
    EXPECT_FALSE(syncwait::wait(store->listForPeer()));

    // The last folder removed: nothing is served and the stored files are gone.
    store->remove(p.path(QStringLiteral("music")));
    EXPECT_EQ(store->phase(), ShareStore::Phase::none());
    EXPECT_FALSE(store->catalog());
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->catalog());
    EXPECT_FALSE(QFile::exists(p.storage.path(QStringLiteral("index.bin"))));
    EXPECT_FALSE(QFile::exists(listPath));
}

TEST_F(ShareStoreIndexing, ScheduledRefreshAndOutdatedEntries)
{
    auto store = p.store();
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(settled(*store));
    const QDateTime finished = p.now;
    EXPECT_EQ(store->lastRefresh(), finished);

    // A pass over unchanged files may end before the call returns: count the passes begun.
    const int &passes = passCounter(*store);
    store->setRefreshMinutes(15);
    store->refreshIfDue(finished.addSecs(14 * 60 + 59));
    EXPECT_EQ(passes, 0);
    p.now = finished.addSecs(15 * 60);
    store->refreshIfDue(p.now);
    EXPECT_EQ(passes, 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->lastRefresh(), p.now);
    EXPECT_EQ(store->phase(), ShareStore::Phase::ready());

    store->setRefreshMinutes(0);
    store->refreshIfDue(p.now.addDays(30));
    EXPECT_EQ(passes, 1);

    // Marking entries that an upload found changed.
    const ShareIndex index = store->catalog()->folders[0];
    const ShareIndex::Entry entry = index.entries.value(QStringLiteral("a.bin"));
    ShareIndex::Entry older = entry;
    older.identity.size += 1;
    store->markOutdated(index, older, false);
    EXPECT_EQ(store->outdatedCount(), 0);
    store->markOutdated(index, entry, false);
    store->markOutdated(index, entry, false);
    EXPECT_EQ(store->outdatedCount(), 1);
    EXPECT_EQ(store->outdatedBytes(), 65537);
    EXPECT_FALSE(store->file(entry.tth));
    EXPECT_FALSE(syncwait::wait(store->tree(entry.tth)));
    store->markOutdated(index, entry, true);
    EXPECT_EQ(store->outdatedCount(), 3);
    EXPECT_TRUE(store->servableDirectories()[0].entries.isEmpty());
}

// The files and bytes the store keeps for hub adverts agree with its catalog after every change:
// folders and single files added (one while its folder's pass runs) and removed, a refresh that
// finds a file grown and one new, a restart reading the catalog back (at once and in the
// background), entries found outdated.
TEST_F(ShareStoreIndexing, TheKeptTotalsFollowEveryCatalogChange)
{
    using Totals = std::pair<qint64, qint64>; // files, bytes
    const auto kept = [](const ShareStore &s) { return Totals{s.fileCount(), s.totalBytes()}; };
    const auto summed = [](const ShareStore &s) {
        return s.catalog() ? Totals{s.catalog()->fileCount(), s.catalog()->totalBytes()} : Totals{};
    };
    int disagreements = 0;
    const auto watch = [&](ShareStore &s) {
        QObject::connect(&s, &ShareStore::catalogChanged, [&] { disagreements += !(kept(s) == summed(s)); });
    };

    auto store = p.store();
    watch(*store);
    EXPECT_EQ(kept(*store), Totals{});
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(kept(*store), (Totals{3, 65537 + 1000 + 10}));
    // The second single file comes while the pass for the first one still runs: it is indexed too.
    ASSERT_TRUE(store->addFile(p.path(QStringLiteral("loose/one.txt"))));
    ASSERT_TRUE(store->addFile(p.path(QStringLiteral("loose/other.txt"))));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(kept(*store), (Totals{5, 66547 + 20 + 30}));

    makeFile(p.path(QStringLiteral("music/sub/b.txt")), pattern(3000, 7));
    makeFile(p.path(QStringLiteral("music/new.bin")), pattern(500, 8));
    store->refresh();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(kept(*store), (Totals{6, 65537 + 3000 + 10 + 500 + 50}));

    store->removeFile(p.path(QStringLiteral("loose")), QStringLiteral("one.txt"));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(kept(*store), (Totals{5, 69047 + 30}));

    // Outdated entries leave the kept totals to the catalog and add up on their own.
    const ShareIndex music = *store->catalog()->folder(p.path(QStringLiteral("music")));
    store->markOutdated(music, music.entries.value(QStringLiteral("new.bin")), false);
    EXPECT_EQ(store->outdatedBytes(), 500);
    store->markOutdated(music, music.entries.value(QStringLiteral("new.bin")), true);
    EXPECT_EQ(store->outdatedBytes(), 69047);
    EXPECT_EQ(store->outdatedCount(), 4);
    EXPECT_EQ(kept(*store), (Totals{5, 69077}));

    // A restart: the catalog read at once, then in the background.
    store.reset();
    auto again = p.store();
    watch(*again);
    EXPECT_EQ(kept(*again), (Totals{5, 69077}));
    again.reset();
    auto background = p.store(0);
    watch(*background);
    EXPECT_EQ(kept(*background), Totals{});
    ASSERT_TRUE(waitUntil([&] { return background->catalog().has_value(); }));
    EXPECT_EQ(kept(*background), (Totals{5, 69077}));

    background->remove(p.path(QStringLiteral("loose")));
    ASSERT_TRUE(settled(*background));
    EXPECT_EQ(kept(*background), (Totals{4, 69047}));
    background->remove(p.path(QStringLiteral("music")));
    ASSERT_TRUE(settled(*background));
    EXPECT_EQ(kept(*background), Totals{});
    EXPECT_EQ(disagreements, 0);
}

TEST_F(ShareStoreIndexing, ScheduleRunsOnItsTimer)
{
    ShareStoreOptions o;
    o.helperPath = QStringLiteral(KX_BIN_DIR "/Treewarden");
    o.launcherPath = SandboxLauncher::launcherPath();
    o.clock = [this] { return p.now; };
    o.checkEvery = std::chrono::milliseconds(20);
    ShareStore store(p.defaults, p.storage, o);
    ASSERT_TRUE(store.addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(settled(store));
    store.setRefreshMinutes(15);
    const int &passes = passCounter(store);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(passes, 0);
    p.now = p.now.addSecs(16 * 60);
    ASSERT_TRUE(waitUntil([&] { return passes > 0; }, 20000));
    ASSERT_TRUE(settled(store));
}

TEST_F(ShareStoreIndexing, UnreadableCatalogIsSetAside)
{
    {
        auto store = p.store();
        ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
        ASSERT_TRUE(settled(*store));
    }
    makeFile(p.storage.path(QStringLiteral("index.bin")), "garbage that is no catalog");
    auto store = p.store();
    ASSERT_TRUE(store->loadProblem());
    EXPECT_TRUE(store->loadProblem()->contains(QStringLiteral("index-unreadable-"))) << store->loadProblem()->toStdString();
    EXPECT_EQ(store->phase(), ShareStore::Phase::paused({}));
    EXPECT_EQ(store->folderStates().value(p.path(QStringLiteral("music"))), ShareStore::FolderState::waiting());
    EXPECT_FALSE(store->catalog());
}

TEST_F(ShareStoreIndexing, TreeLeavesAreComputedOnceAndKept)
{
    makeFile(p.path(QStringLiteral("music/big.bin")), pattern(33554433, 7));
    auto store = p.store();
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(settled(*store));
    const QString tth = store->catalog()->folders[0].entries.value(QStringLiteral("big.bin")).tth;
    ASSERT_EQ(tth, rhashRoot(p.path(QStringLiteral("music/big.bin"))));
    const auto kept = syncwait::wait(store->tree(tth));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 257 * 24); // 131,072-byte blocks

    // Without stored leaves two requests at once share one computation and keep its result.
    ASSERT_TRUE(QDir(p.storage.path(QStringLiteral("trees"))).removeRecursively());
    auto first = store->tree(tth);
    auto second = store->tree(tth);
    const auto one = syncwait::wait(std::move(first));
    const auto two = syncwait::wait(std::move(second));
    ASSERT_TRUE(one);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, kept);
    QFile stored(p.storage.path(QStringLiteral("trees/")) + tth);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), *kept);

    // What is not shared has no tree.
    EXPECT_FALSE(syncwait::wait(store->tree(QString(39, QLatin1Char('A')))));
    store->removeFile(p.path(QStringLiteral("music")), QStringLiteral("big.bin")); // not a single-file entry
    EXPECT_TRUE(store->file(tth));
    store->setSkip(ShareSkipList({QStringLiteral("big.*")}));
    EXPECT_FALSE(store->file(tth));
    EXPECT_FALSE(syncwait::wait(store->tree(tth)));
    ASSERT_TRUE(settled(*store));
}

TEST_F(ShareStoreIndexing, AFailedWriteKeepsServingThePreviousCatalog)
{
    auto store = p.store();
    ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
    ASSERT_TRUE(store->addFile(p.path(QStringLiteral("loose/one.txt"))));
    ASSERT_TRUE(settled(*store));
    const ShareCatalog served = *store->catalog();
    const QByteArray list = this->list(*store);

    // The catalog cannot replace a folder standing in its place: the write fails, the list on
    // disk is left as it was and the adopted catalog is still served.
    const QString index = p.storage.path(QStringLiteral("index.bin"));
    ASSERT_TRUE(QFile::remove(index));
    ASSERT_TRUE(QDir().mkpath(index + QStringLiteral("/in-the-way")));
    ASSERT_TRUE(store->rename(p.path(QStringLiteral("music")), QStringLiteral("Tunes")));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->phase().kind, ShareStore::Phase::Kind::failed);
    EXPECT_EQ(*store->catalog(), served);
    EXPECT_TRUE(store->file(served.folders[0].entries.begin()->tth));
    EXPECT_EQ(this->list(*store), list);

    // Nothing configured: a stored catalog is not even read.
    store.reset();
    p.defaults.remove(ShareStore::kFoldersKey);
    auto empty = p.store();
    EXPECT_EQ(empty->phase(), ShareStore::Phase::none());
    EXPECT_FALSE(empty->catalog());
    EXPECT_FALSE(syncwait::wait(empty->listForPeer()));
    EXPECT_TRUE(empty->servableDirectories().isEmpty());
}

TEST_F(ShareStoreIndexing, PausingAPass)
{
    // Where the pass stands when the pause comes decides what the folder being indexed shows: its
    // walk stopped, it still has no index; its hashing stopped, it keeps an incomplete index with
    // the files still to do. The pause is given from the store's own state change, so it lands
    // at that point whatever the machine's pace (a pause given later may find the walk done).
    using State = ShareStore::FolderState;
    struct Case {
        const char *when;
        std::function<bool(const State &)> at;
        State music;
        bool keepsIndex; // an incomplete index of music is stored
    };
    const std::vector<Case> cases = {
        {"as its walk begins", [](const State &s) { return s == State::hashing({}); }, State::waiting(), false},
        {"as its hashing begins",
         [](const State &s) { return s.kind == State::Kind::hashing && s.progress.filesTotal == 3; }, State::paused(3),
         true},
    };
    for (const Case &c : cases) {
        Profile fresh;
        makeTree(fresh);
        auto store = fresh.store();
        const QString loose = fresh.path(QStringLiteral("loose")), music = fresh.path(QStringLiteral("music")),
                      loose2 = fresh.path(QStringLiteral("loose2"));
        bool paused = false;
        QObject::connect(store.get(), &ShareStore::folderStatesChanged, [&] {
            if (!paused && store->folderStates().contains(music) && c.at(store->folderStates().value(music))) {
                paused = true;
                store->pause();
            }
        });
        ASSERT_TRUE(store->addFolder(loose)) << c.when;
        ASSERT_TRUE(store->addFolder(music)) << c.when;
        ASSERT_TRUE(store->addFolder(loose2)) << c.when;
        ASSERT_TRUE(settled(*store)) << c.when;
        ASSERT_TRUE(paused) << c.when;
        EXPECT_EQ(store->phase().kind, ShareStore::Phase::Kind::paused) << c.when;
        EXPECT_EQ(store->folderStates().value(loose), State::ready()) << c.when;
        EXPECT_EQ(store->folderStates().value(music), c.music) << c.when;
        EXPECT_EQ(store->folderStates().value(loose2), State::paused(std::nullopt)) << c.when; // still queued
        ASSERT_TRUE(store->catalog()) << c.when;
        const ShareIndex *kept = store->catalog()->folder(music);
        EXPECT_EQ(kept != nullptr, c.keepsIndex) << c.when;
        if (kept) {
            EXPECT_FALSE(kept->complete) << c.when;
            EXPECT_TRUE(kept->entries.isEmpty()) << c.when;
        }
        EXPECT_EQ(store->catalog()->fileCount(), 2) << c.when;

        // A refresh asked for before the paused job has ended is not lost.
        store->refresh();
        store->pause();
        store->refresh();
        ASSERT_TRUE(settled(*store)) << c.when;
        EXPECT_EQ(store->phase(), ShareStore::Phase::ready()) << c.when;
        EXPECT_EQ(store->catalog()->fileCount(), 6) << c.when;
    }
}

TEST_F(ShareStoreIndexing, LeavesThatDoNotProveTheFileAreNotServed)
{
    QString tth;
    {
        auto store = p.store();
        ASSERT_TRUE(store->addFolder(p.path(QStringLiteral("music"))));
        ASSERT_TRUE(settled(*store));
        tth = store->catalog()->folders[0].entries.value(QStringLiteral("a.bin")).tth;
    }
    const QString trees = p.storage.path(QStringLiteral("trees"));
    const QByteArray leaf = "leaf " + QByteArray(38, 'A') + "A\\n";
    const QByteArray other = QByteArray(38, 'B') + 'A';
    FakeTreewarden fake;
    struct Case {
        const char *what;
        QByteArray output;
    };
    const std::vector<Case> cases = {
        {"another root", leaf + leaf + "result leaves 2 " + other + "\\n"},
        {"leaves that do not hash up to the root", leaf + leaf + "result leaves 2 " + tth.toLatin1() + "\\n"},
        {"a failed run", "result failed\\n"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(QDir(trees).removeRecursively());
        auto store = p.store(8'388'608, fake.replying(c.output, 0));
        ASSERT_TRUE(store->file(tth)) << c.what;
        EXPECT_FALSE(syncwait::wait(store->tree(tth))) << c.what;
        EXPECT_FALSE(QFile::exists(trees + QLatin1Char('/') + tth)) << c.what;
    }
}
