// The downloads section over a real queue store: the removal sheet, the ranges bar, the footer's
// free space, the people section, and screenshots in both languages.
#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/scheduler/SchedulerFixtures.h"
#include "BrindleApp/ui/queue/DownloadQueueInspector.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/DownloadRangesBar.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "BrindleApp/ui/queue/QueuePeopleSectionView.h"
#include "BrindleApp/ui/queue/QueueRemoval.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"
#include "BrindleApp/ui/queue/model/QueuePageCache.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"
#include "BrindleApp/foundation/LocaleText.h"
#include "support/InterfaceLanguageTest.h"
#include "tests/BrindleApp/ui/app/MenuTitles.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QHeaderView>
#include <QMenu>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace opsfixtures;

namespace {
// Each test picks the interface language with use() before it compares texts, because the expected
// strings are written out in one language.
class QueueWindow : public kxtest::InterfaceLanguageTest {};

// `count` files, each from bob when `bobs` says so, else from alice.
std::vector<std::pair<QString, SingleDownloadJob>> peopleJobs(const QString &folder, qint64 count,
                                                              const std::function<bool(qsizetype)> &bobs)
{
    // The nickname that folderJobs gave each job is overwritten; the predicate receives the job's
    // index, so a test can work out how many files each person has.
    auto jobs = folderJobs(folder, count);
    for (qsizetype i = 0; i < qsizetype(jobs.size()); ++i)
        jobs[size_t(i)].second.selection.source.nickname = bobs(i) ? QStringLiteral("bob") : QStringLiteral("alice");
    return jobs;
}

// A store whose downloads folder exists and is its download root.
std::unique_ptr<DownloadQueueStore> rootedStore(const Rig &rig)
{
    // The folder is created on disk before it becomes the root, because the free space of a folder
    // that does not exist cannot be read and the footer would have nothing to show.
    auto store = rig.make();
    QDir().mkpath(rig.downloads());
    store->setDownloadRoot(rig.downloads());
    return store;
}

// The queue view standing on its own (title and filter field shown), filling a main window of
// this size that is then shown.
DownloadQueueView *showQueue(QMainWindow &window, DownloadQueueStore &store, UserDefaults &defaults, QSize size)
{
    // The window owns the view, so the returned pointer is good only as long as the window is.
    // Callers declare the store before the window, so the view is destroyed while the store it
    // refers to still exists.
    auto *view = new DownloadQueueView(store, defaults, false, &window);
    window.setCentralWidget(view);
    window.resize(size);
    window.show();
    return view;
}

// Creates the target folder as well, since saving an image does not create missing folders and
// would just return false.
QString shotPath(const QString &name)
{
    const QString path = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}
}

TEST_F(QueueWindow, RemovalQuestionCountsAndAsksOncePerWindow)
{
    // One file gets a sentence without a number, anything above gets the count after a colon. That
    // form needs no Russian plural endings, and the thousands separator is a comma in both
    // languages.
    const struct {
        qint64 count;
        const char *russian;
        const char *english;
    } cases[] = {
        {1, "Удалить файл из очереди?", "Remove the file from the queue?"},
        {2, "Удалить из очереди файлов: 2?", "Remove files from the queue: 2?"},
        {12345, "Удалить из очереди файлов: 12,345?", "Remove files from the queue: 12,345?"},
    };
    // Switching the language between two calls shows that the title is put together at each call,
    // not kept from the first.
    for (const auto &c : cases) {
        use(AppLanguage::russian);
        EXPECT_EQ(QueueRemoval::title(c.count), u8(c.russian));
        use(AppLanguage::english);
        EXPECT_EQ(QueueRemoval::title(c.count), u8(c.english));
    }
    // The loop ends in English, and the sheet grabbed below is the Russian one.
    use(AppLanguage::russian);

    QWidget window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int removed = 0;
    // With nothing to remove there is no question to ask: the result is null and the callback does
    // not run.
    EXPECT_EQ(QueueRemoval::confirm(0, &window, [&] { ++removed; }), nullptr);
    // The call returns while the sheet is still open, so the answer comes later through the
    // callback. All the callbacks here share one counter, which lets the last check prove that no
    // cancelled sheet ever ran its own.
    QDialog *sheet = QueueRemoval::confirm(12345, &window, [&] { ++removed; });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("queue.removeConfirmation"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QueueRemoval::confirm(3, &window, [&] { ++removed; }), nullptr) << "one sheet at a time";
    // Gives the event loop time to show and lay out the sheet before it is grabbed.
    QTest::qWait(20);
    EXPECT_TRUE(sheet->grab().save(shotPath(QStringLiteral("queue-remove-ru"))));
    // Return does not confirm; Escape cancels.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(removed, 0);
    // After Escape the loop has to run a little, so that the closed sheet lets go of the window;
    // until then another confirm() could still return null.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(removed, 0);

    use(AppLanguage::english);
    sheet = QueueRemoval::confirm(12345, &window, [&] { ++removed; });
    ASSERT_NE(sheet, nullptr) << "the window is free again";
    QTest::qWait(20);
    EXPECT_TRUE(sheet->grab().save(shotPath(QStringLiteral("queue-remove-en"))));
    // Buttons are found by object name, which does not change with the language as their captions
    // do.
    sheet->findChild<QPushButton *>(QStringLiteral("queue.remove.cancel"))->click();
    EXPECT_EQ(removed, 0);
    use(AppLanguage::russian);

    sheet = QueueRemoval::confirm(2, &window, [&] { ++removed; });
    ASSERT_NE(sheet, nullptr);
    // The callback runs within the click itself, so the counter is read without waiting. It stands
    // at exactly 1 although four earlier calls were handed a callback too.
    sheet->findChild<QPushButton *>(QStringLiteral("queue.remove.confirm"))->click();
    EXPECT_EQ(removed, 1);
}

