// The sharing section as the user meets it: drops with refusals, the own file list from nothing
// shared through indexing by the real Treewarden to the browser, the uploads filter and texts,
// the status bar in every phase, the search spy over a fake feed, and pictures in both languages.
#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/sharing/SearchSpyView.h"
#include "BrindleApp/ui/sharing/SharedFilesPane.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/sharing/SharingSectionView.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/InterfaceLanguageTest.h"
#include "support/SyncWait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

using syncwait::waitUntil;

namespace {
// Two different roots, so a test can tell which record or row a link or filter hit came from. The
// tests compare them as plain text, and the spy filter test cuts its search piece out of the first
// one.
const QString tthA = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
const QString tthB = QStringLiteral("UDRJ6EGCH3CJQ2SQVOYN5QGZGG2KJUE6GUDYYQY");

// An in-memory feed whose log and counters a test assigns directly. An assignment announces
// nothing, so a view that already exists learns of it when the test emits changed() itself.
// Clearing empties the log and leaves the counters as they were.
struct FakeFeed : SearchSpyFeed {
    QList<SeenSearch> log;
    SearchCounters count;
    QList<SeenSearch> seen() const override { return log; }
    SearchCounters counters() const override { return count; }
    void clearSeen() override
    {
        // The log is emptied before the signal goes out, because a directly connected view may
        // read seen() inside its slot and must find the empty list there.
        log.clear();
        emit changed();
    }
};

// Builds one log entry. An unset answers value means matching is still under way, which is a
// different state from 0, where matching ended with nothing found; the spy's tooltip test relies
// on the difference.
SeenSearch search(int id, int second, QStringList terms, std::optional<QString> tth = {}, std::optional<int> answers = {},
                  std::optional<QString> nick = QStringLiteral("alice"), QString hub = QStringLiteral("Home hub"))
{
    // The values fill SeenSearch by position, so their order has to follow its fields. Passive is
    // derived from the id: entries 2 and 4 are passive, 1 and 3 are active. A test that needs a
    // passive row therefore picks an even id.
    return {id, QDateTime(QDate(2026, 12, 14), QTime(18, 0, second)), hub, nick, terms, tth, id % 2 == 0, answers};
}

// Builds an upload of a whole 1000-byte file, running unless told otherwise. A record without a
// path stands for the own file list, which the rows show under a translated name.
UploadRecord record(QString peer, std::optional<QString> path, UploadRecord::State state = UploadRecord::State::running)
{
    UploadRecord r;
    // Each call gives a new id, but copying a record copies its id too. A test that wants two
    // separate rows from one record has to give the copy another id.
    r.id = QUuid::createUuid();
    r.peer = std::move(peer);
    r.hub = QStringLiteral("Home hub");
    r.path = std::move(path);
    r.fileSize = r.length = 1000;
    r.state = state;
    return r;
}

// A profile with a share store (the real Treewarden), an upload server and a files folder.
struct Profile {
    // Declaration order matters here. The folder comes first because the defaults and the share's
    // index live in it, and members are destroyed in reverse: the server goes before the share it
    // was built on, then the defaults, and the folder is removed last.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    std::unique_ptr<ShareStore> share;
    std::unique_ptr<UploadServer> server;

