// File lists in the application as the executable builds it. Our own files: a folder dropped on
// the sharing section is indexed by the real Treewarden and shown by the file-list browser, with
// its footer, sorting, the window's filter and a column layout of its own. A searched user's
// list, against uhub and ncdc on 127.0.0.1: opened from a search result while the hub is
// connected it is downloaded; with the hub disconnected the copy kept from that hub answers
// without connecting; without a kept copy a disabled hub is refused with its text, and once
// enabled the hub is connected again, waited for and the list downloaded.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/sharing/SharedFilesPane.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/sharing/SharingSectionView.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using syncwait::waitUntil;

struct App : shelllive::LiveApp {
    explicit App(const QString &settings) : LiveApp(shelllive::hubHelper(), {settings}) {}
    ~App()
    {
        quit(20000);
        close();
    }
};

// The names of a browser's rows, top to bottom.
QStringList rowNames(SavedFileListPane &pane)
{
    SavedFileListModel &model = pane.table().fileModel();
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.index(row, 0).data().toString());
    return names;
}

// Whether a label inside the widget shows exactly this text.
bool shows(QWidget *widget, const QString &text)
{
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (label->isVisibleTo(widget) && label->text() == text)
            return true;
    return false;
}

void clickHeader(QHeaderView *header, int section)
{
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
}

} // namespace

TEST(FileListsInTheApp, OwnFilesAreBrowsedLikeAnyReceivedList)
{
    ASSERT_TRUE(QFileInfo(kxtest::binDir() + QStringLiteral("/Treewarden")).isExecutable()) << "Treewarden is not built";
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString home = kxtest::testHome() + QStringLiteral("/ownfiles");
    const QString album = home + QStringLiteral("/Album");
    // Names in one order, sizes in another.
    for (const auto &[name, size] : {std::pair{QStringLiteral("a-intro.flac"), 300 << 10}, std::pair{QStringLiteral("b-middle.flac"), 20 << 10},
                                     std::pair{QStringLiteral("c-finale.flac"), 100 << 10}})
        ASSERT_FALSE(kxtest::writeRandomFile(album + u'/' + name, size).isEmpty());

    App app(home + QStringLiteral("/settings"));
    MainWindow *window = app.window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    WorkspaceTabs &tabs = app.root->tabs();
    tabs.navigate(WorkspaceSection::sharing);
    QPointer<SharingSectionView> section;
    ASSERT_TRUE(waitUntil([&] { return (section = window->findChild<SharingSectionView *>()) && section->isVisible(); }, 5000));
    ASSERT_EQ(section->currentScope(), SharingScope::files);
    SharedFilesPane *files = section->filesPane();
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->available());
    EXPECT_EQ(files->placeholder()->title(), QStringLiteral("Нет общих файлов"));

    // The folder dropped on the section is shared; once indexed and written, the browser shows it.
    ASSERT_TRUE(section->share({QUrl::fromLocalFile(album)}));
    ASSERT_TRUE(waitUntil([&] { return files->available(); }, 60000)) << app.root->share().phase().text.toStdString();
    auto *browser = files->findChild<SavedFileListPane *>();
    ASSERT_TRUE(browser && browser->isVisible());
    ASSERT_TRUE(waitUntil([&] { return rowNames(*browser) == QStringList{QStringLiteral("Album")}; }, 5000))
        << rowNames(*browser).join(u',').toStdString();
    // Our own list has no column of marks about our own files.
    SavedFileListTable &table = browser->table();
    EXPECT_EQ(table.fileModel().column(QStringLiteral("mine")), -1);

    // Into the folder: its three files by name, the footer with the way there and the counts.
    table.setFocus();
    table.setCurrentIndex(table.fileModel().index(0, 0));
    QTest::keyClick(&table, Qt::Key_Return);
    const QStringList byName{QStringLiteral("a-intro.flac"), QStringLiteral("b-middle.flac"), QStringLiteral("c-finale.flac")};
    ASSERT_TRUE(waitUntil([&] { return rowNames(*browser) == byName; }, 5000)) << rowNames(*browser).join(u',').toStdString();
    SavedFileListFooter &footer = browser->footer();
    QStringList crumbs;
    for (QToolButton *crumb : footer.crumbs())
        crumbs.append(crumb->text());
    EXPECT_EQ(crumbs, (QStringList{QStringLiteral("Мои файлы"), QStringLiteral("Album")}));
    // The three objects of the folder (or the one selected of them) and the list's three files.
    const QRegularExpression counts(QStringLiteral("^(3 объекта|Выбрано 1 из 3), .+ в 3 файлах$"));
    EXPECT_TRUE(counts.match(footer.statusLabel()->text()).hasMatch()) << footer.statusLabel()->text().toStdString();

    // A click on the size column's head sorts by size, a second one turns the order round.
    QHeaderView *header = table.header();
    const int sizeColumn = table.fileModel().column(QStringLiteral("size"));
    clickHeader(header, sizeColumn);
    const QStringList bySize{QStringLiteral("b-middle.flac"), QStringLiteral("c-finale.flac"), QStringLiteral("a-intro.flac")};
    EXPECT_TRUE(waitUntil([&] { return rowNames(*browser) == bySize; }, 5000)) << rowNames(*browser).join(u',').toStdString();
    clickHeader(header, sizeColumn);
    const QStringList bySizeDown{bySize[2], bySize[1], bySize[0]};
    EXPECT_TRUE(waitUntil([&] { return rowNames(*browser) == bySizeDown; }, 5000)) << rowNames(*browser).join(u',').toStdString();

    // The window's search field filters our files.
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    ASSERT_TRUE(field);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("finale"));
    EXPECT_TRUE(waitUntil([&] { return rowNames(*browser) == QStringList{QStringLiteral("c-finale.flac")}; }, 5000))
        << rowNames(*browser).join(u',').toStdString();
    field->clear();

    // A column made wider is kept under the own list's key, not that of received lists, and the
    // browser built when the scope comes back has it.
    header->resizeSection(sizeColumn, 173);
    EXPECT_TRUE(app.defaults.contains(QStringLiteral("table.ownShare.columns.v1")));
    EXPECT_FALSE(app.defaults.contains(QStringLiteral("table.savedFileList.columns.v1")));
    section->setScope(SharingScope::uploads);
    section->setScope(SharingScope::files);
    ASSERT_TRUE(waitUntil([&] { return section->filesPane() && section->filesPane()->available(); }, 10000));
    browser = section->filesPane()->findChild<SavedFileListPane *>();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->table().header()->sectionSize(browser->table().fileModel().column(QStringLiteral("size"))), 173);
}

