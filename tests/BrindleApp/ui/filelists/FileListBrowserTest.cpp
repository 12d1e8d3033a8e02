// The file-list browser with lists the test writes: opened through the open panel (Ctrl+Shift+O)
// and by dropping, plain and bzip2; a hostile one with a DOCTYPE; an incomplete folder; the
// footer's crumbs and counts; the marks' precedence; downloading files and a folder from the menu
// into a folder picked now; screenshots in both languages.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/history/CompletedDownloadIndex.h"
#include "BrindleApp/ui/filelists/SavedFileListInspector.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/filelists/SavedFileListTexts.h"
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "QueueCore/DCFileListWriter.h"
#include "support/InterfaceLanguageTest.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QCoro/QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace frontend;

namespace {

// Root: "Music" (11 entries), "Films" (incomplete, nothing listed), "Docs" (3 entries, one of
// them "Deep" three levels down), "one" (1 entry), and two files.
QByteArray listBody()
{
    QByteArray music;
    // The names run from track00.mp3 to track10.mp3 and the sizes from 1000 to 1010. The last
    // argument picks the file's hash: readme.txt gets 5 below, and later tests look for it as
    // tth(5). Keep these numbers distinct, or two files become the same content.
    for (int i = 0; i < 11; ++i)
        music += file(QStringLiteral("track%1.mp3").arg(i, 2, 10, QLatin1Char('0')), 1000 + i, 100 + quint64(i));
    // "Docs" holds three direct entries but three files in all, because c.txt sits two folders
    // further down. The path to "Deeper" is what gives the crumb test its four crumbs.
    const QByteArray docs = file(QStringLiteral("a.txt"), 10, 1) + file(QStringLiteral("b.pdf"), 20, 2)
        + folder(QStringLiteral("Deep"), folder(QStringLiteral("Deeper"), file(QStringLiteral("c.txt"), 5, 3)));
    // The third argument marks "Films" as incomplete. With it the root has six entries and the
    // whole list 17 files: 11 + 0 + 3 + 1 + 2. Several expected texts below depend on both counts,
    // so adding an entry here means changing them too.
    return folder(QStringLiteral("Music"), music) + folder(QStringLiteral("Films"), QByteArray(), true)
        + folder(QStringLiteral("Docs"), docs) + folder(QStringLiteral("one"), file(QStringLiteral("only.bin"), 7, 4))
        + file(QStringLiteral("readme.txt"), 100, 5) + file(QStringLiteral("video.mkv"), 5'000'000, 6);
}

// Wraps the shared body in a complete document, so the plain and the bzip2 file of one test hold
// the same list.
QByteArray listXml()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
           "<FileListing Version=\"1\" CID=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG\" Base=\"/\" Generator=\"fixture 1.0\">"
        + listBody() + "</FileListing>";
}

// The DOCTYPE declares an entity and the only folder takes its name from it. A reader that
// expanded entities would show a folder here, while the test expects no document at all.
QByteArray hostileXml()
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE FileListing [<!ENTITY boom \"boomboomboom\">]>\n"
           "<FileListing Version=\"1\" Base=\"/\"><Directory Name=\"&boom;\"/></FileListing>";
}