    Profile()
    {
        ShareStoreOptions o;
        // The macro has to be a string literal, since it is joined with the path at compile time.
        o.helperPath = QStringLiteral(KX_BIN_DIR "/Treewarden");
        o.launcherPath = SandboxLauncher::launcherPath();
        share = std::make_unique<ShareStore>(defaults, ShareIndexStorage(dir.filePath(QStringLiteral("Share"))), o);
        server = std::make_unique<UploadServer>(UploadShare::of(*share), std::nullopt, &defaults);
    }
    // Creates a folder under files/ and, if content is given, one file in it named after the
    // folder: "Docs" gives files/Docs/Docs.txt. Pass content with a single-level name only,
    // because for "Music/Album" the file's path would lead into a subfolder that is not created
    // here.
    QString folder(const QString &name, const QByteArray &content = {})
    {
        const QString path = dir.filePath(QStringLiteral("files/") + name);
        // Creates missing parents and accepts a folder that exists already, so "Music/Album" can
        // follow "Music".
        QDir().mkpath(path);
        if (!content.isEmpty()) {
            QFile f(path + QStringLiteral("/") + name + QStringLiteral(".txt"));
            f.open(QIODevice::WriteOnly);
            f.write(content);
        }
        return path;
    }
    // Waits until the share has nothing left to do. All three conditions count: the phase alone
    // does not tell whether the index is still being written, and a share that ends in the failed
    // phase does not pass as settled.
    bool settled()
    {
        return waitUntil([&] {
            return !share->isRunning() && !share->isWriting() && share->phase().kind == ShareStore::Phase::Kind::ready;
        });
    }
    // Plays an upload into the server as events, with no connection behind it: a start, one
    // progress report after eight seconds and, if asked, the end. With end false the record stays
    // running. For example, 12,582,912 bytes sent in 8 seconds average 1,572,864 bytes a second.
    void upload(QString peer, std::optional<QString> path, std::optional<QString> root, qint64 size, qint64 sent, bool end)
    {
        // Eight seconds between the start and the progress: a believable speed.
        const QDateTime start = QDateTime(QDate(2026, 12, 14), QTime(18, 0));
        // The clock is set before the first event is applied, so that event falls on the fixed
        // time instead of the real one. The lambda copies start because the server keeps the
        // function after this method has returned.
        server->now = [start] { return start; };
        UploadEvent began;
        // This id ties the events together. The progress and end events below carry it again and
        // pass empty values for the connection and the peer.
        began.record = QUuid::createUuid();
        began.path = std::move(path);
        began.root = std::move(root);
        began.fileSize = began.length = size;
        server->apply(began, QUuid::createUuid(), {QStringLiteral("Home hub"), QStringLiteral("adc://127.0.0.1:1"), {}, peer}, false);
        UploadEvent progress{UploadEvent::Kind::sent, began.record};
        progress.sent = sent;
        // Moved on before the progress event is applied; with the clock standing still there would
        // be no elapsed time to work a speed out from.
        server->now = [start] { return start.addSecs(8); };
        server->apply(progress, {}, {}, false);
        if (end) {
            UploadEvent ended{UploadEvent::Kind::ended, began.record};
            ended.sent = sent;
            server->apply(ended, {}, {}, false);
        }
    }
};

// Texts are checked in Russian, the language of their keys, whatever the start-up language.
// A picture once the layouts have taken in what changed.
bool picture(QWidget &window, const QString &path)
{
    QApplication::processEvents();
    return window.grab().save(path);
}

class SharingSection : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and the language chosen after it, so Russian is in
        // force before a test body builds any view.
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
    }
};
}