TEST_F(QueueWindow, RangesBarDrawsDoneRangesAtLeastOnePixelWide)
{
    // The three colours are easy to tell apart in a pixel: a white background, a black track and a
    // red accent.
    const QColor track(Qt::black), accent(Qt::red);
    QImage image(200, 6, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before pixels
        // are read or the image is filled again.
        QPainter painter(&image);
        // At 1,000,000 bytes over 200 pixels one pixel stands for 5,000 bytes. The first range is
        // 500 bytes, 0.1 pixel; the second is one byte starting at pixel 500,000 / 5,000 = 100.
        const ByteRanges ranges({{0, 500}, {500'000, 500'001}});
        DownloadRangesBar::draw(painter, QRectF(0, 0, 200, 6), ranges, 1'000'000, track, accent);
    }
    // Half a thousandth (a tenth of a pixel) and one byte in the middle each show one pixel.
    const auto isAccent = [&](int x) { return QColor(image.pixel(x, 3)).red() > 200 && QColor(image.pixel(x, 3)).green() < 80; };
    // Pixels are read from row 3, in the middle of the bar's height. Much red and little green
    // means accent: white fails on its green, the track on either.
    EXPECT_TRUE(isAccent(0));
    EXPECT_TRUE(isAccent(100));
    // The byte at pixel 100 is widened to one pixel and no further, so pixel 101 is track again.
    EXPECT_FALSE(isAccent(101));
    EXPECT_FALSE(isAccent(150));

    // Wipes the first drawing, since the bar is painted over whatever the image holds.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // 50 of 100 bytes fill 100 of the 200 pixels, so x = 20 and x = 95 are accent and x = 110
        // is track.
        DownloadRangesBar::draw(painter, QRectF(0, 0, 200, 6), ByteRanges({{0, 50}}), 100, track, accent);
    }
    EXPECT_TRUE(isAccent(20));
    EXPECT_TRUE(isAccent(95));
    EXPECT_FALSE(isAccent(110));
    // The track is the dimmed colour over the background.
    EXPECT_LT(QColor(image.pixel(150, 3)).red(), 255);
    // Red between 100 and 255 means the black is laid on partly transparent: solid black would
    // give 0, no track at all 255.
    EXPECT_GT(QColor(image.pixel(150, 3)).red(), 100);

    use(AppLanguage::english);
    // The ranges add up to 50 + 140 = 190 bytes of a 100-byte file, and the text stops at 100 %.
    // The number of parts is not affected by that limit.
    EXPECT_EQ(QueueWindowTexts::rangesHelp(ByteRanges({{0, 50}, {60, 200}}), 100), QStringLiteral("Done: 100 %, parts: 2"));
    // A size of 0 gives 0 % instead of a division by zero.
    EXPECT_EQ(QueueWindowTexts::rangesHelp(ByteRanges({{0, 50}}), 0), QStringLiteral("Done: 0 %, parts: 1"));
    use(AppLanguage::russian);
    // Russian has three forms: 2 takes the "few" form, 5 the "many" form, and 21 the singular,
    // because it ends in 1 and is not 11. A rule that looked only for the number 1 would get 21
    // wrong.
    EXPECT_EQ(QueueWindowTexts::hubCount(2), u8("2 хаба"));
    EXPECT_EQ(QueueWindowTexts::hubCount(5), u8("5 хабов"));
    EXPECT_EQ(QueueWindowTexts::hubCount(21), u8("21 хаб"));
}

TEST_F(QueueWindow, SectionShowsTheQueueTheFreeSpaceAndScreenshots)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rootedStore(rig);
    // 1,200 and 40 files in two folders give the 1,240 that the search and the footer are checked
    // against further down.
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Films"), 1200)), std::nullopt);
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Music"), 40, 5000)), std::nullopt);
    settle(*store);

    QMainWindow window;
    auto *view = showQueue(window, *store, *rig.defaults, QSize(1200, 760));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // With nothing narrowing it the list opens on the top folders.
    ASSERT_TRUE(until([&] { return store->folderTreeVersion() >= 1 && view->outlineModel()->tree().nodes.size() > 2; }));
    // The snapshot may still be missing, so it is tested before it is read. The table puts folder
    // rows ahead of the files, so its row count is the folder rows plus the count in the snapshot.
    ASSERT_TRUE(until([&] {
        return view->tableModel()->folderCount() >= 1 && store->listSnapshot() && !store->listUpdating()
               && view->tableModel()->rowCount() == view->tableModel()->folderCount() + store->listSnapshot()->count;
    }));
    EXPECT_EQ(view->tableModel()->folderCount(), 1) << "the downloads folder's top";
    // A search lists every file it finds, paged from the store.
    view->setFilterText(QStringLiteral("file-"));
    // The row count is known as soon as the snapshot is, while rows arrive page by page, so the
    // wait is also for the first page to be in the cache.
    ASSERT_TRUE(until([&] { return view->tableModel()->rowCount() == 1240 && view->pageCache()->cached(0); }));
    EXPECT_EQ(view->tableModel()->folderCount(), 0);

    // The footer: the whole queue, and the free space of the downloads folder's volume.
    auto *count = view->footer()->findChild<QLabel *>(QStringLiteral("downloads.footer.count"));
    auto *free = view->footer()->findChild<QLabel *>(QStringLiteral("downloads.footer.free"));
    EXPECT_EQ(count->text(), u8("Всего в очереди: 1,240")) << "a search counts what it finds";
    ASSERT_TRUE(until([&] { return free->isVisible(); }));
    // The test asks only that a value exists and compares the label's opening words, because the
    // number of free bytes can change between two readings.
    const auto space = QueueWindowTexts::freeSpace(rig.downloads());
    ASSERT_TRUE(space);
    EXPECT_TRUE(free->text().startsWith(u8("Свободно: "))) << free->text().toStdString();
    EXPECT_EQ(free->toolTip(), u8("Свободно на диске папки загрузок ") + rig.downloads());
    // A folder that does not exist has no answer, which differs from a full disk with 0 bytes
    // free.
    EXPECT_EQ(QueueWindowTexts::freeSpace(rig.downloads() + QStringLiteral("/no/such/folder")), std::nullopt);

    // Selecting rows selects their files; the toolbar acts on them.
    view->table()->selectRow(0);
    // Select without Clear adds row 3 to row 0, leaving two rows that do not touch, so a selection
    // kept as a single span would fail.
    view->table()->selectionModel()->select(view->table()->model()->index(3, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Rows become job ids only after the store has looked them up; read before that, actionIDs()
    // could still describe the former selection.
    ASSERT_TRUE(until([&] { return !view->resolvingSelection(); }));
    // The store holds the selection, as list positions and as jobs.
    EXPECT_EQ(store->listSelection(), (QList<qint64>{0, 3}));
    const QSet<QUuid> chosen = view->actionIDs();
    EXPECT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen, store->continuousJobs());
    // A new listing of the same search keeps the chosen files chosen, where they now are.
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Films"), 1, 9000)), std::nullopt);
    // The 1,241st file may move the others, so the check waits for the new listing to be complete,
    // not just for the new row count.
    ASSERT_TRUE(until([&] { return view->tableModel()->rowCount() == 1241 && !store->listUpdating(); }));
    // Ids are compared, not positions: an id stays with its file when rows shift, a position does
    // not.
    EXPECT_EQ(store->continuousJobs(), chosen);
    EXPECT_EQ(view->table()->selectionModel()->selectedRows().size(), 2);
    auto *selected = view->footer()->findChild<QLabel *>(QStringLiteral("downloads.footer.selected"));
    EXPECT_TRUE(selected->isVisible());

    // Copying names puts one line per file in queue order.
    ASSERT_TRUE(DownloadQueueView::copy(*store, chosen, &DownloadQueueView::fileName));
    // The number of pieces equals the number of files only if no line break follows the last name;
    // one there would add an empty piece.
    EXPECT_EQ(QApplication::clipboard()->text().split(QLatin1Char('\n')).size(), chosen.size());

    // One file chosen, with the inspector open beside the table.
    view->table()->selectRow(5);
    // The inspector pane carries this same object name, so the type given to findChild is what
    // picks out the action.
    view->findChild<QAction *>(QStringLiteral("downloads.inspector"))->trigger();
    view->outline()->expandToDepth(1);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        // Has the view read its texts again in the new language before the window is grabbed.
        view->refresh();
        QTest::qWait(100);
        EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("queue-downloads-") + tag)));
    }
}

