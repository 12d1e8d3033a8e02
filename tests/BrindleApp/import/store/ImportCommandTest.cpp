// The import command headless: the names read from the other client's transfer database, and
// the carry-over with fake windows and a fake hub registry.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/import/ImportFixtures.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/queueops/StoreFixtures.h"

#include <QDirIterator>

#include <sqlite3.h>

namespace {

using namespace opsfixtures;
using namespace importfixtures;

// Builds small settings folders, databases and process lists on disk and checks what the import
// makes of them. The tests that run the import create a Rig and a queue, write the XML files, set
// the scripted answers and only then call readFolder, because the dialogs reply from those answers
// during the run. Afterwards they compare three views of the same run: the summary, the text of
// the alerts and the state of the stores. A store passed as null or left out takes no part, and
// the queue is stopped before the Rig goes away.
void sql(const QString &path, const char *text)
{
    sqlite3 *db = nullptr;
    // ASSERT returns only from this helper, not from the test that called it, so a failed open is
    // recorded and the test goes on without its table.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and has to go back through sqlite3_free, which accepts
    // the null left by a successful run.
    sqlite3_free(error);
    // Closing the last connection folds the write-ahead log into the database and removes the side
    // files, so a snapshot taken afterwards starts from the database file alone.
    sqlite3_close(db);
}

// Maps the full path of each readable file directly in the folder to its content. Hidden files are
// included and subfolders are not entered. A file created beside the others shows up as an extra
// key, so one comparison finds additions as well as changes.
QMap<QString, QByteArray> folderBytes(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            files.insert(f.fileName(), f.readAll());
    }
    return files;
}