TEST(FileListsInTheApp, ASearchedUsersListComesFromItsHubAKeptCopyOrTheHubConnectedAgain)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    LanguageSelection::shared().select(AppLanguage::russian);

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/searchlists");
    const QString peerNick = QStringLiteral("ncpeer");
    const QString fileName = QStringLiteral("kestrel-listed.bin");
    ASSERT_FALSE(kxtest::writeRandomFile(home + QStringLiteral("/ncdc/share/") + fileName, 256 << 10).isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/ncdc/session"), home + QStringLiteral("/ncdc/share"),
                                            peerNick, {fileName}))
        << ncdc.screen().toStdString();
    ncdc.type(QStringLiteral("/open test ") + url);

    App app(home + QStringLiteral("/settings"));
    MainWindow *window = app.window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = app.shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connect);
    auto *connectView = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    ASSERT_TRUE(connectView);
    HubRegistry &hubs = app.root->hubs();
    ASSERT_TRUE(shelllive::typeAndConnect(*connectView, QStringLiteral("kxlists"), url, hubs)) << hub.log();
    HubBrowserStore *store = hubs.connectedStores().front();
    const QString address = store->activeAddress()->canonicalURL();
    // ncdc listed and able to take our connection.
    ASSERT_TRUE(shelllive::waitForActivePeer(*store, ncdc, peerNick)) << QStringList(store->users().directory().users.keys()).join(u',').toStdString();

    // The toolbar's search finds ncdc's file.
    WorkspaceTabs &tabs = app.root->tabs();
    tabs.navigate(WorkspaceSection::search);
    const auto results = [window]() -> SearchResultsTable * {
        for (auto *table : window->findChildren<SearchResultsTable *>())
            if (table->isVisible())
                return table;
        return nullptr;
    };
    {
        auto *query = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
        ASSERT_TRUE(query);
        ASSERT_TRUE(shelllive::searchUntil(*query, QStringLiteral("kestrel-listed"), [&] {
            return results() && !results()->rows().empty() && results()->rows().front().name == fileName;
        }));
    }
    // The result's menu item that opens the user's list; its title says whether it connects.
    const auto openFromResult = [&](const QString &title) {
        tabs.navigate(WorkspaceSection::search);
        if (!waitUntil([&] { return results() && !results()->rows().empty(); }, 5000))
            return false;
        std::unique_ptr<QMenu> menu = results()->menu({results()->rows().front().id});
        for (QAction *action : menu->actions())
            if (action->text() == title && action->isEnabled()) {
                action->trigger();
                return true;
            }
        return false;
    };
    const QString openTitle = QStringLiteral("Открыть список файлов пользователя");
    const QString connectTitle = QStringLiteral("Подключиться и получить список файлов");
    // The browser of the one open list as the window shows it now; the window may build it anew.
    const auto paneNow = [&]() -> SavedFileListPane * {
        if (tabs.fileLists().size() != 1)
            return nullptr;
        WorkspaceFileListPresentation *presentation = tabs.existingPresentation(tabs.fileLists().front().id);
        for (auto *detail : window->findChildren<WorkspaceFileListDetail *>())
            if (presentation && detail->pane() && &detail->pane()->store() == &presentation->store())
                return detail->pane();
        return nullptr;
    };
    // The list's entry in the sidebar, chosen as the user does.
    const auto showList = [&] {
        if (!waitUntil([&] { return tabs.fileLists().size() == 1; }, 5000))
            return false;
        tabs.setSelectedList(tabs.fileLists().front().id);
        tabs.navigate(WorkspaceSection::fileLists);
        return waitUntil([&] { return paneNow() != nullptr; }, 5000);
    };
    const auto shownState = [&] { return paneNow() ? paneNow()->stateTitle() : QString(); };
    const auto showsPeersList = [&] {
        SavedFileListPane *pane = paneNow();
        return pane && pane->showsTable() && rowNames(*pane) == QStringList{QStringLiteral("files")};
    };
    const QString kept = QDir(ReceivedFileLists::folder()).filePath(ReceivedFileLists::fileName(peerNick));

    // 1. The hub connected: the list is downloaded and kept.
    ASSERT_TRUE(openFromResult(openTitle));
    ASSERT_TRUE(showList());
    ASSERT_TRUE(waitUntil(showsPeersList, 30000)) << shownState().toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept));
    const size_t sessions = app.made.size();

    // 2. The hub disconnected and the list closed: opening it again gives the kept copy without
    //    connecting the hub.
    hubs.disconnect(store);
    ASSERT_TRUE(waitUntil([&] { return hubs.connectedStores().empty() && !store->hasSession(); }, 15000));
    tabs.closeList(tabs.fileLists().front().id);
    ASSERT_TRUE(openFromResult(connectTitle));
    ASSERT_TRUE(showList());
    ASSERT_TRUE(waitUntil(showsPeersList, 10000)) << shownState().toStdString();
    EXPECT_TRUE(hubs.connectedStores().empty());
    EXPECT_EQ(app.made.size(), sessions);

    // 3. Without the kept copy and with the hub switched off, the refusal is the list's state.
    tabs.closeList(tabs.fileLists().front().id);
    ASSERT_TRUE(QFile::remove(kept));
    QFile::remove(kept + ReceivedFileLists::sidecarSuffix());
    hubs.setDisabled(address, true);
    ASSERT_TRUE(openFromResult(connectTitle));
    ASSERT_TRUE(showList());
    ASSERT_TRUE(waitUntil([&] { return shownState() == QStringLiteral("Список не получен"); }, 10000))
        << shownState().toStdString();
    EXPECT_TRUE(shows(paneNow(), QStringLiteral("Хаб отключён. Включите его в списке хабов.")));
    EXPECT_EQ(app.made.size(), sessions);

    // 4. Switched on again: the same list asked for once more connects the hub, shows the wait
    //    while it connects and then the freshly downloaded list.
    hubs.setDisabled(address, false);
    QStringList states;
    SavedFileListStore &list = tabs.existingPresentation(tabs.fileLists().front().id)->store();
    QObject watching;
    QObject::connect(&list, &SavedFileListStore::changed, &watching, [&] {
        const QString state = shownState();
        if (!state.isEmpty() && !states.contains(state))
            states.append(state);
    });
    ASSERT_TRUE(openFromResult(connectTitle));
    ASSERT_TRUE(showList());
    ASSERT_TRUE(waitUntil(showsPeersList, 60000)) << shownState().toStdString();
    EXPECT_TRUE(states.contains(QStringLiteral("Получаем список ncpeer"))) << states.join(u'\n').toStdString();
    EXPECT_GT(app.made.size(), sessions);
    EXPECT_EQ(hubs.connectedStores().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(kept));
}