TEST_F(QueueWindow, PeopleSectionFiltersAndSummarises)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    // Every third index from 0 to 27 belongs to bob, which makes 10 files for him and leaves 20
    // for alice.
    addAll(*store, DownloadQueueStore::prepare(peopleJobs(rig.downloads(), 30, [](qsizetype i) { return i % 3 == 0; })),
                  std::nullopt);
    settle(*store);

    QMainWindow window;
    auto *people = new QueuePeopleSectionView(*store, *rig.defaults, &window);
    window.setCentralWidget(people);
    window.resize(1200, 760);
    // Before the section is shown nobody has been counted, and the status says so instead of
    // claiming zero people.
    EXPECT_EQ(people->statusText(), u8("Считаем…"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The summary is worked out in the background; its measured value stays empty until the first
    // count is complete.
    ASSERT_TRUE(until([&] { return store->peopleSummary().measured.has_value(); }));
    ASSERT_EQ(people->rows().size(), 2);
    EXPECT_EQ(people->rows()[0].nickname, QStringLiteral("alice"));
    EXPECT_EQ(people->rows()[0].files, 20);
    // Only the beginning is compared, since the status goes on after its last word here.
    EXPECT_TRUE(people->statusText().startsWith(u8("Людей: 2 из 2 · файлов пройдено 30 · посчитано ")))
        << people->statusText().toStdString();

    people->setFilter(QStringLiteral("  "));
    EXPECT_EQ(people->rows().size(), 2) << "spaces alone filter nothing";
    // Two capital letters are enough to find "bob": the filter matches part of a nickname and
    // ignores case.
    people->setFilter(QStringLiteral("BO"));
    ASSERT_EQ(people->rows().size(), 1);
    EXPECT_EQ(people->rows()[0].nickname, QStringLiteral("bob"));
    // When nobody matches, the table is empty and the placeholder has to say something in its
    // stead.
    people->setFilter(QStringLiteral("nobody"));
    EXPECT_TRUE(people->rows().isEmpty());
    EXPECT_FALSE(people->placeholder().isEmpty());
    people->setFilter({});
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        people->setFilter({});
        QTest::qWait(20);
        EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("queue-people-") +
                                                (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")))));
    }
}

TEST_F(QueueWindow, FolderOrderCommandsKeepExactlyOneOrder)
{
    use(AppLanguage::russian);
    Rig rig;
    // The value is stored before the commands are created, so they meet a text that names none of
    // the orders, as a damaged or foreign setting would.
    rig.defaults->set(QueueFolderTree::orderKey, QStringLiteral("sideways"));
    QueueWindowCommands commands(*rig.defaults);
    QWidget host;
    QMenu *orders = commands.folderOrderMenu(&host);
    // Gathers all marked entries rather than stopping at the first, so two marks at once show up
    // as a list of two. Each action carries the stored text of its order as data.
    const auto checked = [&] {
        QStringList marked;
        for (QAction *action : orders->actions()) {
            if (action->isChecked())
                marked.append(action->data().toString());
        }
        return marked;
    };
    ASSERT_EQ(orders->actions().size(), 6);
    EXPECT_EQ(checked(), QStringList{QStringLiteral("name")}) << "an unknown stored value reads as by name";
    // Entry 1 is the order by size. Triggering it has to do two things: write the new order to the
    // defaults and move the mark.
    orders->actions()[1]->trigger();
    EXPECT_EQ(rig.defaults->string(QueueFolderTree::orderKey), QStringLiteral("size"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("size")});
    // A plain checkable action loses its mark when triggered a second time, which would leave the
    // menu with no order marked.
    orders->actions()[1]->trigger();
    EXPECT_EQ(checked(), QStringList{QStringLiteral("size")}) << "choosing the marked order keeps it";

    QMenu *search = commands.searchMenu(&host);
    // The search action exists from the start but is disabled until setFind() supplies something
    // to call, so its shortcut does nothing while no queue is there to search.
    QAction *find = search->actions().first();
    EXPECT_EQ(find->shortcut(), QKeySequence(QKeySequence::Find));
    EXPECT_FALSE(find->isEnabled()) << "no window offers the queue's search";
    int found = 0;
    commands.setFind([&] { ++found; });
    EXPECT_TRUE(find->isEnabled());
    find->trigger();
    EXPECT_EQ(found, 1);
}

TEST_F(QueueWindow, EmptyQueueAndSearchPlaceholders)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    settle(*store);
    // The view has no parent and is declared after the store, so it is destroyed first, while the
    // store it uses is still there.
    DownloadQueueView view(*store, *rig.defaults, false);
    view.resize(900, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *empty = view.findChild<QLabel *>(QStringLiteral("downloads.empty"));
    // Even an empty queue delivers a snapshot, with a count of 0. Before it arrives the view
    // cannot tell an empty queue from a list still being prepared, so the test waits for both the
    // snapshot and the label.
    ASSERT_TRUE(until([&] { return view.pageCache()->snapshot().has_value() && empty->isVisible(); }));
    EXPECT_TRUE(empty->text().startsWith(u8("Очередь пуста")));
    // The empty label and the one for a list in preparation exclude each other.
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("downloads.preparingList"))->isVisible(), false);

    // Blanks are no search; a search that finds nothing says so.
    view.setFilterText(QStringLiteral("   "));
    // The store keeps the blanks exactly as typed; it is the view that treats them as no search,
    // so the text still speaks of an empty queue, not of missing results.
    ASSERT_TRUE(until([&] { return store->search() == QStringLiteral("   ") && !store->listUpdating(); }));
    view.refresh();
    EXPECT_TRUE(empty->text().startsWith(u8("Очередь пуста")));
    view.setFilterText(QStringLiteral("zzz"));
    // Brings the label up to date at once instead of waiting for the view's next look at the
    // store.
    view.refresh();
    EXPECT_EQ(empty->text(), u8("Нет результатов для «zzz»"));
}