TEST_F(SharingSection, DroppingTwoFoldersOneAlreadySharedGivesOneNoticeLine)
{
    Profile p;
    const QString music = p.folder(QStringLiteral("Music"));
    const QString films = p.folder(QStringLiteral("Films"));
    ASSERT_TRUE(p.share->addFolder(music));
    SharingSectionView section(*p.share, *p.server, nullptr, p.defaults);

    // Web links and text are no drop at all: nothing changes.
    EXPECT_FALSE(section.share({QUrl(QStringLiteral("https://example.org/a"))}));
    EXPECT_FALSE(section.dropProblem());

    // Album is shared already, through Music; Films is new.
    const QString album = p.folder(QStringLiteral("Music/Album"));
    // The result is true although Album is refused. Refusals are reported through dropProblem(),
    // one line for each, while Films is taken without a word.
    ASSERT_TRUE(section.share({QUrl::fromLocalFile(album), QUrl::fromLocalFile(films)}));
    ASSERT_TRUE(section.dropProblem());
    const QStringList lines = section.dropProblem()->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1);
    // The reason is taken from the error itself, so this line checks that the right kind and the
    // right outer folder are named, and how the notice puts the dropped folder's name in front.
    EXPECT_EQ(lines[0], u8("«Album»: ") + L10n::tr(ShareFolderError::of(ShareFolderError::Kind::inside, QStringLiteral("Music")).userText()));
    EXPECT_EQ(p.share->folders().size(), 2);
    // The section is not shown in this test, so isVisible() would be false for the notice in any
    // case. isHidden() tells whether the notice itself was hidden.
    EXPECT_FALSE(section.dropNotice()->isHidden());

    // A later drop that succeeds takes the notice away; a refused one would have kept it.
    ASSERT_TRUE(section.share({QUrl::fromLocalFile(p.folder(QStringLiteral("Books")))}));
    EXPECT_FALSE(section.dropProblem());
    EXPECT_TRUE(section.dropNotice()->isHidden());
    // Adding folders starts indexing. Waiting for it here keeps the files in place until the work
    // is over, as the profile's folder is deleted when the test ends.
    ASSERT_TRUE(p.settled());
}

TEST_F(SharingSection, OwnFilesGoFromPlaceholdersToTheBrowserAfterIndexing)
{
    Profile p;
    int opened = 0;
    SharedFilesPane pane(*p.share, p.defaults, QString(), [&] { ++opened; });
    EXPECT_EQ(pane.placeholder()->title(), u8("Нет общих файлов"));
    EXPECT_EQ(pane.placeholder()->description(), u8("Выберите файлы и папки в настройках раздачи."));
    auto *settings = pane.placeholder()->findChild<QWidget *>(QStringLiteral("sharing.files.settings"));
    ASSERT_TRUE(settings);
    // The button is found by object name as a plain QWidget and clicked through its slot by name,
    // so the test does not depend on the button's class.
    QMetaObject::invokeMethod(settings, "click");
    EXPECT_EQ(opened, 1);
    // One click does two things: it calls the pane's callback and stores which settings pane is to
    // be open.
    EXPECT_EQ(p.defaults.string(QStringLiteral("settings.pane")), QStringLiteral("sharing"));

    ASSERT_TRUE(p.share->addFolder(p.folder(QStringLiteral("Docs"), QByteArray(3000, 'x'))));
    // Checked before any waiting, so the event loop has had no chance to deliver an index. The
    // share already has a folder, which is why the placeholder differs from the one for nothing
    // shared.
    EXPECT_FALSE(pane.available());
    EXPECT_EQ(pane.placeholder()->title(), u8("Список файлов недоступен"));
    EXPECT_EQ(pane.placeholder()->description(), u8("Список появится после индексации файлов."));

    ASSERT_TRUE(p.settled());
    // A settled share does not yet mean that the pane has taken the new list in, so this is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return pane.available(); }));
    // The shared folder is the list's one top folder; inside it, the file as peers see it, with
    // its size, in the browser received lists use (no column of marks about our own files).
    pane.resize(900, 500);
    pane.show();
    SavedFileListTable &table = pane.browser()->table();
    SavedFileListModel &rows = table.fileModel();
    // A result of -1 means the model has no column with that id.
    EXPECT_EQ(rows.column(QStringLiteral("mine")), -1);
    ASSERT_TRUE(waitUntil([&] { return rows.rowCount() == 1; }));
    EXPECT_EQ(rows.index(0, 0).data().toString(), QStringLiteral("Docs"));
    EXPECT_FALSE(pane.backButton()->isEnabled());
    table.setCurrentIndex(rows.index(0, 0));
    QTest::keyClick(&table, Qt::Key_Return);
    // The row count is 1 both before and after entering the folder. Without the name in the
    // condition the wait could end at once on the old listing.
    ASSERT_TRUE(waitUntil([&] { return rows.rowCount() == 1 && rows.index(0, 0).data().toString() == QStringLiteral("Docs.txt"); }));
    // The column is looked up by id, not by position, and the expected text comes from the same
    // formatter, so neither column order nor unit wording is fixed here.
    EXPECT_EQ(rows.index(0, rows.column(QStringLiteral("size"))).data().toString(), FileSize::text(3000));
    EXPECT_TRUE(pane.backButton()->isEnabled());
    pane.backButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rows.rowCount() == 1 && rows.index(0, 0).data().toString() == QStringLiteral("Docs"); }));
    EXPECT_TRUE(pane.forwardButton()->isEnabled());

    // A filter typed in the section's field reaches the list.
    pane.setFilter(QStringLiteral("nothing-like-this"));
    EXPECT_TRUE(waitUntil([&] { return rows.rowCount() == 0; }));
}

