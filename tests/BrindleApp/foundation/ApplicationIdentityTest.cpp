/*
 * Runs the folder move, the preference carry-over and the open-file limit against real temporary
 * folders, real stores and the process's own limits, then compares what is left on both sides. The
 * folder cases build an older and a current tree, move once and list both trees, so an item that
 * was lost, duplicated or overwritten shows up. The preference cases depend on call order: a call
 * that succeeds leaves a marker in the store, and later calls on that store do nothing. The limit
 * test changes the running process, so its steps go from reversible to irreversible.
 */
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/foundation/ProcessLimits.h"

#include "support/FullDisk.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {
// The ASSERT returns from this helper only, not from the calling test. After a failed open the
// test goes on, with the failure already recorded.
void writeFile(const QString &path, const QByteArray &data)
{
    // QFile::open creates a file but no folders, so nested names such as "Share/trees/a" need
    // their parents made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as "<missing>", so a comparison can tell a vanished file
    // from an empty one.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every path below `root`, folders ending with "/", links with " -> target".
QStringList tree(const QString &root)
{
    QStringList out;
    const QDir dir(root);
    // Hidden and System are needed for a complete listing: without System, Qt leaves out links
    // whose target does not exist, and the "dangling" link below would go unseen. Sorting by name
    // gives the expected lists a fixed order.
    for (const QFileInfo &i : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // Links are tested before folders because isDir() follows a link. The other way round, a
        // link to a folder would be listed as a folder and its target's contents as part of this
        // tree.
        if (i.isSymLink())
            out << i.fileName() + QStringLiteral(" -> ") + QFileInfo(i.symLinkTarget()).fileName();
        else if (i.isDir()) {
            // A folder is listed even when it is empty, followed by its contents with its name in
            // front: "y/" and then "y/z/".
            out << i.fileName() + QLatin1Char('/');
            for (const QString &sub : tree(i.filePath()))
                out << i.fileName() + QLatin1Char('/') + sub;
        } else
            out << i.fileName();
    }
    return out;
}
}

// The folder name is joined to the base with exactly one slash: the base "/x/" gives
// "/x/KestrixDC++", not "/x//KestrixDC++". A subfolder, when given, goes after the application's
// folder.
TEST(ApplicationIdentity, DataFolderIsInTheXdgDataFolder)
{
    EXPECT_EQ(ApplicationIdentity::dataURL(), kxtest::testHome() + QStringLiteral("/data/KestrixDC++"));
    EXPECT_EQ(ApplicationIdentity::dataURL(QStringLiteral("Share")), kxtest::testHome() + QStringLiteral("/data/KestrixDC++/Share"));
    EXPECT_EQ(ApplicationIdentity::dataURL({}, QStringLiteral("/x/")), QStringLiteral("/x/KestrixDC++"));
}