TEST_F(QueueWindow, PriorityStepsCopyOrderAndTheMenuForNoFiles)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    std::vector<std::pair<QString, SingleDownloadJob>> jobs;
    // The names go in as C, A, B, D, not alphabetically, so that queue order and name order give
    // different results when names are copied below.
    for (const char *name : {"C", "A", "B", "D"}) {
        auto j = job(rig.downloads(), qint64(jobs.size()));
        j.destination->fileName = QString::fromLatin1(name);
        jobs.emplace_back(QString::fromLatin1(name), std::move(j));
    }
    const auto added = addAll(*store, DownloadQueueStore::prepare(std::move(jobs)), std::nullopt).added;
    ASSERT_EQ(added.size(), 4);
    // The ids come back in the order the jobs were handed in, and these four names depend on that.
    const QUuid c = added[0], a = added[1], b = added[2], d = added[3];
    store->setPriority(QueuePriority::lowest, {c});
    store->setPriority(QueuePriority::normal, {a});
    store->setPriority(QueuePriority::highest, {b});
    store->setPriority(QueuePriority::paused, {d});
    // Reads through the entry without a check, so it may be used only for ids that are in the
    // queue.
    const auto priority = [&](const QUuid &id) { return store->queue().entry(id)->priority; };
    // Pausing holds a file and keeps its priority for later.
    const QueuePriority kept = priority(d);
    ASSERT_TRUE(store->queue().entry(d)->held);

    // One step up for all four: c goes from lowest to low, a from normal to high, b is at the top
    // and stays there, and d is held and passed over.
    DownloadQueueView::shiftPriority(*store, {a, b, c, d}, true);
    EXPECT_EQ(priority(c), QueuePriority::low);
    EXPECT_EQ(priority(a), QueuePriority::high);
    EXPECT_EQ(priority(b), QueuePriority::highest);
    EXPECT_EQ(priority(d), kept) << "steps never touch a paused file";
    store->setPriority(QueuePriority::lowest, {c});
    // c is already at the bottom, so a step down changes nothing. It must not slide on into
    // "paused", which would stop the download.
    DownloadQueueView::shiftPriority(*store, {c, d}, false);
    EXPECT_EQ(priority(c), QueuePriority::lowest) << "lowering never pauses";
    EXPECT_FALSE(store->queue().entry(c)->held);
    EXPECT_EQ(priority(d), kept);

    // Lines follow queue order, whatever the order of the set.
    ASSERT_TRUE(DownloadQueueView::copy(*store, {b, a, c}, &DownloadQueueView::fileName));
    // The set was given as b, a, c, but the lines come out in the order the jobs were added; d was
    // not asked for and is absent.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("C\nA\nB"));
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // An id that is not in the queue yields no lines. The call then returns false and must not
    // clear the clipboard, which the marker text put there beforehand proves.
    EXPECT_FALSE(DownloadQueueView::copy(*store, {QUuid::createUuid()}, &DownloadQueueView::fileName));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));

    DownloadQueueView view(*store, *rig.defaults, true);
    // The menu is asked for without a parent, so the test has to delete it; the smart pointer does
    // that.
    std::unique_ptr<QMenu> none(view.rowMenu(QSet<QUuid>{}, nullptr));
    QStringList enabled, present;
    for (QAction *action : none->actions()) {
        if (action->isSeparator())
            continue;
        present.append(action->text());
        if (action->isEnabled())
            enabled.append(action->text());
    }
    EXPECT_EQ(enabled, QStringList{u8("Приоритет")}) << "only the priority parent stays enabled";
    EXPECT_FALSE(present.join(QLatin1Char('|')).contains(u8("Перенести"))) << "no folder items without a file";
    // Position 3 is the priority submenu, and separators count towards it. An item or separator
    // added above it moves it, and this line must move along. The parent entry stays enabled while
    // each choice inside is disabled.
    for (QAction *entry : none->actions()[3]->menu()->actions())
        EXPECT_FALSE(entry->isEnabled());

    std::unique_ptr<QMenu> one(view.rowMenu(QSet<QUuid>{a}, nullptr));
    const QString folderName = QFileInfo(rig.downloads()).fileName();
    bool moves = false;
    // Once the item is found the flag stays true, whatever items follow.
    for (QAction *action : one->actions())
        moves = moves || action->text() == u8("Перенести папку «") + folderName + u8("»…");
    EXPECT_TRUE(moves);
}

TEST_F(QueueWindow, OutlineFollowsTheFolderFilterAndKeepsItsPlaceAcrossReloads)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    // Makes 40 folders, F00 to F39, with two files each. The two-digit names sort the same by text
    // as by number, and there are far more rows than a view 300 pixels high can show.
    for (int i = 0; i < 40; ++i)
        addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/F%1").arg(i, 2, 10, QLatin1Char('0')), 2, i * 10)),
                      std::nullopt);
    settle(*store);
    DownloadQueueView view(*store, *rig.defaults, true);
    view.resize(1000, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(until([&] { return view.outlineModel()->tree().nodes.size() >= 40; }));
    const auto &tree = view.outlineModel()->tree();
    // Finds a node by the end of its id, because the start depends on the test's temporary folder.
    // Without a match the result is empty, so check it before use.
    const auto nodeEnding = [&](const QString &tail) {
        for (const auto &node : tree.nodes) {
            if (node.id.endsWith(tail))
                return node.id;
        }
        return QString();
    };
    // The first showing selects "Все загрузки": the store has no filter.
    ASSERT_TRUE(until([&] { return view.outline()->selectionModel()->selectedRows() == QModelIndexList{view.outlineModel()->index(0, 0)}; }));

    // A folder opened elsewhere (the table's folder rows) is selected in the outline, its
    // ancestors opened.
    const QString deep = nodeEnding(QStringLiteral("/F33/d0"));
    ASSERT_FALSE(deep.isEmpty());
    // The filter is changed in the store and not in the outline, to show that the outline follows
    // the store whoever changed it.
    store->showFolder(deep);
    ASSERT_TRUE(until([&] {
        const QModelIndexList rows = view.outline()->selectionModel()->selectedRows();
        return rows.size() == 1 && view.outlineModel()->folder(rows.first()) == deep;
    }));
    // Choosing "Все загрузки" in the outline shows the whole queue again.
    view.outline()->selectionModel()->select(view.outlineModel()->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Checked without waiting: choosing the row clears the store's filter right away, and only the
    // new listing takes time.
    EXPECT_EQ(store->folderFilter(), std::nullopt);
    ASSERT_TRUE(until([&] { return !store->listUpdating() && view.tableModel()->folderCount() >= 1; }));

    // The outline keeps the row at its top when the folder tree is replaced. An opened folder
    // asks the store for its files, which come over several turns of the loop with a "more" row
    // standing in: only once every open folder has them are the rows where they will stay.
    const auto outlineLoaded = [&] {
        // Checked first because rows still change while loads run; the walk below is worth doing
        // only afterwards.
        if (view.outlineModel()->loadsRunning() > 0)
            return false;
        // indexBelow() goes down the rows as laid out and enters expanded folders alone, so the
        // walk covers what can be scrolled to and ends at an invalid index after the last row.
        for (QModelIndex row = view.outlineModel()->index(0, 0); row.isValid(); row = view.outline()->indexBelow(row)) {
            if (view.outlineModel()->kind(row) == QueueFolderOutlineModel::Kind::more)
                return false;
        }
        return true;
    };
    view.outline()->expandAll();
    ASSERT_TRUE(until(outlineLoaded));
    // The middle leaves rows above the top one. At the very top or bottom the scroll bar's limits
    // could hide a shift.
    view.outline()->verticalScrollBar()->setValue(view.outline()->verticalScrollBar()->maximum() / 2);
    const QModelIndex top = view.outline()->indexAt(QPoint(1, 1));
    // The row is recognised again by its folder id, so the test needs a folder at the top and not
    // a file.
    ASSERT_EQ(view.outlineModel()->kind(top), QueueFolderOutlineModel::Kind::folder);
    const QString topFolder = view.outlineModel()->folder(top);
    // The top row may be partly scrolled out of sight, so its offset can be negative; the same
    // offset must return, not just the same row.
    const int offset = view.outline()->visualRect(top).top();
    const qint64 version = store->folderTreeVersion();
    // Both the version and the number of folders are noted before the addition, or the wait below
    // might compare the new tree with itself.
    const qsizetype folders = tree.rowOf.size();
    // By name "A-new" sorts before F00, so its rows are inserted above the row being watched and
    // would push it down if the view merely kept its scroll value.
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/A-new"), 1, 9000)), std::nullopt);
    // The section looks at the store twice a second: wait until it shows the new tree, its open
    // folders' files back.
    ASSERT_TRUE(until([&] {
        // A newer version in the store is not enough: the outline must have taken over the larger
        // tree, and the files of its open folders must be back, as their rows also move what lies
        // below.
        return store->folderTreeVersion() > version && view.outlineModel()->tree().rowOf.size() > folders && outlineLoaded();
    }));
    // The index is looked up afresh, because the earlier one belongs to the tree that was
    // replaced.
    const QModelIndex after = view.outline()->indexAt(QPoint(1, 1));
    EXPECT_EQ(view.outlineModel()->folder(after), topFolder);
    EXPECT_EQ(view.outline()->visualRect(after).top(), offset);
}

TEST_F(QueueWindow, InspectorShowsPeopleByStateAndDropsOnlyASpareOne)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    const auto added = addAll(*store, DownloadQueueStore::prepare({{QStringLiteral("a.bin"), job(rig.downloads(), 1)}}), std::nullopt).added;
    ASSERT_EQ(added.size(), 1);
    const QUuid id = added.first();
    const QString other = QStringLiteral("adc://127.0.0.2:1511");
    // The same nickname on two hubs counts as two sources, so the call reports 2 added, although
    // the inspector below shows one person.
    ASSERT_EQ(store->addSources({{storefixtures::hub, QStringLiteral("bob"), QStringLiteral("Share/a.bin")},
                                 {other, QStringLiteral("bob"), QStringLiteral("Share/a.bin")}},
                                id),
              2);

    DownloadQueueInspector inspector(*store);
    inspector.resize(320, 600);
    inspector.show(QSet<QUuid>{id});
    // Looks for a label with exactly this text and returns null when there is none, so callers
    // assert before using it.
    const auto labelWith = [&](const QString &text) -> QLabel * {
        for (QLabel *label : inspector.findChildren<QLabel *>()) {
            if (label->text() == text)
                return label;
        }
        return nullptr;
    };
    ASSERT_NE(labelWith(u8("2 хаба")), nullptr) << "bob is one person on two hubs";
    QLabel *bob = labelWith(QStringLiteral("bob"));
    ASSERT_NE(bob, nullptr);
    // The tool tip sits on the row around the label, and its first line is the path of the file in
    // bob's share.
    EXPECT_EQ(bob->parentWidget()->toolTip().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Share/a.bin"));

    // Sends the row's menu signal directly, so no pointer position is involved. The menu becomes a
    // child of the inspector, and earlier ones may still exist, so the last in the list is taken;
    // without a menu or an action the result is null.
    const auto removal = [&](QWidget *row) -> QAction * {
        emit row->customContextMenuRequested(QPoint(1, 1));
        const QList<QMenu *> menus = inspector.findChildren<QMenu *>();
        return menus.isEmpty() || menus.last()->actions().isEmpty() ? nullptr : menus.last()->actions().first();
    };
    QAction *drop = removal(bob->parentWidget());
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->text(), u8("Убрать источник"));
    // bob can be dropped because alice still has the file.
    ASSERT_TRUE(drop->isEnabled());
    drop->trigger();
    // One action removes both of bob's sources, one per hub, and takes the entry from two people
    // to one.
    ASSERT_EQ(store->people(*store->queue().entry(id)).size(), 1u);

    // The one person left cannot be dropped.
    inspector.show(QSet<QUuid>{id});
    // The labels are searched for again after show(), since those found earlier may belong to the
    // former contents.
    QLabel *alice = labelWith(QStringLiteral("alice"));
    ASSERT_NE(alice, nullptr);
    drop = removal(alice->parentWidget());
    ASSERT_NE(drop, nullptr);
    EXPECT_FALSE(drop->isEnabled());
}