TEST_F(SharingSection, UploadsFilterAndTexts)
{
    const UploadRecord list = record(QStringLiteral("bob"), std::nullopt);
    const UploadRecord film = record(QStringLiteral("carol"), QStringLiteral("Films/Big/movie.mkv"), UploadRecord::State::done);
    const UploadRecord song = record(QStringLiteral("carol"), QStringLiteral("Music/song.flac"));
    const QList<UploadRecord> all{list, film, song};
    auto names = [](const QList<UploadRecord> &rows) {
        QStringList out;
        for (const UploadRecord &r : rows)
            out.append(r.peer + QLatin1Char(':') + UploadRows::name(r));
        return out;
    };
    // The filter looks at the name as displayed, so the own list is found by its translated title
    // although its record has no path.
    EXPECT_EQ(names(UploadRows::rows(all, QStringLiteral("список"))), QStringList{u8("bob:Список файлов")});
    EXPECT_EQ(names(UploadRows::rows(all, QStringLiteral("  \t"))).size(), 3);
    EXPECT_EQ(names(UploadRows::rows(all, QStringLiteral("CAROL"))), (QStringList{QStringLiteral("carol:movie.mkv"), QStringLiteral("carol:song.flac")}));
    // The match comes from the folder part of the path, Films/Big, and ignores case.
    EXPECT_EQ(names(UploadRows::rows(all, QStringLiteral("big"))), QStringList{QStringLiteral("carol:movie.mkv")});
    EXPECT_EQ(UploadRows::folder(film), QStringLiteral("Films/Big"));
    EXPECT_EQ(UploadRows::folder(list), QString());

    UploadRecord granted = song;
    // With both flags set, the granted slot is the one the text names.
    granted.granted = granted.miniSlot = true;
    EXPECT_EQ(UploadRows::state(granted).text, u8("Отдаётся по выданному слоту"));
    EXPECT_EQ(UploadRows::part(song), u8("Весь файл"));
    UploadRecord piece = song;
    // 400 of 1000 bytes is a part even though it starts at byte 0: the length decides, not the
    // offset alone.
    piece.length = 400;
    EXPECT_EQ(UploadRows::part(piece), u8("Часть файла размером ") + FileSize::text(1000) + u8(", начиная с 0 байт"));
    UploadRecord empty = song;
    empty.length = 0;
    // With a length of 0 there is nothing to divide by, so the progress counts as complete.
    EXPECT_EQ(UploadRows::progress(empty), 1.0);
    EXPECT_EQ(UploadRows::speed(song), u8("—"));

    // One link per TTH, in record order; the own list never gives one.
    UploadRecord a = song, b = song, c = film, d = list;
    a.root = tthA;
    b.root = tthA;
    // The copy still has the id of song, as a does. A new one makes it a second selected record
    // with the same root, which then adds no second link.
    b.id = QUuid::createUuid();
    c.root = tthB;
    d.root = tthB;
    const QStringList links = UploadRows::magnets({a, b, c, d}, {a.id, b.id, c.id, d.id});
    ASSERT_EQ(links.size(), 2);
    EXPECT_TRUE(links[0].contains(tthA) && links[0].contains(QStringLiteral("song.flac")));
    EXPECT_TRUE(links[1].contains(tthB));
    // Both are selected, but c is a copy of the finished film, so only the running a is left to
    // stop.
    EXPECT_EQ(UploadRows::stoppable({a, c}, {a.id, c.id}), QSet<QUuid>{a.id});
}