// Puts the browser in a real window over the front-end rig. Members are destroyed in reverse
// order, so the window and the detail view inside it go first, while the tabs and the rig's stores
// they refer to still exist. Keep the window declared after both.
struct FileListBrowser : kxtest::InterfaceLanguageTest {
    FrontRig rig;
    WorkspaceTabs tabs;
    QMainWindow window;
    // Owned by the window, which takes it as its central widget; the fixture never deletes it.
    WorkspaceFileListDetail *detail = nullptr;
    QString folder;

    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        // The test's own XDG folders hide the system's icon themes; the screenshots want icons.
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        // The expected texts in these tests are literal Russian strings, so the language is set
        // before any widget is built.
        use(AppLanguage::russian);
        // Each list that is opened gets its store from this factory, so it has to be in place
        // before the first list is opened or dropped.
        tabs.makeStore = [] { return std::make_unique<SavedFileListStore>(); };
        SavedFileListPane::Services services;
        // A borrowed pointer: the rig keeps the download store.
        services.downloads = rig.store.get();
        detail = new WorkspaceFileListDetail(tabs, *rig.defaults, services, &window);
        window.setCentralWidget(detail);
        window.resize(1200, 760);
        window.show();
        folder = rig.dir.filePath(QStringLiteral("lists"));
        QDir().mkpath(folder);
    }

    // Returns the full path so that a call can be passed straight to drop() or openThroughPanel().
    QString writeList(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        write(path, bytes);
        return path;
    }

    // Waits until the shown list's store has finished loading.
    SavedFileListStore *loaded()
    {
        // The pane is checked first because there is none until a list has been opened. Loading
        // and filtering are separate phases, and the rows can be read only when both are over. A
        // list that was refused also counts as finished, so a result here does not mean there is a
        // document.
        const bool done = opsfixtures::until([&] {
            return detail->pane() && !detail->pane()->store().isLoading() && !detail->pane()->store().isFiltering();
        });
        // Null means the wait ran out, so callers assert on it. The store is read from the pane
        // now showing: after another list is opened, a pointer from an earlier call still names
        // the previous list's store.
        return done ? &detail->pane()->store() : nullptr;
    }

    // A failed assertion leaves only this helper, not the test that called it. The test notices
    // through its own check of loaded() afterwards.
    void openThroughPanel(const QString &path)
    {
        // Ctrl+Shift+O belongs to the application's menu command, never to the pane as well.
        ASSERT_TRUE(detail->openAction()->shortcut().isEmpty());
        // The empty pane offers the same panel.
        auto *open = detail->findChild<QPushButton *>(QStringLiteral("filelists.placeholder.open"));
        ASSERT_TRUE(open);
        EXPECT_EQ(open->text(), QStringLiteral("Открыть…"));
        // The click has to return with the panel still open, since the next lines look for it
        // among the window's children. A panel run in its own blocking event loop would hang the
        // test here.
        open->click();
        auto *panel = window.findChild<QFileDialog *>();
        ASSERT_TRUE(panel);
        // A second request while the panel is shown opens nothing more.
        detail->openAction()->trigger();
        EXPECT_EQ(window.findChildren<QFileDialog *>().size(), 1);
        panel->selectFile(path);
        // QFileDialog makes accept() protected while QDialog has it public. The cast makes the
        // call possible, and as the method is virtual the file dialog's own version still runs.
        static_cast<QDialog *>(panel)->accept();
    }

    // Plays both halves of a drag by hand. sendEvent() returns only after the handler has run, so
    // the mime data can live on the stack, provided the handler keeps no pointer to it.
    void drop(const QString &path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(detail, &enter);
        // Qt sends a drop only to a widget that accepted the enter event. Sending events directly
        // bypasses that rule, so it is checked here.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(detail, &dropped);
    }

    // Needs an open pane, so call it only after loaded() has returned a store.
    QString status() { return detail->pane()->footer().statusLabel()->text(); }
};

// Needs a loaded document. The search covers the whole tree, not just the open folder, and is
// unambiguous because every name in listBody() occurs once.
qint64 id(const SavedFileListStore &store, const QString &name)
{
    return node(*store.document(), name);
}

} // namespace

// Opens the compressed list first and drops the plain one second, so the second list also has to
// replace the first on screen without closing it.
TEST_F(FileListBrowser, ListsOpenThroughThePanelAndByDropPlainAndBzip2)
{
    EXPECT_EQ(detail->emptyTitle(), QStringLiteral("Нет открытых списков"));
    const QString plain = writeList(QStringLiteral("alice.xml"), listXml());
    const auto packed = DCFileListWriter::bzip2(listXml());
    ASSERT_TRUE(packed.ok());
    const QString bz = writeList(QStringLiteral("bob.xml.bz2"), packed.value());

    openThroughPanel(bz);
    SavedFileListStore *store = loaded();
    ASSERT_TRUE(store);
    EXPECT_TRUE(detail->pane()->showsTable());
    EXPECT_EQ(store->fileName(), QStringLiteral("bob.xml.bz2"));
    // Six rows are the root's direct entries; files inside the folders are not rows.
    EXPECT_EQ(detail->pane()->table().model()->rowCount(), 6);

    drop(plain);
    // The dropped list has a store of its own, so the old pointer must be replaced before the file
    // name is checked.
    store = loaded();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->fileName(), QStringLiteral("alice.xml"));
    // Both lists stay open as tabs, and the one that came last is shown.
    EXPECT_EQ(tabs.fileLists().size(), 2);
    EXPECT_TRUE(detail->pane()->showsTable());

    // Something that is no list is not taken.
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(rig.dir.filePath(QStringLiteral("settings")))});
    EXPECT_FALSE(detail->openDropped(&other));
}