TEST_F(QueueWindow, RowMenuOffersAPreviewOnlyWhenThereIsSomethingToSee)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    const auto added = addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 2)), std::nullopt).added;
    ASSERT_EQ(added.size(), 2);
    // The folder is declared before the preview that uses it, and the preview before the view, so
    // each is destroyed before the thing it depends on.
    QTemporaryDir previews;
    DownloadPreview preview([](const QString &) { return true; }, previews.path());
    DownloadQueueView view(*store, *rig.defaults, true);
    // Copies captions and enabled states out of the menu, because the menu and its actions are
    // deleted when the lambda returns.
    const auto titles = [&](const QSet<QUuid> &ids) {
        std::unique_ptr<QMenu> menu(view.rowMenu(ids, nullptr));
        QHash<QString, bool> items;
        for (QAction *action : menu->actions())
            items.insert(action->text(), action->isEnabled());
        return items;
    };
    EXPECT_FALSE(titles({added[0]}).contains(u8("Посмотреть начало"))) << "no preview without the host's";
    view.setPreview(&preview);
    const auto one = titles({added[0]});
    // This has to be an assertion: a lookup of a missing caption also gives false, so without it
    // the next check would pass with no such item in the menu.
    ASSERT_TRUE(one.contains(u8("Посмотреть начало")));
    EXPECT_FALSE(one.value(u8("Посмотреть начало"))) << "nothing of the file is here yet";
    EXPECT_FALSE(titles({added[0], added[1]}).contains(u8("Посмотреть начало"))) << "one file at a time";
}