TEST_F(SharingSection, UploadsTableFilterShowsTheOwnListRowsAndKeepsClearEnabled)
{
    Profile p;
    // Bob's upload is finished and carol's stays running at 1200 of 9000 bytes. The checks below
    // need one of each: the first can be cleared, the second stopped.
    p.upload(QStringLiteral("bob"), std::nullopt, std::nullopt, 5000, 5000, true);
    p.upload(QStringLiteral("carol"), QStringLiteral("Music/song.flac"), tthA, 9000, 1200, false);
    FakeFeed feed;
    SharingSectionView section(*p.share, *p.server, &feed, p.defaults);
    // Every new section starts on the own files, whose only button opens the settings.
    EXPECT_EQ(section.currentScope(), SharingScope::files);
    EXPECT_EQ(section.toolbarActions(), QList<QAction *>{section.settingsAction()});
    section.setScope(SharingScope::spy);
    EXPECT_EQ(section.toolbarActions(), (QList<QAction *>{section.clearSearchesAction(), section.settingsAction()}));
    EXPECT_FALSE(section.clearSearchesAction()->isEnabled());
    feed.log = {search(1, 1, {QStringLiteral("abc")})};
    // Assigning the log changed nothing in the section; this signal makes it read the feed again
    // and enable the action.
    emit feed.changed();
    EXPECT_TRUE(section.clearSearchesAction()->isEnabled());
    section.setScope(SharingScope::uploads);
    section.setFilter(QStringLiteral("список"));
    ASSERT_EQ(section.uploadsTable()->model()->rowCount(), 1);
    EXPECT_EQ(section.uploadsTable()->model()->index(0, 0).data().toString(), u8("Список файлов"));
    section.setFilter(QStringLiteral("carol"));
    ASSERT_EQ(section.uploadsTable()->model()->rowCount(), 1);
    // Removing finished rows looks at every record, also those the filter hides.
    EXPECT_TRUE(section.clearFinishedAction()->isEnabled());
    EXPECT_FALSE(section.stopAction()->isEnabled());
    // The front record has to be carol's, the upload started last, because a finished one would
    // leave the stop action disabled.
    section.setSelection({p.server->records().front().id});
    EXPECT_TRUE(section.stopAction()->isEnabled());
    section.setFilter(QStringLiteral("zzz"));
    EXPECT_EQ(section.uploadsPlaceholder()->title(), u8("Ничего не найдено по запросу «zzz»"));
}