// Each case builds the older and the current folder, moves, and compares both trees afterwards.
TEST(ApplicationIdentity, MovingTheOlderFolderNeverOverwrites)
{
    // The moved count is in items, not files: a folder that moves whole counts as one, whatever it
    // holds. When olderGone is set, olderAfter is not compared.
    struct Case {
        const char *name;
        QStringList olderFiles, olderFolders, currentFiles, currentFolders;
        bool currentExists;
        int moved;
        QStringList olderAfter; // empty and olderGone: the older folder was removed
        bool olderGone;
        QStringList currentAfter;
    };
    // In the nested case "Share" and "Share/trees" exist on both sides, so they are merged rather
    // than moved. "Share/new" and "Share/trees/b" move, which makes 2, and "Share/trees/a" stays
    // behind because the current folder has its own. The older folders around it stay too, as they
    // are not empty.
    const Case cases[] = {
        {"only the older folder: moved whole", {"a.txt", "Списки файлов/x.xml.bz2"}, {}, {}, {}, false, 1, {}, true,
         {"a.txt", "Списки файлов/", "Списки файлов/x.xml.bz2"}},
        {"nothing to move", {}, {}, {"c"}, {}, true, 0, {}, true, {"c"}},
        {"file in both stays, missing folder moves", {"a.txt", "Share/index.bin"}, {}, {"a.txt"}, {}, true, 1, {"a.txt"}, false,
         {"Share/", "Share/index.bin", "a.txt"}},
        {"only empty subfolders that exist in both: all removed", {}, {"x", "y/z"}, {}, {"x", "y/z"}, true, 0, {}, true,
         {"x/", "y/", "y/z/"}},
        {"file against folder and folder against file are left alone", {"f", "d/inner"}, {}, {"d", "f/inner"}, {}, true, 0,
         {"d/", "d/inner", "f"}, false, {"d", "f/", "f/inner"}},
        {"nested merge counts each moved item", {"Share/trees/a", "Share/trees/b", "Share/new"}, {}, {"Share/trees/a"}, {}, true, 2,
         {"Share/", "Share/trees/", "Share/trees/a"}, false, {"Share/", "Share/new", "Share/trees/", "Share/trees/a", "Share/trees/b"}},
    };
    for (const Case &c : cases) {
        // Each case gets its own home, so nothing left by one case can change the count of the
        // next.
        QTemporaryDir home;
        const QString older = home.filePath(QStringLiteral("BrindlePrototype"));
        const QString current = home.filePath(QStringLiteral("KestrixDC++"));
        // Older files hold "old" and current ones "new", so the check at the end of the loop can
        // tell whether a file present on both sides was replaced.
        for (const QString &f : c.olderFiles)
            writeFile(older + QLatin1Char('/') + f, "old");
        for (const QString &d : c.olderFolders)
            QDir().mkpath(older + QLatin1Char('/') + d);
        // The case with nothing to move runs without an older folder, which is why it expects
        // olderGone although nothing was removed.
        if (!c.olderFiles.isEmpty() || !c.olderFolders.isEmpty())
            QDir().mkpath(older);
        // The first case leaves the current folder missing. The older one then moves as a single
        // item, which is why two entries give a count of 1.
        if (c.currentExists)
            QDir().mkpath(current);
        for (const QString &f : c.currentFiles)
            writeFile(current + QLatin1Char('/') + f, "new");
        for (const QString &d : c.currentFolders)
            QDir().mkpath(current + QLatin1Char('/') + d);

        EXPECT_EQ(ApplicationIdentity::moveDataFolder(home.path()), c.moved) << c.name;
        EXPECT_EQ(QFileInfo::exists(older), !c.olderGone) << c.name;
        if (!c.olderGone) {
            EXPECT_EQ(tree(older), c.olderAfter) << c.name;
        }
        EXPECT_EQ(tree(current), c.currentAfter) << c.name;
        // Nothing in the current folder was overwritten.
        for (const QString &f : c.currentFiles)
            EXPECT_EQ(readFile(current + QLatin1Char('/') + f), QByteArray("new")) << c.name;
    }
}

// Three kinds of link lie in the older folder: one whose name is taken in the current folder, one
// with no target and one that is free to move. Only the last may leave, and the outside folder
// must come through untouched.
TEST(ApplicationIdentity, MergeNeverWalksThroughLinks)
{
    QTemporaryDir home;
    const QString older = home.filePath(QStringLiteral("BrindlePrototype"));
    const QString current = home.filePath(QStringLiteral("KestrixDC++"));
    const QString outside = home.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious"), "keep");
    QDir().mkpath(older);
    QDir().mkpath(current + QStringLiteral("/Share"));
    // A link named like a folder of the current one: merging through it would move the outside
    // folder's files into the data folder.
    ASSERT_TRUE(QFile::link(outside, older + QStringLiteral("/Share")));
    // The name "dangling" is free in the current folder, yet this link is expected to stay where
    // it is.
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("nowhere")), older + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(outside, older + QStringLiteral("/linked")));

    EXPECT_EQ(ApplicationIdentity::moveDataFolder(home.path()), 1); // only "linked", moved as a link
    EXPECT_EQ(readFile(outside + QStringLiteral("/precious")), QByteArray("keep"));
    // The entry must still be a link after the move; a real folder here would mean the outside
    // contents had been copied or moved in.
    EXPECT_TRUE(QFileInfo(current + QStringLiteral("/linked")).isSymLink());
    EXPECT_TRUE(tree(current + QStringLiteral("/Share")).isEmpty());
    // The older folder survives because two links are still in it.
    EXPECT_EQ(tree(older), (QStringList{QStringLiteral("Share -> outside"), QStringLiteral("dangling -> nowhere")}));
}