TEST_F(QueueWindow, PeopleMenuCopiesAndRemovesAndReportsInTheStatusBar)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    const auto added =
        addAll(*store, DownloadQueueStore::prepare(peopleJobs(rig.downloads(), 6, [](qsizetype i) { return i < 2; })), std::nullopt)
            .added;
    // One of bob's files has alice as well: bob can leave that one.
    ASSERT_EQ(store->addSources({{storefixtures::hub, QStringLiteral("alice"), QStringLiteral("Share/x")}}, added[0]), 1);
    settle(*store);

    QueuePeopleSectionView people(*store, *rig.defaults);
    people.resize(900, 400);
    people.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&people));
    ASSERT_TRUE(until([&] { return people.rows().size() == 2; }));
    // Which person comes first is not this test's concern, so bob's row is looked up.
    const int bobRow = people.rows()[0].nickname == QStringLiteral("bob") ? 0 : 1;
    people.table()->selectRow(bobRow);
    EXPECT_EQ(people.selectedNicknames(), QStringList{QStringLiteral("bob")});

    // The menu has no parent and belongs to the test. The table of actions below holds plain
    // pointers into it, so the menu has to outlive their use.
    std::unique_ptr<QMenu> menu(people.userMenu(nullptr));
    QHash<QString, QAction *> items;
    for (QAction *action : menu->actions())
        items.insert(action->text(), action);
    EXPECT_FALSE(items.contains(u8("Сравнить с очередью"))) << "no way to fetch lists was given";
    EXPECT_FALSE(items.contains(u8("Открыть список файлов")));
    ASSERT_TRUE(items.contains(u8("Скопировать ник")));
    items.value(u8("Скопировать ник"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bob"));

    ASSERT_TRUE(items.contains(u8("Убрать из источников очереди")));
    items.value(u8("Убрать из источников очереди"))->trigger();
    // Both files end with one person, but for different reasons: file 0 had bob and alice and
    // loses bob, while file 1 had bob alone and keeps him, as removing him would leave nobody to
    // download from.
    EXPECT_EQ(store->people(*store->queue().entry(added[0])).size(), 1u) << "bob left the file alice also has";
    EXPECT_EQ(store->people(*store->queue().entry(added[1])).size(), 1u) << "and stays where he is the only one";
    auto *notice = people.findChild<QLabel *>(QStringLiteral("queue.people.notice"));
    // The outcome is reported in a label of the section, with a tool tip as well, since some files
    // kept their source.
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(notice->toolTip().isEmpty());
}

TEST_F(QueueWindow, AClickOnARowStillLoadingSelectsNothing)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rig.make();
    // 600 files need three pages of 256: row 0 is on page 0, and row 599 on page 2, since 599 /
    // 256 = 2.
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 600)), std::nullopt);
    settle(*store);
    DownloadQueueView view(*store, *rig.defaults, true);
    view.resize(1000, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setFilterText(QStringLiteral("file-"));
    ASSERT_TRUE(until([&] { return view.tableModel()->rowCount() == 600 && view.pageCache()->cached(0); }));
    QTableView *table = view.table();
    // visualRect() gives viewport coordinates, so the clicks go to the viewport and not to the
    // table around it.
    const QPoint first = table->visualRect(table->model()->index(0, 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first);
    // First makes sure that a click on a loaded row does select; otherwise the last check could
    // pass with clicks that never arrive.
    ASSERT_TRUE(until([&] { return store->listSelection() == QList<qint64>{0}; }));
    // Far down, a page that has not arrived: the click leaves the selection as it was.
    table->scrollToBottom();
    // Drops all pages, including any that scrolling has just brought in. No wait follows, so the
    // click meets a row whose file is not known yet.
    view.pageCache()->reset(view.pageCache()->snapshot(), true);
    const QModelIndex last = table->model()->index(599, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(last).center());
    // Neither a new selection nor an empty one: position 0 stays selected.
    EXPECT_EQ(store->listSelection(), QList<qint64>{0});
}

TEST_F(QueueWindow, TableShowsTheWaitOfAFailingSource)
{
    use(AppLanguage::russian);
    // This rig comes from the scheduler fixtures: it holds the store, the scheduler, the list of
    // started transfers and its own clock.
    schedfixtures::Rig rig(3);
    QDir().mkpath(rig.downloads());
    rig.store->setDownloadRoot(rig.downloads());
    const QUuid id = rig.addLive(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    // The failure is noted against the source while the transfer still runs, so the source already
    // has to wait when the file becomes free; otherwise it could be started again at once.
    rig.scheduler->note(schedfixtures::failed(false, false), rig.store->queue().entry(id)->sources.front(), id);
    const auto &running = rig.started.front();
    // Setting a result is what ends the fixture's transfer: paused at 0 bytes because the source
    // was lost.
    running->result = schedfixtures::ending(running->job, SingleDownloadState::paused(0, SingleDownloadPauseReason::sourceLost));
    // The store learns of the ending a little later; settling comes after that, so the scheduler
    // sees a file that is no longer running.
    ASSERT_TRUE(until([&] { return !rig.store->running().contains(id); }));
    rig.settle();

    DownloadQueueView view(*rig.store, *rig.defaults, false);
    view.resize(1200, 400);
    view.show();
    // A search shows files without folder rows, so row 0 is the file itself.
    view.setFilterText(QStringLiteral("file-1"));
    QueueTableModel &model = *view.tableModel();
    ASSERT_TRUE(until([&] { return model.rowCount() == 1 && view.pageCache()->cached(0); }));
    // The column is looked up by its id, so the test does not depend on the position of "status"
    // in the table.
    const QString status = model.index(0, int(QueueTableModel::columnIDs().indexOf(QStringLiteral("status")))).data().toString();
    // The retry is due 60 seconds after the fixture's own time, so the expected text does not
    // depend on the real clock.
    EXPECT_EQ(status, u8("Ожидает источник · повтор в ") + LocaleText::shortTime(rig.wall.addSecs(60)));
}

TEST_F(QueueWindow, ContinueAllLiftsTheRestartHoldsAndKeepsTheUsersPause)
{
    use(AppLanguage::russian);
    Rig rig;
    // Three files saved before a restart that does not resume by itself; the user had paused one.
    std::vector<DownloadQueueJournal::Entry> records;
    // These records are written to the journal before any store exists, so the store finds them
    // the way it would after a restart.
    for (int i = 0; i < 3; ++i)
        records.push_back(storefixtures::record(i, rig.downloads()));
    // Only the middle file carries the user's pause; the other two will be stopped by the restart
    // alone.
    records[1].held = true;
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 3));
    auto o = rig.options();
    // With this off, each loaded file gets a restart hold, the paused one too. That hold is a flag
    // apart from the user's pause, so one can be lifted without the other.
    o.resumesAtLaunch = false;
    auto store = rig.make(o);
    ASSERT_EQ(store->queue().count(), 3);
    for (const auto &r : records)
        ASSERT_TRUE(store->queue().entry(r.jobID)->restartHold);

    DownloadQueueView view(*store, *rig.defaults, true);
    QAction *all = view.findChild<QAction *>(QStringLiteral("downloads.resumeAll"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), u8("Продолжить всё"));
    // Must clear the restart hold on all three files and leave the pause of file 1 alone.
    all->trigger();
    for (const auto &r : records) {
        const auto entry = store->queue().entry(r.jobID);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->restartHold) << r.fileName.toStdString();
        EXPECT_EQ(entry->held, r.held) << r.fileName.toStdString() << ": the user's pause is the user's to lift";
    }
    // Lifting the holds does not start anything by itself; the scheduler has to be asked to look
    // at the queue again.
    EXPECT_GE(store->scheduleRequests(), 1);
    stop(*store);
}