TEST_F(SharingSection, StatusBarTextsByPhase)
{
    using Phase = ShareStore::Phase;
    const QList<ShareStore::Folder> one{{QStringLiteral("Music"), QStringLiteral("/srv/Music"), {}}};
    const QList<ShareStore::Folder> two{one[0], {QStringLiteral("Films"), QStringLiteral("/srv/Films"), {}}};
    // The first one keeps its default totals and stands for the stage where files are still being
    // counted; only the second has numbers to show.
    ShareIndexProgress counting, hashing;
    hashing.filesDone = 7;
    hashing.filesTotal = 40;
    // Long enough to show that a failure text is passed on whole, without being shortened.
    const QString longFailure = QString(300, QLatin1Char('x'));
    struct Case {
        Phase phase;
        QList<ShareStore::Folder> folders;
        qint64 outdated;
        QString text;
        SharingTone tone;
        bool circle;
    };
    // The circle appears in one case, running with known totals. A paused share keeps its "7 из
    // 40" in the text but has no circle, and the count of changed files is added only when it is
    // not zero.
    const QList<Case> cases{
        {Phase::none(), {}, 0, u8("Ничего не раздаётся"), SharingTone::secondary, false},
        {Phase::loading(), one, 0, u8("Читаю индекс раздачи…"), SharingTone::secondary, false},
        {Phase::indexing(counting), one, 0, u8("Подсчёт файлов…"), SharingTone::primary, false},
        {Phase::indexing(hashing), one, 0, u8("Хеширование: 7 из 40"), SharingTone::primary, true},
        {Phase::paused(counting), one, 0, u8("Хеширование приостановлено"), SharingTone::secondary, false},
        {Phase::paused(hashing), one, 0, u8("Хеширование приостановлено: 7 из 40"), SharingTone::secondary, false},
        {Phase::failed(longFailure), one, 0, longFailure, SharingTone::failure, false},
        {Phase::ready(), one, 0, u8("Music: 0 файлов, 0 байт"), SharingTone::primary, false},
        {Phase::ready(), two, 1, u8("2 папки: 0 файлов, 0 байт · изменилось: 1"), SharingTone::primary, false},
    };
    for (const Case &c : cases) {
        const SharingStatus::ShareState s = SharingStatus::shareState(c.phase, c.folders, std::nullopt, c.outdated);
        EXPECT_EQ(s.text.text, c.text);
        EXPECT_EQ(s.text.tone, c.tone) << c.text.toStdString();
        EXPECT_EQ(s.progress.has_value(), c.circle) << c.text.toStdString();
    }
    EXPECT_EQ(SharingStatus::shareState(Phase::ready(), two, std::nullopt, 0).text.help, QStringLiteral("/srv/Music\n/srv/Films"));
    // Russian picks the noun form by the number's last digits: 21 takes the singular, 5 the
    // genitive plural, and 2 in the table above the form "папки".
    EXPECT_EQ(SharingStatus::folderNames(QList<ShareStore::Folder>(21, one[0])), u8("21 папка"));
    EXPECT_EQ(SharingStatus::folderNames(QList<ShareStore::Folder>(5, one[0])), u8("5 папок"));

    const QList<UploadRecord> three(3, record(QStringLiteral("bob"), std::nullopt));
    // Three uploads against two slots leave 3 - 2 = 1 over. The help does not follow from that
    // excess: it is there when the last argument is 3 and gone when it is 2, equal to the slots.
    EXPECT_EQ(SharingStatus::uploadCount(three, 2, 3).text, u8("Отдаётся: 3 из 2, сверх слотов: 1"));
    EXPECT_FALSE(SharingStatus::uploadCount(three, 2, 3).help.isEmpty());
    EXPECT_TRUE(SharingStatus::uploadCount(three, 2, 2).help.isEmpty());
    // The number goes through the locale, as the separator between thousands depends on it.
    EXPECT_EQ(SharingStatus::finished(1234, 0), u8("Завершено: ") + L10n::locale().toString(1234) + u8(" · 0 байт"));
    EXPECT_EQ(SharingStatus::answers({340, 12, 0, 0, 0}), u8("Ответов на поиск: 12 из 340"));
    // The counters are, in order, received, answered, searches by root, those answered, and
    // answers not sent. A part whose numbers are zero is left out, as the line above shows.
    EXPECT_EQ(SharingStatus::answers({340, 12, 5, 2, 1}), u8("Ответов на поиск: 12 из 340 · по TTH 2 из 5 · не отправлено 1"));
    // This is the tail of the full text, so it starts with the separator. With no searches by
    // root, that part is dropped and the failures follow directly.
    EXPECT_EQ(SharingStatus::roots({0, 0, 0, 0, 4}), u8(" · не отправлено 4"));

    // The bar itself follows a real share from nothing to the indexed folder.
    Profile p;
    SharingSectionView section(*p.share, *p.server, nullptr, p.defaults);
    section.setScope(SharingScope::uploads);
    EXPECT_EQ(section.shareStateLabel()->text(), u8("Ничего не раздаётся"));
    EXPECT_EQ(section.uploadsPlaceholder()->title(), u8("Ничего не раздаётся"));
    ASSERT_TRUE(p.share->addFolder(p.folder(QStringLiteral("Docs"), QByteArray(100, 'y'))));
    ASSERT_TRUE(p.settled());
    // Only the beginning is compared, which leaves room for whatever the bar adds after the size.
    EXPECT_TRUE(section.shareStateLabel()->text().startsWith(u8("Docs: 1 файл, 100 байт")));
    EXPECT_EQ(section.uploadsPlaceholder()->title(), u8("Пока никто не качает"));
    // The test sets no slot count, so 3 is what a new profile starts with.
    EXPECT_EQ(section.uploadCountLabel()->text(), u8("Отдаётся: 0 из 3"));
}