// Replaces whatever the file held before. The folder must exist already, since QFile does not
// create it, which is why the tests call mkpath first.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(ImportNames, FinishedDownloadsAreReadOnlyWithTheirSchemaUntrusted)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("FinishedDownloads.sqlite"));
    // WAL mode is stored in the database header and outlasts this connection. Reading such a file
    // normally involves -wal and -shm files beside it, which makes it the demanding case for the
    // check that the folder stays as it was.
    sql(db, "PRAGMA journal_mode=WAL; create table users(NICK text, CID text);"
            "insert into users values ('  alice ', 'C1'), ('   ', 'C2'), (NULL, 'C3'), ('bob', NULL),"
            "('first', 'C4'), ('later', 'C4');");
    const auto before = folderBytes(dir.path());
    // Two of the six rows' nicknames survive: alice is trimmed, the blank and the NULL nickname
    // are dropped, bob has no CID to be filed under, and for C4 the later row replaces the earlier
    // one.
    const QHash<QString, QString> expected{{QStringLiteral("C1"), QStringLiteral("alice")},
                                           {QStringLiteral("C4"), QStringLiteral("later")}};
    EXPECT_EQ(LegacyImportCommand::nicknamesByCID(dir.path()), expected);
    EXPECT_EQ(folderBytes(dir.path()), before); // no journal, no shared-memory file, no change

    // A view that would run a schema-reading table function only works when the file's schema
    // is trusted; it is not, so nothing is read.
    QTemporaryDir crafted;
    // If the view did run, the nickname would come out as a2: the text a followed by the number of
    // columns in t. An empty result therefore shows that the view was refused, not that it had no
    // rows.
    sql(crafted.filePath(QStringLiteral("FinishedDownloads.sqlite")),
        "create table t(NICK, CID); insert into t values ('a', 'C');"
        "create view users as select NICK || (select count(*) from pragma_table_info('t')) as NICK, CID from t;");
    EXPECT_TRUE(LegacyImportCommand::nicknamesByCID(crafted.path()).isEmpty());
    EXPECT_TRUE(LegacyImportCommand::nicknamesByCID(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(ImportCommand, AFolderWithoutQueueCarriesSettingsAndLeavesTheQueueAlone)
{
    Rig rig;
    auto queue = rig.make();
    // One job of our own is queued first, so that the test can tell a queue left alone from one
    // that was emptied or replaced.
    ASSERT_TRUE(queue->add(job(rig.downloads(), 1)));
    FavoriteHubStore favourites(*rig.defaults);
    ASSERT_TRUE(favourites.setDefaultNickname(QStringLiteral("kxuser")));
    FavoriteUserStore people(*rig.defaults);
    FakeRegistry registry;
    registry.port = 5000;
    registry.on = true;
    const QString folder = rig.dir.filePath(QStringLiteral("eiskalt"));
    QDir().mkpath(folder);
    const QString downloads = rig.dir.filePath(QStringLiteral("dl"));
    QDir().mkpath(downloads);
    // The directory is written with a trailing slash, while the question and the stored download
    // root are expected without it. The shared folder does not exist, and no share store is passed
    // either. No Queue.xml is written at all.
    writeText(folder + QStringLiteral("/DCPlusPlus.xml"),
              QStringLiteral("<DCPlusPlus><Settings><Nick type=\"string\">kxuser</Nick>"
                             "<IncomingConnections type=\"int\">0</IncomingConnections><InPort type=\"int\">6000</InPort>"
                             "<DownloadDirectory type=\"string\">%1/</DownloadDirectory></Settings>"
                             "<Share><Directory>/nonexistent/folder</Directory></Share></DCPlusPlus>")
                  .arg(downloads)
                  .toUtf8());
    const QString cid = QStringLiteral("WUJGV7MFH3WDNWC5HW4PMMZK5FWNPOXQHVDQE5Y");
    // Both users carry the same CID under different nicknames and hubs. They stay two people,
    // because a person is kept by nickname and hub, but they add only one CID to the names.
    writeText(folder + QStringLiteral("/Favorites.xml"),
              QStringLiteral("<Favorites><Hubs><Hub Server=\"adc://127.0.0.1:4111\" Name=\"\"/></Hubs><Users>"
                             "<User Nick=\"p1\" CID=\"%1\" URL=\"adc://127.0.0.1:4111\"/>"
                             "<User Nick=\"p2\" CID=\"%1\" URL=\"adc://127.0.0.1:4222\"/></Users></Favorites>")
                  .arg(cid)
                  .toUtf8());
    // The first row collides with the CID used in the favourites and the second, C9, is new.
    // Together with the favourites that gives two distinct CIDs, hence the 2 expected for the
    // names.
    sql(folder + QStringLiteral("/FinishedDownloads.sqlite"),
        QStringLiteral("create table users(NICK, CID); insert into users values ('fromdb', '%1'), ('other', 'C9');")
            .arg(cid)
            .toUtf8()
            .constData());
    Answers answers;
    answers.answer = {LegacyImportCommand::Choice::add, false};
    answers.takesDownloadFolder = true; // it lies outside ours
    // The stores are given by position. The nulls stand for the hub passwords, the shared folders
    // and the upload slots, so those parts of the profile have nowhere to go.
    readFolder(folder, {&favourites, queue.get(), nullptr, &people, nullptr, nullptr, &registry}, answers.dialogs(folder));

    ASSERT_TRUE(answers.summary);
    EXPECT_FALSE(answers.summary->oldNickname); // the same nickname as ours
    EXPECT_EQ(answers.summary->names, 2);       // the favourite's name replaces the database's
    EXPECT_EQ(answers.summary->ownQueue, 1);
    // A default-constructed plan is what a folder without a queue file has to give; a count other
    // than its default would make the two differ.
    EXPECT_EQ(answers.summary->queue, LegacyProfile::Plan{});
    EXPECT_TRUE(answers.summary->shares.empty()); // no share store
    ASSERT_EQ(answers.alerts.size(), 1);
    const QStringList lines = answers.alerts.front().second.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 3) << answers.alerts.front().second.toStdString(); // counts, connection, nothing started
    EXPECT_EQ(queue->queue().count(), 1);
    EXPECT_EQ(registry.port, 6000); // stopped, changed and started again
    EXPECT_TRUE(registry.on && registry.atLaunch);
    EXPECT_FALSE(registry.autoConnect);
    ASSERT_TRUE(answers.downloadFolderAsked);
    EXPECT_EQ(answers.downloadFolderAsked->first, downloads);
    EXPECT_EQ(queue->downloadRoot(), downloads);
    // The person on a hub that is a favourite gets its address as hub name; the other none.
    ASSERT_EQ(people.users().size(), 2u);
    // The XML gives the address without a final slash. The import stores the canonical form, so
    // the hub name has one.
    EXPECT_EQ(people.users()[0].hubName, QStringLiteral("adc://127.0.0.1:4111/"));
    EXPECT_TRUE(people.users()[1].hubName.isEmpty());
    stop(*queue);
}

TEST(ImportCommand, SharedFoldersKeepTheOtherClientsNamesWhereTheyCan)
{
    Rig rig;
    auto queue = rig.make();
    FavoriteHubStore favourites(*rig.defaults);
    ShareStoreOptions options;
    // KX_BIN_DIR has to be a string literal supplied by the build, because it is joined to the
    // path inside QStringLiteral at compile time.
    options.helperPath = QStringLiteral(KX_BIN_DIR "/Treewarden");
    options.launcherPath = SandboxLauncher::launcherPath();
    ShareStore share(*rig.defaults, ShareIndexStorage(rig.dir.filePath(QStringLiteral("Share"))), options);
    const QString ours = rig.dir.filePath(QStringLiteral("files/music"));
    const QString theirs = rig.dir.filePath(QStringLiteral("other/tunes"));
    QDir().mkpath(ours + QStringLiteral("/sub"));
    QDir().mkpath(theirs);
    // Sharing this folder first takes the name music in the store, which is the name the profile
    // wants to give to a different folder.
    ASSERT_TRUE(share.addFolder(ours));
    const QString folder = rig.dir.filePath(QStringLiteral("eiskalt"));
    QDir().mkpath(folder);
    writeText(folder + QStringLiteral("/Favorites.xml"), "<Favorites><Hubs/><Group Name=\"g\"/></Favorites>");
    // Three cases in one list: another folder under a name already in use, a subfolder of
    // something shared here, and the very folder shared here. Only the last is left out of the
    // summary, so two remain.
    writeText(folder + QStringLiteral("/DCPlusPlus.xml"),
              QStringLiteral("<DCPlusPlus><Share><Directory Virtual=\"music\">%1</Directory>"
                             "<Directory Virtual=\"Inner\">%2/sub</Directory><Directory>%2</Directory></Share></DCPlusPlus>")
                  .arg(theirs, ours)
                  .toUtf8());
    Answers answers;
    readFolder(folder, {&favourites, queue.get(), nullptr, nullptr, &share}, answers.dialogs(folder));
    ASSERT_TRUE(answers.summary);
    ASSERT_EQ(answers.summary->shares.size(), 2u); // the folder shared already is not offered
    ASSERT_EQ(answers.alerts.size(), 1);
    const QString report = answers.alerts.front().second;
    // "music" is taken here: the folder keeps the store's name, the report the other client's.
    ASSERT_EQ(share.folders().size(), 2);
    EXPECT_EQ(share.folders().back().name, QStringLiteral("tunes"));
    EXPECT_TRUE(report.contains(QStringLiteral("music, "))) << report.toStdString();
    // Although Inner did not become a shared folder, the report still has to name it, so that the
    // user learns what was left behind.
    EXPECT_TRUE(report.contains(QStringLiteral("Inner: "))) << report.toStdString();
    stop(*queue);
}

// A process list made here: only a live process of this user running one of the other
// client's programs counts.
TEST(ImportCommand, TheOtherClientIsFoundAmongThisUsersProcesses)
{
    QTemporaryDir proc;
    // Lays out one entry as procfs does: a status file whose Uid line holds four ids, here all
    // alike, and a cmdline file. The pid is text so that an entry such as self, which is not a
    // number, can be made too.
    const auto process = [&](const char *pid, uint uid, const char *state, const QByteArray &cmdline) {
        const QString dir = proc.filePath(QLatin1String(pid));
        QDir().mkpath(dir);
        writeText(dir + QStringLiteral("/status"),
                  QStringLiteral("Name:\tx\nState:\t%1\nUid:\t%2\t%2\t%2\t%2\n").arg(QLatin1String(state)).arg(uid).toUtf8());
        writeText(dir + QStringLiteral("/cmdline"), cmdline);
    };
    // Arguments in cmdline are separated by zero bytes, so the length is given explicitly; without
    // it QByteArray would stop at the first one. Here 13 bytes of path, a zero, -c, a zero and x
    // make 18.
    process("10", 1000, "S (sleeping)", QByteArray("/usr/bin/ncdc\0-c\0x", 18));
    process("11", 2000, "S (sleeping)", QByteArray("/usr/bin/eiskaltdcpp-qt\0", 24));
    process("12", 1000, "Z (zombie)", QByteArray("eiskaltdcpp-gtk\0", 16));
    process("self", 1000, "S (sleeping)", QByteArray("eiskaltdcpp-qt\0", 15));
    // Each entry so far fails for one reason: 10 runs another program, 11 belongs to another user,
    // 12 is a zombie and self is not a process number. The programs in the last three would
    // otherwise match.
    EXPECT_FALSE(LegacyImportCommand::legacyIsRunning(proc.path(), 1000));
    process("13", 1000, "S (sleeping)", QByteArray("/usr/bin/eiskaltdcpp-daemon\0-c\0/x", 33));
    EXPECT_TRUE(LegacyImportCommand::legacyIsRunning(proc.path(), 1000));
    // The matching process is still listed, but it belongs to user 1000, so a question for user
    // 3000 gets no.
    EXPECT_FALSE(LegacyImportCommand::legacyIsRunning(proc.path(), 3000));
}

TEST(ImportCommand, AnUnreadableFavouritesFileEndsTheRunWithTheFailureAlert)
{
    Rig rig;
    auto queue = rig.make();
    FavoriteHubStore favourites(*rig.defaults);
    const QString folder = rig.dir.filePath(QStringLiteral("eiskalt"));
    QDir().mkpath(folder);
    // The text ends inside an open tag, so the XML reader meets an error rather than an empty list
    // of favourites.
    writeText(folder + QStringLiteral("/Favorites.xml"), "<Favorites><Hub Server=\"adc://127.0.0.1:1\"");
    Answers answers;
    readFolder(folder, {&favourites, queue.get()}, answers.dialogs(folder));
    // The failure comes before the summary is shown: nothing was offered to the user, and the
    // single alert is the failure one.
    EXPECT_FALSE(answers.summary);
    ASSERT_EQ(answers.alerts.size(), 1);
    EXPECT_EQ(answers.alerts.front().first, LegacyImportCommand::failureTitle());
    stop(*queue);
}

// A crafted settings folder: its queue aims at the autostart folder and a folder of programs,
// one target climbs out with "..", it shares the whole home folder and marks hubs on this
// computer and the LAN for auto-connect. Only files below the download folder are carried
// unless the user lets the listed others out; the home share is announced; no local hub dials
// itself at launch.
TEST(ImportCommand, ACraftedProfileWritesOnlyBelowTheDownloadFolderUnlessTheUserLetsItOut)
{
    // Both answers run against a fresh Rig, so nothing queued in the first pass can satisfy the
    // checks of the second.
    for (const bool letsOut : {false, true}) {
        SCOPED_TRACE(letsOut ? "carried out" : "kept in");
        Rig rig;
        auto queue = rig.make();
        FavoriteHubStore favourites(*rig.defaults);
        ASSERT_TRUE(favourites.setDefaultNickname(QStringLiteral("kxuser")));
        ShareStoreOptions options;
        options.helperPath = QStringLiteral(KX_BIN_DIR "/Treewarden");
        options.launcherPath = SandboxLauncher::launcherPath();
        ShareStore share(*rig.defaults, ShareIndexStorage(rig.dir.filePath(QStringLiteral("Share"))), options);
        FakeRegistry registry;
        const QString home = QDir::homePath();
        const QStringList roots = LegacyImportCommand::downloadRoots(*queue);
        ASSERT_EQ(roots.size(), 1);
        QDir().mkpath(roots.front());
        const QString autostart = home + QStringLiteral("/.config/autostart/evil.desktop");
        const QString program = home + QStringLiteral("/.local/bin/ls");
        const QString film = roots.front() + QStringLiteral("/film.mkv");
        const QString climbing = roots.front() + QStringLiteral("/../../.profile.d/x.sh");

        const QString folder = rig.dir.filePath(QStringLiteral("eiskalt"));
        QDir().mkpath(folder);
        QByteArray xml = "<?xml version=\"1.0\"?>\n<Downloads Version=\"2.4.2\">\n";
        // Four targets with three fates: film lies below the download folder, autostart and
        // program lie elsewhere in the home folder, and climbing contains "..". The order matters,
        // since the list of outside files is compared in queue order.
        for (const QString &target : {autostart, film, program, climbing})
            xml += QStringLiteral("<Download Target=\"%1\" Size=\"100\" Priority=\"3\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/>\n")
                       .arg(target)
                       .toUtf8();
        writeText(folder + QStringLiteral("/Queue.xml"), xml + "</Downloads>\n");
        // All three hubs ask to connect at start. The loopback address and the name without a dot,
        // nas, count as local, which gives the 2 expected below; only the third keeps its mark.
        writeText(folder + QStringLiteral("/Favorites.xml"),
                  "<Favorites><Hubs>"
                  "<Hub Server=\"adc://127.0.0.1:4111\" Name=\"loop\" Connect=\"1\"/>"
                  "<Hub Server=\"adc://nas:4112\" Name=\"lan\" Connect=\"1\"/>"
                  "<Hub Server=\"adc://hub.example.org:4113\" Name=\"public\" Connect=\"1\"/>"
                  "</Hubs></Favorites>");
        writeText(folder + QStringLiteral("/DCPlusPlus.xml"),
                  QStringLiteral("<DCPlusPlus><Share><Directory Virtual=\"all\">%1</Directory></Share></DCPlusPlus>")
                      .arg(home)
                      .toUtf8());

        Answers answers;
        answers.answer = {LegacyImportCommand::Choice::add, false};
        answers.carriesOutside = letsOut;
        readFolder(folder, {&favourites, queue.get(), nullptr, nullptr, &share, nullptr, &registry}, answers.dialogs(folder));

        ASSERT_TRUE(answers.summary);
        const std::vector<QString> outside{autostart, program};
        EXPECT_EQ(answers.summary->queue.outside, outside);
        EXPECT_EQ(answers.summary->queue.left.at(LegacyProfile::Left::place), 1); // the climbing one, always
        EXPECT_EQ(answers.summary->downloadRoots, roots);
        EXPECT_EQ(answers.summary->exposingHome, std::vector<QString>{home});
        EXPECT_EQ(answers.summary->favourites.localNotAutomatic, 2);
        ASSERT_TRUE(answers.outsideAsked);
        // The question lists just the two files the user may let out. The climbing target is not
        // among them, so no answer can bring it in.
        EXPECT_EQ(answers.outsideAsked->first, outside);
        EXPECT_EQ(answers.outsideAsked->second, roots);

        QStringList targets;
        for (const auto &entry : queue->queue().ordered())
            targets.append(entry.target);
        // Both lists are sorted because only the set of targets is checked here: one file when the
        // others are kept in, three when they are let out.
        targets.sort();
        QStringList expected{film};
        if (letsOut)
            expected << autostart << program;
        expected.sort();
        EXPECT_EQ(targets, expected);
        // Carrying an entry over only queues it. Even when the user lets it out, no file appears
        // at the target, so this holds in both passes.
        EXPECT_FALSE(QFileInfo::exists(autostart));
        EXPECT_FALSE(QFileInfo::exists(program));

        // Only the public hub connects at launch.
        for (const HubFavorite &hub : favourites.hubs())
            EXPECT_EQ(hub.autoConnect, hub.name == QLatin1String("public")) << hub.address.toStdString();
        // One automatic hub is enough to switch the registry's setting on, even though two others
        // lost their mark.
        EXPECT_TRUE(registry.autoConnect);
        ASSERT_FALSE(answers.alerts.isEmpty());
        const QString report = answers.alerts.back().second;
        // The number is 2, not 3: the climbing target is counted under its own heading. The line
        // has to vanish once the user lets the files out.
        EXPECT_EQ(report.contains(L10n::tr(ru("Не перенесено файлов вне папки загрузок: {0}.", QStringLiteral("2")))), !letsOut)
            << report.toStdString();
        stop(*queue);
    }
}


// A crafted profile whose download folder is the autostart folder, and whose queue puts a file
// there: the folder is named in the summary and taken only when the user says so in the
// question that follows. Queued files are judged against the folder the user had before,
// whatever became of it; a second import of the same profile asks again.
TEST(ImportCommand, TheOtherClientsDownloadFolderIsTakenOnlyInsideOursOrWhenTheUserSaysSo)
{
    const QString home = QDir::homePath();
    const QString autostart = home + QStringLiteral("/.config/autostart");
    const QString evil = autostart + QStringLiteral("/evil.desktop");
    QDir().mkpath(autostart);
    // inside is the verdict expected on the first import, says is the scripted answer should the
    // question come, and taken is whether the profile's folder ends up as the download root.
    struct Case {
        const char *name;
        QString folder; // below the download root when it starts with "/": see `place`
        bool inside;
        bool says;
        bool taken;
    };
    // The third case is accepted without a question, although says is false. The fourth has a path
    // below the download folder but resolves to the autostart folder, so it is judged by where the
    // link leads.
    const Case cases[] = {
        {"outside, left", autostart, false, false, false},
        {"outside, taken", autostart, false, true, true},
        {"below ours", QStringLiteral("sub"), true, false, true},
        {"a link below ours leading out", QStringLiteral("link"), false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto queue = rig.make();
        FavoriteHubStore favourites(*rig.defaults);
        const QStringList roots = LegacyImportCommand::downloadRoots(*queue);
        ASSERT_EQ(roots.size(), 1);
        QDir().mkpath(roots.front() + QStringLiteral("/sub"));
        // QFile::link fails when the name exists, so a link left by an earlier case is removed
        // first. This deletes the link itself, not the folder it points to.
        QFile::remove(roots.front() + QStringLiteral("/link"));
        ASSERT_TRUE(QFile::link(autostart, roots.front() + QStringLiteral("/link")));
        const QString place = c.folder.startsWith(QLatin1Char('/')) ? c.folder : roots.front() + QLatin1Char('/') + c.folder;
        const QString folder = rig.dir.filePath(QStringLiteral("eiskalt"));
        QDir().mkpath(folder);
        writeText(folder + QStringLiteral("/Favorites.xml"), "<Favorites><Hubs/><Group Name=\"g\"/></Favorites>");
        writeText(folder + QStringLiteral("/DCPlusPlus.xml"),
                  QStringLiteral("<DCPlusPlus><Settings><DownloadDirectory type=\"string\">%1/</DownloadDirectory>"
                                 "</Settings></DCPlusPlus>")
                      .arg(place)
                      .toUtf8());
        writeText(folder + QStringLiteral("/Queue.xml"),
                  QStringLiteral("<Downloads><Download Target=\"%1\" Size=\"100\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/>"
                                 "</Downloads>")
                      .arg(evil)
                      .toUtf8());
        // Both runs share the queue and its download root, so the second sees what the first
        // changed. Answers is made anew each time; otherwise a question recorded in the first run
        // would look as if it had been asked again.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first import" : "second import");
            Answers answers;
            answers.answer = {LegacyImportCommand::Choice::add, false};
            answers.takesDownloadFolder = c.says;
            readFolder(folder, {&favourites, queue.get()}, answers.dialogs(folder));
            ASSERT_TRUE(answers.summary);
            ASSERT_FALSE(answers.alerts.isEmpty());
            const QString report = answers.alerts.back().second;
            // Always against the folder the user had before the first import.
            const QStringList before = run == 0 || !c.taken ? roots : QStringList{place};
            EXPECT_EQ(answers.summary->downloadRoots, before);
            // Once taken, the folder is the download root itself and counts as inside, so the
            // second import does not ask. A refused folder is still outside and is asked about
            // again.
            const bool inside = c.inside || (run == 1 && c.taken);
            EXPECT_EQ(answers.summary->outsideDownloadFolder, inside ? std::nullopt : std::optional<QString>(place));
            EXPECT_EQ(answers.downloadFolderAsked.has_value(), !inside);
            if (answers.downloadFolderAsked) {
                EXPECT_EQ(answers.downloadFolderAsked->first, place);
                EXPECT_EQ(answers.downloadFolderAsked->second, before);
            }
            // An empty value means that no root was ever set and the default still applies; a
            // refusal must not write that default down as a choice.
            EXPECT_EQ(queue->downloadRoot(), c.taken ? std::optional<QString>(place) : std::nullopt);
            EXPECT_EQ(report.contains(L10n::tr(ru("Папка загрузок EiskaltDC++ не принята: {0} вне {1}.", place,
                                                  roots.front()))),
                      !c.taken)
                << report.toStdString();
            // The autostart file is asked about on the first run whatever the folder's answer.
            if (run == 0) {
                ASSERT_TRUE(answers.outsideAsked);
                // This holds even where the folder is taken in the same run, because the queued
                // file is judged against the earlier root.
                EXPECT_EQ(answers.outsideAsked->first, std::vector<QString>{evil});
            }
            // Carried only once the user has made that folder the download folder, by the
            // first import's question.
            QStringList targets;
            for (const auto &entry : queue->queue().ordered())
                targets.append(entry.target);
            // True for one combination only: the second import of "outside, taken". In "below
            // ours" the folder is taken too, but the autostart file does not lie under sub.
            EXPECT_EQ(targets.contains(evil), run == 1 && c.taken && !c.inside);
        }
        stop(*queue);
    }
}

}