// The inspector beside the table keeps its page while the store changes: the scroll place and a
// text being selected stay, and a hidden inspector is not touched.
TEST_F(QueueWindow, InspectorIsUpdatedInPlaceAndNotWhileHidden)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rootedStore(rig);
    const auto added = addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Films"), 3)), std::nullopt).added;
    ASSERT_EQ(added.size(), 3);
    // Twelve more people per file make the page taller than a window of 360 pixels. Without that
    // there would be no scroll place to keep.
    for (const QUuid &id : added) {
        for (int i = 0; i < 12; ++i)
            store->addSources({{storefixtures::hub, QStringLiteral("peer%1").arg(i), QStringLiteral("Share/f")}}, id);
    }
    settle(*store);

    QMainWindow window;
    auto *view = showQueue(window, *store, *rig.defaults, QSize(1000, 360));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->setFilterText(QStringLiteral("file-"));
    ASSERT_TRUE(until([&] { return view->tableModel()->rowCount() == 3 && view->pageCache()->cached(0); }));
    // The pane and the action that toggles it share one object name; the type given to findChild
    // tells them apart.
    auto *inspector = view->findChild<DownloadQueueInspector *>(QStringLiteral("downloads.inspector"));
    ASSERT_NE(inspector, nullptr);
    QAction *toggle = view->findChild<QAction *>(QStringLiteral("downloads.inspector"));
    ASSERT_NE(toggle, nullptr);

    // Hidden: choosing a file leaves the pane as it was.
    const QPointer<QWidget> before = inspector->widget();
    view->table()->selectRow(0);
    // Waits until the choice has reached the view, so that an unchanged pane means it was left
    // alone and not that nothing was chosen yet.
    ASSERT_TRUE(until([&] { return !view->resolvingSelection() && view->actionIDs().size() == 1; }));
    QTest::qWait(1200); // the window's own look at the store, twice a second
    EXPECT_EQ(inspector->widget(), before.data()) << "a hidden pane is not rebuilt";

    // Shown: the file's page, which stays the same page while the store changes under it.
    toggle->trigger();
    // On becoming visible the pane catches up with the choice made while it was hidden, and that
    // is when its page is replaced.
    ASSERT_TRUE(until([&] { return inspector->isVisible() && inspector->widget() != before.data(); }));
    const auto label = [&](const QString &text) -> QLabel * {
        for (QLabel *l : inspector->findChildren<QLabel *>())
            if (l->text() == text)
                return l;
        return nullptr;
    };
    const QUuid shown = *view->actionIDs().cbegin();
    const QString name = store->queue().entry(shown)->job.destination->fileName;
    // A guarded pointer turns null when the label is deleted, so it can tell a label that was
    // updated from one that was replaced by a twin with the same text.
    QPointer<QLabel> nameLabel = label(name);
    ASSERT_TRUE(nameLabel) << "the file's name is shown";
    const QPointer<QWidget> page = inspector->widget();
    QScrollBar *scroll = inspector->verticalScrollBar();
    ASSERT_TRUE(until([&] { return scroll->maximum() > 0; })) << "the page is taller than the pane";
    // Scrolled to the end, away from 0, since a rebuilt page would start at the top.
    scroll->setValue(scroll->maximum());
    const int place = scroll->value();
    // Three selected characters stand for a user about to copy; setting the label's text anew
    // would lose them.
    nameLabel->setSelection(0, 3);
    // Changes something about the very file on show, so the pane has a reason to update. The wait
    // after it is long enough for two looks at the store.
    store->setPriority(QueuePriority::high, {shown});
    QTest::qWait(1200);
    EXPECT_EQ(inspector->widget(), page.data()) << "the page was not built anew";
    EXPECT_TRUE(nameLabel);
    EXPECT_EQ(scroll->value(), place);
    // The label is tested once more because a failed EXPECT does not stop the test, and a deleted
    // label must not be read.
    EXPECT_EQ(nameLabel ? nameLabel->selectedText() : QString(), name.left(3));

    // Another file: its own texts, on the same page.
    view->table()->selectRow(1);
    // The former choice also has a size of 1, so the wait asks for a different id as well.
    ASSERT_TRUE(until([&] { return !view->resolvingSelection() && view->actionIDs().size() == 1 && *view->actionIDs().cbegin() != shown; }));
    const QString other = store->queue().entry(*view->actionIDs().cbegin())->job.destination->fileName;
    ASSERT_TRUE(until([&] { return label(other) != nullptr; }));
}

// The table's details: time left, folder rows, their menu, keys with modifiers, and the layout key.
TEST_F(QueueWindow, TableTimeLeftFolderRowsKeysAndLayout)
{
    use(AppLanguage::russian);
    // 1,000,000 bytes at 1,000 a second are 1,000 s, or 16 min 40 s. 300 bytes would take 0.3 s
    // and show as 1 s, not 0. A full hour leaves out its zero minutes. Without a speed, at speed 0
    // or with nothing left there is no text.
    const struct {
        qint64 size, downloaded;
        std::optional<double> speed;
        QString text;
    } times[] = {
        {1'000'000, 0, 1000.0, u8("16 мин 40 с")},
        {300, 0, 1000.0, u8("1 с")},
        {2 * 3600 * 1000 + 5 * 60 * 1000, 0, 1000.0, u8("2 ч 5 мин")},
        {3600 * 1000, 0, 1000.0, u8("1 ч")},
        {1000, 0, std::nullopt, QString()},
        {1000, 0, 0.0, QString()},
        {1000, 1000, 10.0, QString()},
    };
    for (const auto &t : times)
        EXPECT_EQ(QueueWindowTexts::timeLeft(t.size, t.downloaded, t.speed), t.text) << t.size << " at " << t.speed.value_or(-1);

    Rig rig;
    auto store = rootedStore(rig);
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Films/A"), 3)), std::nullopt);
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Films/B"), 1, 100)), std::nullopt);
    settle(*store);
    // A layout kept under the former key comes along once.
    rig.defaults->setValue(QStringLiteral("ProductionQueueContinuousColumns"), QByteArray("[]"));
    QMainWindow window;
    auto *view = showQueue(window, *store, *rig.defaults, QSize(1100, 500));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The layout has moved to the present key, and the former one is gone, so it cannot overwrite
    // later changes at the next start.
    EXPECT_TRUE(rig.defaults->contains(DownloadQueueView::columnsKey));
    // The key's text is pinned because saved layouts are found by it; with another text they would
    // be lost.
    EXPECT_EQ(DownloadQueueView::columnsKey, QStringLiteral("queue.continuousColumnLayout.v1"));
    EXPECT_FALSE(rig.defaults->contains(QStringLiteral("ProductionQueueContinuousColumns")));
    EXPECT_EQ(rig.defaults->boolValue(DownloadQueueView::columnsInitializedKey), true);
    QHeaderView *header = view->table()->horizontalHeader();
    for (int i = 0; i < header->count(); ++i) {
        // Hidden sections report a size of 0 and would fail the check on minimum widths.
        if (header->isSectionHidden(i))
            continue;
        const QString id = QueueTableModel::columnIDs()[i];
        // Asks for 10 pixels, far too few; the header must hold the section at its minimum, 160
        // for the name and 55 for the rest.
        header->resizeSection(i, 10);
        EXPECT_GE(header->sectionSize(i), id == QLatin1String("name") ? 160 : 55) << id.toStdString();
    }

    // The downloads folder's top lists the folder "Films" as a row.
    store->showFolder(rig.downloads() + QStringLiteral("/Films"));
    // "Films" has the two subfolders A and B, listed as rows 0 and 1.
    ASSERT_TRUE(until([&] { return view->tableModel()->folderCount() == 2; }));
    const auto cell = [&](int row, const QString &column, int role = Qt::DisplayRole) {
        return view->tableModel()->index(row, int(QueueTableModel::columnIDs().indexOf(column))).data(role).toString();
    };
    // For a folder row the status column holds its file count, with the Russian ending that fits
    // the number: 3 and 1 take different forms.
    EXPECT_EQ(cell(0, QStringLiteral("status")), u8("3 файла"));
    EXPECT_EQ(cell(1, QStringLiteral("status")), u8("1 файл"));
    EXPECT_EQ(cell(0, QStringLiteral("folder")), QString()) << "no folder id in the folder column";

    // Its menu opens it; with two folders chosen it cannot.
    view->table()->selectRow(0);
    // Lets the change of selection be handled before the menu is built from it.
    QApplication::processEvents();
    // Asks for the menu over row 0 and returns its "open" action. Closed menus may linger as
    // children of the view, so the visible one is taken. The action belongs to the menu just
    // closed, so read it before the event loop runs again.
    const auto openItem = [&]() -> QAction * {
        emit view->table()->customContextMenuRequested(view->table()->visualRect(view->tableModel()->index(0, 0)).center());
        QMenu *menu = nullptr;
        for (QMenu *m : view->findChildren<QMenu *>())
            if (m->isVisible())
                menu = m;
        QAction *found = menu ? menu->findChild<QAction *>(QStringLiteral("downloads.openFolder")) : nullptr;
        if (menu) {
            EXPECT_EQ(menu->actions().first()->text(), u8("Открыть папку"));
            menu->close();
        }
        return found;
    };
    QAction *open = openItem();
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    // Adds the second folder to the first; with two chosen it is not clear which to open, so the
    // item stays but is disabled.
    view->table()->selectionModel()->select(view->tableModel()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::processEvents();
    open = openItem();
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isEnabled());

    // A right click beside the rows lets go of them.
    emit view->table()->customContextMenuRequested(QPoint(5, view->table()->viewport()->height() - 3));
    QApplication::processEvents();
    // The point lies 3 pixels above the bottom of the viewport, well below the two rows, so it
    // hits no row.
    EXPECT_TRUE(view->table()->selectionModel()->selectedRows().isEmpty());
    // An open menu would take the key presses that follow.
    for (QMenu *m : view->findChildren<QMenu *>())
        m->close();

    // Delete with Ctrl held is the table's own key, not a removal.
    view->table()->selectRow(0);
    QApplication::processEvents();
    QTest::keyClick(view->table(), Qt::Key_Delete, Qt::ControlModifier);
    QApplication::processEvents();
    // Checked before the plain key, because a sheet left open by Ctrl+Delete would satisfy the
    // last check as well.
    EXPECT_EQ(window.findChild<QDialog *>(QStringLiteral("queue.removeConfirmation")), nullptr);
    QTest::keyClick(view->table(), Qt::Key_Delete);
    EXPECT_TRUE(until([&] { return window.findChild<QDialog *>(QStringLiteral("queue.removeConfirmation")) != nullptr; })) << "a plain Delete asks";
}