TEST_F(FileListBrowser, AHostileListShowsTheErrorState)
{
    drop(writeList(QStringLiteral("evil.xml"), hostileXml()));
    SavedFileListStore *store = loaded();
    // This only proves that reading ended. The refusal shows in the missing document, the error
    // title and a non-empty error text.
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->document());
    EXPECT_FALSE(detail->pane()->showsTable());
    EXPECT_EQ(detail->pane()->stateTitle(), QStringLiteral("Список не открыт"));
    ASSERT_TRUE(store->error());
    EXPECT_FALSE(store->error()->isEmpty());
}

TEST_F(FileListBrowser, CrumbsCountsAndIncompleteSizes)
{
    drop(writeList(QStringLiteral("alice.xml"), listXml()));
    SavedFileListStore *store = loaded();
    ASSERT_TRUE(store && store->document());
    // At the root: one crumb with the file name, six objects, the whole list's size and files.
    ASSERT_EQ(detail->pane()->footer().crumbs().size(), 1);
    EXPECT_EQ(detail->pane()->footer().crumbs()[0]->text(), QStringLiteral("alice.xml"));
    EXPECT_TRUE(status().startsWith(QStringLiteral("6 объектов, "))) << status().toStdString();
    // The incomplete "Films" makes the whole list's size a lower bound.
    EXPECT_TRUE(status().contains(QStringLiteral(", ≥ "))) << status().toStdString();
    // 17 counts files at every depth, while the "6" at the start counts only the root's entries.
    EXPECT_TRUE(status().endsWith(QStringLiteral(" в 17 файлах"))) << status().toStdString();

    // One folder for each Russian plural form: 1 takes "объект", 3 takes "объекта" and 11 takes
    // "объектов". Eleven is the telling case, because a rule that looked only at the last digit
    // would treat it like 1.
    struct Case {
        const char *folder;
        const char *counted;
    };
    for (const Case &c : {Case{"one", "1 объект, "}, Case{"Docs", "3 объекта, "}, Case{"Music", "11 объектов, "}}) {
        store->navigate(id(*store, QString::fromUtf8(c.folder)), std::nullopt, true);
        ASSERT_TRUE(loaded());
        // With anything selected the footer describes the selection instead of the folder, so the
        // selection is cleared before the folder's count is read.
        store->select({});
        EXPECT_TRUE(status().startsWith(QString::fromUtf8(c.counted))) << status().toStdString();
    }
    // The loop ended in "Music", so these are its 11 rows. Reordering the cases above would break
    // the "2 из 11" below.
    const QList<qint64> rows = store->visibleIDs();
    store->select({rows[0], rows[1]});
    EXPECT_TRUE(status().startsWith(QStringLiteral("Выбрано 2 из 11, "))) << status().toStdString();

    // Three levels deep: four crumbs; the second goes back to "Docs" and records where we were.
    store->navigate(id(*store, QStringLiteral("Deeper")), std::nullopt, true);
    ASSERT_TRUE(loaded());
    // The crumbs run from the file name through "Docs" and "Deep" to "Deeper", so index 1 is
    // "Docs". The buttons are not touched again after the click, which moves to another folder and
    // changes the crumbs.
    const auto crumbs = detail->pane()->footer().crumbs();
    ASSERT_EQ(crumbs.size(), 4);
    EXPECT_EQ(crumbs[3]->text(), QStringLiteral("Deeper"));
    crumbs[1]->click();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(store->directoryID(), id(*store, QStringLiteral("Docs")));
    // A crumb counts as a new step, not as Back: the folder just left goes on the backward history
    // and nothing is left to go forward to.
    EXPECT_EQ(store->backward().back(), id(*store, QStringLiteral("Deeper")));
    EXPECT_TRUE(store->onward().isEmpty());

    // The incomplete folder: "≥ " before its size with the tool tip, and its own placeholder inside.
    store->navigate(0, std::nullopt, true);
    ASSERT_TRUE(loaded());
    SavedFileListModel &model = detail->pane()->table().fileModel();
    // The column is looked up by its key, so the check holds wherever the size column stands.
    const QModelIndex films = model.indexOf(id(*store, QStringLiteral("Films"))).siblingAtColumn(model.column(QStringLiteral("size")));
    EXPECT_TRUE(model.data(films, Qt::DisplayRole).toString().startsWith(QStringLiteral("≥ ")));
    EXPECT_FALSE(model.data(films, Qt::ToolTipRole).toString().isEmpty());
    // "Music" is the counterexample: a complete folder shows its size without the sign, although
    // the root above it carries one because of "Films".
    const QModelIndex music = model.indexOf(id(*store, QStringLiteral("Music"))).siblingAtColumn(model.column(QStringLiteral("size")));
    EXPECT_FALSE(model.data(music, Qt::DisplayRole).toString().startsWith(QStringLiteral("≥ ")));
    store->navigate(id(*store, QStringLiteral("Films")), std::nullopt, true);
    ASSERT_TRUE(loaded());
    // "Films" is empty because its contents were not listed, and the placeholder has to say that
    // rather than call the folder empty.
    EXPECT_EQ(detail->pane()->placeholderTitle(), QStringLiteral("Содержимое папки не получено"));
    // With nothing selected the inspector describes the open folder, here "Films".
    store->select({});
    const auto rowsOf = SavedFileListTexts::inspector(*store);
    ASSERT_FALSE(rowsOf.isEmpty());
    EXPECT_EQ(rowsOf[0].header, QStringLiteral("Папка"));
    // The rows are addressed by position and the size is the third one. A new row above it would
    // make this check read something else.
    EXPECT_TRUE(rowsOf[0].rows[2].value.startsWith(QStringLiteral("≥ ")));
}