// Values already in the store win over earlier ones, and among the earlier stores the first to
// hold a key wins. The marker makes the whole step happen once.
TEST(ApplicationIdentity, EarlierSettingsAreCarriedOverOnce)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    d.set(QStringLiteral("hubBrowser.favorites.v2"), QByteArray("mine"));
    // The earlier identities' stores, each with its own file in the same folder.
    ASSERT_TRUE(UserDefaults(dir.path(), QStringLiteral("local.orrery.Kestrixhub"))
                    .setValues({{QStringLiteral("hubBrowser.favorites.v2"), QByteArray("hub's")},
                                {QStringLiteral("upload.slots.v1"), qint64(5)},
                                {QStringLiteral("identity.carriedFromSomewhere"), true}}));
    ASSERT_TRUE(UserDefaults(dir.path(), QStringLiteral("local.orrery.BrindlePrototype"))
                    .setValues({{QStringLiteral("upload.slots.v1"), qint64(9)},
                                {QStringLiteral("chat.ignored.v1"), QStringList{QStringLiteral("spammer")}}}));

    const QString current = ApplicationIdentity::currentIdentifier();
    // Under another identifier, or with none, nothing is carried and no marker is written. A
    // marker here would make the real call further down do nothing.
    EXPECT_EQ(ApplicationIdentity::carryPreferences(d, QStringLiteral("local.orrery.BrindlePrototype")), 0);
    EXPECT_EQ(ApplicationIdentity::carryPreferences(d, std::nullopt), 0);
    EXPECT_FALSE(d.contains(ApplicationIdentity::carriedMarkerKey()));

    // The two are "upload.slots.v1" and "chat.ignored.v1". The favorites are already set in this
    // store, and the "identity.carriedFromSomewhere" entry is neither copied nor counted.
    EXPECT_EQ(ApplicationIdentity::carryPreferences(d, current), 2);
    EXPECT_EQ(d.data(QStringLiteral("hubBrowser.favorites.v2")), std::optional<QByteArray>("mine"));
    EXPECT_EQ(d.integer(QStringLiteral("upload.slots.v1")), std::optional<qint64>(5)); // the first identity wins
    EXPECT_EQ(d.stringList(QStringLiteral("chat.ignored.v1")), std::optional<QStringList>(QStringList{QStringLiteral("spammer")}));
    EXPECT_FALSE(d.contains(QStringLiteral("identity.carriedFromSomewhere")));
    EXPECT_EQ(d.boolValue(ApplicationIdentity::carriedMarkerKey()), std::optional<bool>(true));

    // A second time: nothing copied, nothing written, though the earlier value changed.
    d.remove(QStringLiteral("upload.slots.v1"));
    // Removing the key first shows that the marker decides, not the presence of values: the slot
    // count is absent now, and still it is not copied again.
    EXPECT_EQ(ApplicationIdentity::carryPreferences(d, current), 0);
    EXPECT_FALSE(d.contains(QStringLiteral("upload.slots.v1")));
    // The earlier domains are left as they were.
    EXPECT_EQ(d.persistentDomain(QStringLiteral("local.orrery.Kestrixhub"))->size(), 3);
    // The marker persists.
    EXPECT_EQ(UserDefaults(dir.path()).boolValue(ApplicationIdentity::carriedMarkerKey()), std::optional<bool>(true));
}