// The header's menu names every column but the name in the order the table defines them, also
// after the user moved one.
TEST_F(QueueWindow, TheHeaderMenuListsTheColumnsInTheirDefinedOrder)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rootedStore(rig);
    QMainWindow window;
    auto *view = showQueue(window, *store, *rig.defaults, QSize(1100, 500));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QHeaderView *header = view->table()->horizontalHeader();
    // The header numbers sections in two ways: by place on screen and by the model's column. This
    // is the model's number of the column shown last.
    const int last = header->logicalIndex(header->count() - 1);
    // moveSection() counts by place: the last column goes to place 1, right after the first. The
    // model's columns keep their numbers.
    header->moveSection(header->count() - 1, 1);
    // Makes sure the move took place; without it the two orders would agree and the test would
    // prove nothing.
    ASSERT_EQ(header->logicalIndex(1), last);
    const QStringList shown = menutest::headerMenuTitles(*header);
    // The expected list comes from columnIDs(), which knows nothing of the move, so a menu built
    // in screen order would differ.
    QStringList defined;
    for (const QString &id : QueueTableModel::columnIDs())
        if (id != QLatin1String("name"))
            defined.append(QueueTableModel::columnTitle(id));
    // Twelve columns without the name. A column added to the table has to be counted here too.
    EXPECT_EQ(defined.size(), 11);
    EXPECT_EQ(shown, defined);
}

// The folder outline: its column title, header order, the count of every entry, file icons, the
// sort submenu and Delete.
TEST_F(QueueWindow, OutlineTitlesOrderMenuAndDelete)
{
    use(AppLanguage::russian);
    Rig rig;
    auto store = rootedStore(rig);
    // 2 files here and 5 in "Large" make the total of 7 checked below, and the two sizes differ,
    // so order by size means something.
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Small"), 2, 0)), std::nullopt);
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/Large"), 5, 100)), std::nullopt);
    settle(*store);
    QMainWindow window;
    auto *view = showQueue(window, *store, *rig.defaults, QSize(1100, 500));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeView *outline = view->outline();
    ASSERT_TRUE(until([&] { return view->outlineModel()->tree().nodes.size() >= 2; }));
    EXPECT_EQ(outline->model()->headerData(0, Qt::Horizontal).toString(), u8("Элемент"));
    EXPECT_EQ(outline->accessibleName(), u8("Папки очереди"));
    // Row 0 is the entry for all downloads, and column 2 holds its count.
    const QModelIndex all = view->outlineModel()->index(0, 2);
    ASSERT_TRUE(until([&] { return all.data().toString() == QStringLiteral("7"); })) << "every entry of the queue";

    // A first click on the size header puts the largest first.
    QHeaderView *header = outline->header();
    // A real click goes through the header's own sorting. The point is 5 pixels into section 1, at
    // mid-height.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    // The order lives in the defaults, which the header and the menu share. Order::size is the one
    // with the largest first.
    ASSERT_TRUE(until([&] { return QueueWindowCommands::storedOrder(*rig.defaults) == QueueFolderTree::Order::size; }));

    // The menu on empty space holds the folder order alone.
    emit outline->customContextMenuRequested(QPoint(5, outline->viewport()->height() - 3));
    // Other menus may exist as hidden children of the view, so the visible one is the menu just
    // asked for.
    QMenu *menu = nullptr;
    for (QMenu *m : view->findChildren<QMenu *>())
        if (m->isVisible())
            menu = m;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QMenu *order = menu->actions().first()->menu();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->title(), u8("Сортировать папки"));
    ASSERT_EQ(order->actions().size(), 6);
    // The header click above set this order, and the menu, built afterwards, shows it marked.
    EXPECT_TRUE(order->actions()[1]->isChecked()) << "by size, the current order";
    order->actions()[0]->trigger();
    // The choice is written to the defaults during the trigger, so no wait is needed.
    EXPECT_EQ(QueueWindowCommands::storedOrder(*rig.defaults), QueueFolderTree::Order::name);
    menu->close();

    // Delete on a selected folder asks to remove its files; with Alt held it does not.
    const QModelIndex small = view->outlineModel()->indexOfFolder(QDir::cleanPath(rig.downloads() + QStringLiteral("/Small")));
    // A folder that is not in the tree gives an invalid index, and selecting that would select
    // nothing.
    ASSERT_TRUE(small.isValid());
    outline->selectionModel()->select(small, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    QTest::keyClick(outline, Qt::Key_Delete, Qt::AltModifier);
    QApplication::processEvents();
    // Alt+Delete comes first for the same reason as in the table: a sheet it opened would
    // otherwise be taken for the answer to the plain key.
    EXPECT_EQ(window.findChild<QDialog *>(QStringLiteral("queue.removeConfirmation")), nullptr);
    QTest::keyClick(outline, Qt::Key_Delete);
    ASSERT_TRUE(until([&] { return window.findChild<QDialog *>(QStringLiteral("queue.removeConfirmation")) != nullptr; }));
    // The question counts the files within the folder, 2 for "Small", and not the one selected
    // row.
    EXPECT_TRUE(window.findChild<QLabel *>(QStringLiteral("queue.remove.title"))->text().contains(QStringLiteral("2")));
}