namespace {
// The mark rules are static functions, so these tests need the language but no window, rig or
// store.
struct FileListMarks : kxtest::InterfaceLanguageTest {
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
    }
};
} // namespace

TEST_F(FileListMarks, PrecedenceOfTheMarks)
{
    // Three independent facts about a file: whether it is shared here, where it is queued, and
    // whether it was downloaded before. An empty text means the file gets no mark.
    struct Case {
        bool shared;
        QStringList places;
        bool before;
        std::optional<QString> text;
    };
    const QString local = QStringLiteral("/home/me/share/a.mp3");
    const QStringList two{QStringLiteral("/"), QStringLiteral("Music")};
    // Sharing beats everything, so the first row has all three facts and still reads only "В
    // раздаче". Without it the other two can stand together, the earlier download first. With none
    // of them there is no mark at all, not a mark with empty text.
    const Case cases[] = {
        {true, two, true, QStringLiteral("В раздаче")},
        {true, {}, false, QStringLiteral("В раздаче")},
        {false, two, false, QStringLiteral("В очереди")},
        {false, two, true, QStringLiteral("Скачан ранее · В очереди")},
        {false, {}, true, QStringLiteral("Скачан ранее")},
        {false, {}, false, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto mark = SavedFileListOwnership::mark(c.shared ? std::optional(local) : std::nullopt, c.places, c.before);
        // Stops the test on a mismatch, because the lines below read both optionals and reading an
        // empty one is undefined.
        ASSERT_EQ(mark.has_value(), c.text.has_value());
        if (!mark)
            continue;
        EXPECT_EQ(mark->text, *c.text);
        if (c.shared) {
            EXPECT_EQ(mark->help, QStringLiteral("Уже есть у вас: ") + local);
        } else if (!c.places.isEmpty()) {
            // The help text lists the queue places one per line, in the order given.
            EXPECT_TRUE(mark->help.startsWith(QStringLiteral("Уже в очереди: /\nMusic"))) << mark->help.toStdString();
        }
        // Compared in both directions: the earlier download must be mentioned when it counts and
        // must be absent for a shared file, even one that was downloaded before.
        EXPECT_EQ(mark->help.contains(QStringLiteral("ранее успешно скачан")), c.before && !c.shared);
    }
}

// Starts from the one case that gives a result and then changes one condition at a time, so each
// failing expectation points to a single rule.
TEST_F(FileListMarks, FakeShareTestNeedsAWholeCleanEmptyListAndAClaim)
{
    const DCFileList empty = list(QByteArray());
    // The result is the claimed size itself, not just yes or no.
    EXPECT_EQ(SavedFileListOwnership::claimedButEmpty(empty, 5000), 5000);
    EXPECT_FALSE(SavedFileListOwnership::claimedButEmpty(empty, 0));
    // No claim at all is treated like a claim of zero: there is nothing for the empty list to
    // contradict.
    EXPECT_FALSE(SavedFileListOwnership::claimedButEmpty(empty, std::nullopt));
    // A list whose base is a subfolder says nothing about the rest of the share, so its emptiness
    // proves nothing.
    EXPECT_FALSE(SavedFileListOwnership::claimedButEmpty(list(QByteArray(), "/part/"), 5000));
    EXPECT_FALSE(SavedFileListOwnership::claimedButEmpty(list(file(QStringLiteral("a"), 1, 1)), 5000));
    DCFileList skipped = empty;
    // One skipped entry is enough: the list may have had content that did not make it into the
    // result.
    skipped.skipped = 1;
    EXPECT_FALSE(SavedFileListOwnership::claimedButEmpty(skipped, 5000));
}

// Two files and a folder picked in another user's list, "Скачать в" → "Другая папка…": one
// chooser for the selection, the files queued into the folder under their cleaned names, the
// folder (with its own name) through the front end's confirmation.
TEST_F(FileListBrowser, DownloadingTwoFilesAndAFolderIntoAPickedFolder)
{
    SavedFileListStore store;
    // Giving the store a source is what makes its files downloadable; every queue entry below must
    // name this user.
    const RemoteFileListSource peer = source(QStringLiteral("alice"));
    const DCFileList l = list(listBody());
    store.open(l, QStringLiteral("alice"), peer);
    ASSERT_TRUE(opsfixtures::until([&] { return store.document() && !store.isFiltering(); }));
    SavedFileListPane::Services services;
    services.downloads = rig.store.get();
    // Declared after the store, so it is destroyed before the store it shows.
    SavedFileListPane pane(store, *rig.defaults, {}, services, false);
    pane.resize(900, 500);
    pane.show();

    const qint64 a = id(store, QStringLiteral("readme.txt"));
    const qint64 b = id(store, QStringLiteral("video.mkv"));
    const qint64 docs = id(store, QStringLiteral("Docs"));
    store.select({a, b, docs});
    const QString target = rig.downloads() + QStringLiteral("/picked");
    QDir().mkpath(target);
    // The rig's panels answer from these scripted lists, so the answers must be there before the
    // menu item is triggered. The alert answer is for the confirmation that the folder raises.
    rig.panels->folderAnswers.push_back(target);
    rig.panels->alertAnswers.push_back({0, std::nullopt});

    QMenu menu;
    // Filling a menu directly gives the items of the context menu without popping it up, which
    // would wait for a click.
    pane.table().fillMenu(menu);
    QAction *to = nullptr;
    for (QAction *item : menu.actions())
        if (item->text() == QStringLiteral("Скачать в"))
            to = item;
    ASSERT_TRUE(to && to->menu() && to->isEnabled());
    const QList<QAction *> places = to->menu()->actions();
    ASSERT_FALSE(places.isEmpty());
    // The chooser is taken as the last item because other places may be listed before it.
    EXPECT_EQ(places.back()->text(), QStringLiteral("Другая папка…"));
    places.back()->trigger();
    ASSERT_TRUE(rig.folderDone());

    // Three selected items, yet one folder question and one confirmation: the two files are queued
    // without any.
    ASSERT_EQ(rig.panels->folders.size(), 1u);
    EXPECT_EQ(rig.panels->folders[0].title, QStringLiteral("Куда сохранить выбранное"));
    ASSERT_EQ(rig.panels->alerts.size(), 1u);
    QSet<QString> targets;
    for (const DownloadQueueEntry &e : rig.entries()) {
        targets.insert(e.target);
        ASSERT_EQ(e.sources.size(), 1u);
        EXPECT_EQ(e.sources.front().nickname, QStringLiteral("alice"));
    }
    // The files go straight into the picked folder. "Docs" keeps its own name and its inner
    // folders, which gives 2 + 3 = 5 targets. A set is used because the order of the queue entries
    // does not matter here.
    const QSet<QString> expected{target + QStringLiteral("/readme.txt"), target + QStringLiteral("/video.mkv"),
                                 target + QStringLiteral("/Docs/a.txt"), target + QStringLiteral("/Docs/b.pdf"),
                                 target + QStringLiteral("/Docs/Deep/Deeper/c.txt")};
    EXPECT_EQ(targets, expected);
    // A folder picked once is remembered and can be offered again as a recent place.
    EXPECT_TRUE(rig.store->recentPlaces().contains(target));

    // The queued file now carries its mark (the redraw comes within a second).
    SavedFileListModel &model = pane.table().fileModel();
    store.navigate(0, std::nullopt, false);
    ASSERT_TRUE(opsfixtures::until([&] { return !store.isFiltering(); }));
    const QModelIndex mine = model.indexOf(a).siblingAtColumn(model.column(QStringLiteral("mine")));
    EXPECT_EQ(model.data(mine, Qt::DisplayRole).toString(), QStringLiteral("В очереди"));
}

// A file downloaded before, downloaded again to a new name chosen in the save dialog: with the
// default "skip files downloaded before" nothing is queued, and the list's footer says why.
TEST_F(FileListBrowser, AFileDownloadedBeforeAndAskedForAgainSaysWhyNothingWasQueued)
{
    auto index = CompletedDownloadIndex::open(rig.dir.filePath(QStringLiteral("history")));
    ASSERT_TRUE(index.ok());
    rig.queue->attachHistory(*index);
    ASSERT_TRUE((*index)->record(tth(5), 100).ok()); // readme.txt, as a finished download records it
    SavedFileListStore store;
    store.open(list(listBody()), QStringLiteral("alice"), source(QStringLiteral("alice")));
    ASSERT_TRUE(opsfixtures::until([&] { return store.document() && !store.isFiltering(); }));
    SavedFileListPane::Services services;
    services.downloads = rig.store.get();
    SavedFileListPane pane(store, *rig.defaults, {}, services, false);
    pane.resize(900, 500);
    pane.show();
    // The history record holds only a hash and a size, no name. A new file name therefore does not
    // make this a new download.
    const QString renamed = rig.downloads() + QStringLiteral("/readme again.txt");
    rig.panels->saveAnswers.push_back(renamed);
    rig.panels->folderAnswers.push_back(rig.downloads());
    // The call gets the list's store but not the pane, so the message can reach the footer only
    // through what the pane observes.
    SavedFileListPane::download({id(store, QStringLiteral("readme.txt"))}, store, *rig.store, DownloadPlace::ask(), std::nullopt);
    const QString said = QStringLiteral("Пропущено: этот файл уже был скачан.");
    EXPECT_TRUE(opsfixtures::until([&] { return pane.footer().statusLabel()->text() == said; }, 5'000))
        << pane.footer().statusLabel()->text().toStdString();
    // Checked after the message has appeared. Checked right after the request, an empty queue
    // might only mean that the work had not been done yet.
    EXPECT_TRUE(rig.entries().empty());
    EXPECT_FALSE(QFileInfo::exists(renamed));
}

TEST_F(FileListBrowser, ScreenshotsInBothLanguages)
{
    drop(writeList(QStringLiteral("alice.xml"), listXml()));
    SavedFileListStore *store = loaded();
    ASSERT_TRUE(store && store->document());
    store->navigate(id(*store, QStringLiteral("Docs")), std::nullopt, true);
    ASSERT_TRUE(loaded());
    store->setShowsInspector(true);
    store->select({id(*store, QStringLiteral("b.pdf"))});
    const QString shots = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(shots);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        // The language changes while the window is open, so this also covers rebuilding a section
        // that has a folder, a selection and the inspector showing.
        use(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        // Waits for the rebuilt pane. The old store pointer is still used afterwards, so the store
        // has to survive the rebuild.
        ASSERT_TRUE(loaded());
        // Lets pending layout and paint events run, so the picture does not catch a half-built
        // pane.
        QApplication::processEvents();
        // The section is made anew in the other language; the selection stays the store's.
        EXPECT_EQ(store->selectedIDs(), QSet<qint64>{id(*store, QStringLiteral("b.pdf"))});
        EXPECT_TRUE(window.grab().save(shots + QStringLiteral("filelist-browser-") + suffix + QStringLiteral(".png")));
    }
    store->navigate(id(*store, QStringLiteral("Films")), std::nullopt, true);
    ASSERT_TRUE(loaded());
    use(AppLanguage::english);
    EXPECT_TRUE(window.grab().save(shots + QStringLiteral("filelist-incomplete-en.png")));
    // The state views: nothing open.
    SavedFileListStore none;
    SavedFileListPane empty(none, *rig.defaults, {}, {}, false);
    empty.resize(900, 500);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        none.cancelReading();
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        EXPECT_TRUE(empty.grab().save(shots + QStringLiteral("filelist-empty-") + suffix + QStringLiteral(".png")));
    }
}

// The state view while no list is shown: nothing open, receiving with progress, a waiting
// reason winning over progress, and a cancelled fetch with and without a retry.
TEST_F(FileListBrowser, StateViewsWhileNoListIsShown)
{
    SavedFileListStore store;
    SavedFileListPane pane(store, *rig.defaults, {}, {}, false);
    EXPECT_EQ(pane.stateTitle(), QStringLiteral("Откройте список файлов"));
    EXPECT_EQ(SavedFileListTexts::absent(store, false).description,
              QStringLiteral("Выберите сохранённый список XML или XML.BZ2 (Ctrl+Shift+O)."));

    // A one-place mailbox: the test puts a progress state in, and the load below reports it and
    // empties the slot.
    std::optional<FileListProgress::State> send;
    // Stands in for a fetch that never finishes by itself. It uses the mailbox by reference, so it
    // must have ended before the test returns; the cancel and the wait at the end see to that.
    auto endless = [&](std::stop_token stop, FileListProgress::Report report) -> QCoro::Task<SavedFileListStore::ListResult> {
        while (!stop.stop_requested()) {
            if (send) {
                report(*send);
                send.reset();
            }
            // Gives control back to the event loop between checks. Without this pause the loop
            // would never let the test go on.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return SavedFileListStore::ListResult::failure(FileListFailure::cancelled());
    };
    const RemoteFileListSource peer = source(QStringLiteral("alice"));
    store.beginLoad(QStringLiteral("alice"), peer, endless);
    // Nothing has been reported yet, so the view says that it waits for the user and offers to
    // cancel.
    auto state = SavedFileListTexts::absent(store, true);
    EXPECT_EQ(state.title, QStringLiteral("Получаем список alice"));
    EXPECT_EQ(state.description, QStringLiteral("Ждём ответа пользователя."));
    EXPECT_EQ(state.action, SavedFileListTexts::State::Action::cancel);

    struct Case {
        FileListProgress::State progress;
        std::optional<std::pair<qint64, qint64>> bar;
        bool parsing;
    };
    // 500 of 2000 gives a plain bar. 3000 of 2000 is capped to a full bar, and as everything has
    // arrived the text changes to parsing. A total of zero or an unknown total gives no bar, so
    // the view keeps its waiting text.
    for (const Case &c : {Case{{500, 2000}, std::pair<qint64, qint64>{500, 2000}, false},
                          Case{{3000, 2000}, std::pair<qint64, qint64>{2000, 2000}, true},
                          Case{{10, 0}, std::nullopt, false}, Case{{10, std::nullopt}, std::nullopt, false}}) {
        send = c.progress;
        // Both conditions are needed: an empty slot shows that the load took the state, and the
        // comparison shows that the store has it.
        ASSERT_TRUE(opsfixtures::until([&] { return !send && store.loadingProgress() == c.progress; }));
        state = SavedFileListTexts::absent(store, true);
        EXPECT_EQ(state.progress, c.bar);
        if (!c.bar)
            EXPECT_EQ(state.description, QStringLiteral("Ждём ответа пользователя."));
        else if (c.parsing)
            EXPECT_EQ(state.description, QStringLiteral("Разбираем список…"));
        else
            EXPECT_TRUE(state.description->startsWith(QStringLiteral("Получено ")));
    }

    store.cancelReading();
    // Cancelling only asks the load to stop; it ends at its next check of the stop token.
    ASSERT_TRUE(opsfixtures::until([&] { return !store.isLoading(); }));
    EXPECT_EQ(pane.stateTitle(), QStringLiteral("Получение отменено"));
    EXPECT_EQ(SavedFileListTexts::absent(store, false).action, SavedFileListTexts::State::Action::none);
    // The flag decides whether a retry is offered: the same cancelled store gives no action
    // without it.
    EXPECT_EQ(SavedFileListTexts::absent(store, true).action, SavedFileListTexts::State::Action::retry);
    EXPECT_FALSE(SavedFileListTexts::absent(store, true).description);
}

// The table's menu follows the selection and the download functions; dragging out carries the
// magnet links of the dragged files, and nothing for a folder.
TEST_F(FileListBrowser, MenuItemsAndDraggingOut)
{
    SavedFileListStore store;
    store.open(list(listBody()), QStringLiteral("alice"), source(QStringLiteral("alice")));
    ASSERT_TRUE(opsfixtures::until([&] { return store.document() && !store.isFiltering(); }));
    SavedFileListPane::Services services;
    services.downloads = rig.store.get();
    SavedFileListPane pane(store, *rig.defaults, {}, services, false);
    SavedFileListTable &table = pane.table();
    // Builds a new menu for each call and returns plain strings, because the actions die with the
    // menu. Disabled items get " (off)", so one comparison covers both text and state.
    auto titles = [&] {
        QMenu menu;
        table.fillMenu(menu);
        QStringList out;
        for (QAction *a : menu.actions())
            if (!a->isSeparator())
                out << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return out;
    };
    const qint64 readme = id(store, QStringLiteral("readme.txt"));
    const qint64 video = id(store, QStringLiteral("video.mkv"));
    const qint64 docs = id(store, QStringLiteral("Docs"));
    store.select({});
    // With nothing selected the items stay in place but are disabled.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Скачать (off)"), QStringLiteral("Скачать в (off)"),
                                     QStringLiteral("Скачать с приоритетом (off)"), QStringLiteral("Добавить на паузе (off)"),
                                     QStringLiteral("Копировать путь (off)"), QStringLiteral("Копировать magnet-ссылку (off)")}));
    store.select({readme, video});
    // Skips the four download items; only the two copy items change to the plural.
    EXPECT_EQ(titles().mid(4), (QStringList{QStringLiteral("Копировать пути"), QStringLiteral("Копировать magnet-ссылки")}));
    store.select({docs});
    // A folder can be downloaded and its path copied, but it has no magnet link, so only the last
    // item is off.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Скачать"), QStringLiteral("Скачать в"), QStringLiteral("Скачать с приоритетом"),
                                     QStringLiteral("Добавить на паузе"), QStringLiteral("Копировать путь"),
                                     QStringLiteral("Копировать magnet-ссылку (off)")}));
    SavedFileListModel &model = table.fileModel();
    EXPECT_FALSE(model.mimeData({model.indexOf(docs)}));
    store.select({readme});
    // The caller owns the mime data that a model returns, hence the unique pointer.
    std::unique_ptr<QMimeData> dragged(model.mimeData({model.indexOf(readme)}));
    ASSERT_TRUE(dragged);
    EXPECT_TRUE(dragged->text().startsWith(QStringLiteral("magnet:?xt=urn:tree:tiger:") + tth(5))) << dragged->text().toStdString();

    // A list opened from a file downloads nothing: only the copy items, no dragging out.
    SavedFileListStore local;
    // Without a source there is nobody to download from. The download items are then left out of
    // the menu, not just disabled.
    local.open(list(listBody()), QStringLiteral("alice.xml"), std::nullopt);
    ASSERT_TRUE(opsfixtures::until([&] { return local.document() && !local.isFiltering(); }));
    SavedFileListPane localPane(local, *rig.defaults, {}, services, false);
    local.select({id(local, QStringLiteral("readme.txt"))});
    QMenu menu;
    localPane.table().fillMenu(menu);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_FALSE(localPane.table().fileModel().mimeData({}));
    // The download store is passed in, so the refusal comes from the list having no source. The
    // empty queue below confirms it.
    EXPECT_FALSE(SavedFileListPane::open(local.selectedIDs(), local, rig.store.get(), nullptr));
    EXPECT_TRUE(rig.entries().empty());
}