TEST(ApplicationIdentity, CarryingWithGivenSourcesAndNothingToCopyStillMarks)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    // An empty source list differs from leaving the argument out, which reads the earlier stores.
    // The marker is written even though nothing was copied.
    EXPECT_EQ(ApplicationIdentity::carryPreferences(d, ApplicationIdentity::currentIdentifier(), QList<QVariantMap>{}), 0);
    EXPECT_EQ(d.boolValue(ApplicationIdentity::carriedMarkerKey()), std::optional<bool>(true));

    QTemporaryDir dir2;
    UserDefaults e(dir2.path());
    // Key "a" is in both sources, so the result is 2 for the distinct keys "a" and "b", not 3, and
    // "a" keeps the 1 from the first source.
    const QList<QVariantMap> sources{{{QStringLiteral("a"), qint64(1)}}, {{QStringLiteral("a"), qint64(2)}, {QStringLiteral("b"), true}}};
    EXPECT_EQ(ApplicationIdentity::carryPreferences(e, ApplicationIdentity::currentIdentifier(), sources), 2);
    EXPECT_EQ(e.integer(QStringLiteral("a")), std::optional<qint64>(1));
    // A marker stored with another type is not a "true": carrying happens.
    QTemporaryDir dir3;
    UserDefaults f(dir3.path());
    f.set(ApplicationIdentity::carriedMarkerKey(), QStringLiteral("true"));
    EXPECT_EQ(ApplicationIdentity::carryPreferences(f, ApplicationIdentity::currentIdentifier(), sources), 2);

    // On a full disk nothing is carried, counted or marked, and the next start carries them.
    QTemporaryDir dir4;
    UserDefaults g(dir4.path());
    {
        // The condition lasts as long as this object, so the inner braces matter: the second call
        // on the same store must run after it is gone.
        kxtest::FullDisk full;
        EXPECT_EQ(ApplicationIdentity::carryPreferences(g, ApplicationIdentity::currentIdentifier(), sources), 0);
    }
    // The store must also hold no values in memory. Had they stayed there, the retry would find
    // the keys taken and carry nothing.
    EXPECT_TRUE(g.dictionaryRepresentation().isEmpty());
    EXPECT_EQ(ApplicationIdentity::carryPreferences(g, ApplicationIdentity::currentIdentifier(), sources), 2);
}

TEST(ProcessLimits, RaisesTowardsTheRequestNeverAboveHardNeverLower)
{
    rlimit start {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
    // The test later sets a soft limit of 10240, and setrlimit refuses a soft limit above the hard
    // one.
    if (start.rlim_max != RLIM_INFINITY && start.rlim_max < 10240)
        GTEST_SKIP() << "hard limit below 10240";
    const auto setSoft = [](rlim_t soft, rlim_t hard) {
        rlimit l{soft, hard};
        return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
    };
    // The hard limit is passed back unchanged in the first two steps, so the soft limit can still
    // be moved both ways.
    ASSERT_TRUE(setSoft(256, start.rlim_max));
    EXPECT_EQ(ProcessLimits::raiseOpenFiles(8192), 8192u);
    // A soft limit already above the request is kept: asking for 8192 returns 10240.
    ASSERT_TRUE(setSoft(10240, start.rlim_max));
    EXPECT_EQ(ProcessLimits::raiseOpenFiles(8192), 10240u);
    // Lowering the hard limit cannot be undone without privileges: last.
    ASSERT_TRUE(setSoft(256, 4096));
    // The request of 8192 is cut to the hard limit of 4096, and that value is returned, not the
    // one asked for.
    EXPECT_EQ(ProcessLimits::raiseOpenFiles(8192), 4096u);
    // The limits are read back from the system to show that the returned number was really applied
    // and the hard limit was not touched.
    rlimit now {};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 4096u);
    EXPECT_EQ(now.rlim_max, 4096u);
}