TEST_F(SharingSection, SearchSpyRowsCopyAndFooter)
{
    Profile p;
    FakeFeed feed;
    // Newest first, as the real feed delivers its log. The rows differ in what they leave out: the
    // second has a root but no words or nickname, the third has no answer count yet.
    feed.log = {search(3, 30, {QStringLiteral("ubuntu"), QStringLiteral("iso")}, {}, 1234),
                search(2, 20, {}, tthA, 0, std::nullopt),
                search(1, 10, {QStringLiteral("ubuntu"), QStringLiteral("desktop")}, {}, {}, QStringLiteral("bob"), QStringLiteral("Other"))};
    feed.count.answered = 1234;
    SearchSpyView spy(&feed, p.defaults, QString());
    QAbstractItemModel *m = spy.table()->model();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("ubuntu iso"));
    EXPECT_EQ(m->index(0, 1).data().toString(), L10n::locale().toString(1234));
    EXPECT_EQ(m->index(1, 0).data().toString(), QStringLiteral("TTH:") + tthA);
    EXPECT_EQ(m->index(1, 1).data().toString(), u8("—"));
    EXPECT_EQ(m->index(1, 2).data().toString(), u8("—"));
    EXPECT_EQ(m->index(1, 2).data(Qt::ToolTipRole).toString(), u8("Пассивный: ответ идёт через хаб"));
    EXPECT_EQ(m->index(2, 1).data(Qt::ToolTipRole).toString(), u8("Ещё подбираем"));

    // Filters: a piece of the TTH in any case, a hub title, a nickname; blanks show everything.
    for (const auto &[filter, count] : QList<std::pair<QString, int>>{
             {tthA.mid(5, 8).toLower(), 1}, {QStringLiteral("other"), 1}, {QStringLiteral("ALI"), 1}, {QStringLiteral("home"), 2}, {QStringLiteral("   "), 3}}) {
        spy.setFilter(filter);
        EXPECT_EQ(m->rowCount(), count) << filter.toStdString();
    }
    // Blanks around a word do not make the filter empty, and the placeholder quotes the text
    // exactly as typed.
    spy.setFilter(QStringLiteral(" nope "));
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(spy.placeholder()->title(), u8("Ничего не найдено по запросу « nope »"));
    spy.setFilter(QString());

    // Copying follows the log's order, not the table's.
    spy.setAscending(true);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("ubuntu desktop"));
    // The ids are given as 1 and 3, yet the newer search 3 comes first, as in the log, although
    // the table now shows the oldest on top.
    EXPECT_EQ(SearchSpyRows::copyText(feed.log, {1, 3}), QStringLiteral("ubuntu iso\nubuntu desktop"));
    EXPECT_EQ(SearchSpyRows::copyText(feed.log, {}), QString());

    EXPECT_EQ(spy.countLabel()->text(), u8("Запросов: 3 из 500"));
    // The word ubuntu occurs in two searches. The other two tie at one each and come
    // alphabetically, although iso stands earlier in the log. The search by root adds no word.
    EXPECT_EQ(spy.popularLabel()->text(), u8("Чаще всего: ubuntu (2), desktop (1), iso (1)"));
    EXPECT_EQ(spy.answeredLabel()->text(), u8("Ответов отправлено: ") + L10n::locale().toString(1234));

    // The fake announces the clearing, so the view has to follow without any further call.
    feed.clearSeen();
    EXPECT_EQ(spy.placeholder()->title(), u8("Запросов пока нет"));
    EXPECT_TRUE(spy.popularLabel()->isHidden());
}

TEST_F(SharingSection, PicturesInBothLanguages)
{
    Profile p;
    ASSERT_TRUE(p.share->addFolder(p.folder(QStringLiteral("Music"), QByteArray(4096, 'm'))));
    ASSERT_TRUE(p.settled());
    p.upload(QStringLiteral("bob"), std::nullopt, std::nullopt, 52'000, 52'000, true);
    p.upload(QStringLiteral("carol"), QStringLiteral("Music/Album/01 Opening.flac"), tthA, 31'457'280, 12'582'912, false);
    p.upload(QStringLiteral("dave"), QStringLiteral("Films/The Long Road.mkv"), tthB, 1'468'006'400, 1'468'006'400, true);
    FakeFeed feed;
    feed.log = {search(4, 40, {QStringLiteral("debian"), QStringLiteral("netinst")}, {}, 2),
                search(3, 30, {QStringLiteral("flac"), QStringLiteral("opening")}, {}, 1),
                search(2, 20, {}, tthA, 0, std::nullopt),
                search(1, 10, {QStringLiteral("debian"), QStringLiteral("live")}, {}, {}, QStringLiteral("erin"))};
    feed.count = {128, 17, 6, 2, 1};

    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    // Saving a picture does not create folders, so this one must exist before the first save.
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        // The language is switched before the views are built, so their texts are in it from the
        // start. The profile and the feed are shared by both rounds.
        use(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        QMainWindow window;
        auto *section = new SharingSectionView(*p.share, *p.server, &feed, p.defaults);
        // The window takes ownership of the section and deletes it at the end of the round, while
        // the profile and the feed it refers to are still alive.
        window.setCentralWidget(section);
        window.resize(1200, 760);
        window.show();
        ASSERT_TRUE(waitUntil([&] {
            // The order of the conditions matters: the pane may not exist yet, and its browser is
            // touched only once the list is available. Waiting for a row keeps the picture from
            // showing an empty table.
            return section->filesPane() && section->filesPane()->available() &&
                   section->filesPane()->browser()->table().fileModel().rowCount() > 0;
        }));
        // An empty file is never shared: the drop notice shows why.
        QFile empty(p.dir.filePath(QStringLiteral("empty.txt")));
        // Opening for writing creates the file, or truncates it in the second round, so it is 0
        // bytes long both times. It has to exist on disk for the refusal to be about its size.
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        section->share({QUrl::fromLocalFile(empty.fileName())});
        ASSERT_TRUE(section->dropProblem());
        EXPECT_TRUE(picture(window, folder + QStringLiteral("sharing-files") + suffix));
        // Taken away here so that the notice does not show in the next two pictures.
        section->dismissDropProblem();
        section->setScope(SharingScope::uploads);
        EXPECT_TRUE(picture(window, folder + QStringLiteral("sharing-uploads") + suffix));
        section->setScope(SharingScope::spy);
        EXPECT_TRUE(picture(window, folder + QStringLiteral("sharing-spy") + suffix));

        // Nothing shared yet: the placeholder over the uploads leads to the folder panel.
        Profile fresh;
        QMainWindow bareWindow;
        auto *bare = new SharingSectionView(*fresh.share, *fresh.server, nullptr, fresh.defaults);
        bareWindow.setCentralWidget(bare);
        bareWindow.resize(1200, 760);
        bareWindow.show();
        bare->setScope(SharingScope::uploads);
        EXPECT_TRUE(bare->uploadsPlaceholder()->findChild<QWidget *>(QStringLiteral("sharing.choose")));
        EXPECT_TRUE(picture(bareWindow, folder + QStringLiteral("sharing-nothing-shared") + suffix));
    }
}
