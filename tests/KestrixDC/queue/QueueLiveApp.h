#pragma once
// The application as the executable builds it, for the download queue's tests against uhub and
// ncdc on 127.0.0.1: connecting through the connect window, finding a file with the toolbar's
// search and downloading it, and looking at the queue and the files on disk.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "tests/BrindleApp/ui/shell/live/ListFolderDownload.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <spawn.h>
#include <unistd.h>

namespace queuelive {

using syncwait::waitUntil;

// Why a live queue test cannot run on this machine (one of `programs` missing), or none. A helper
// that is not built fails the test as well: the build is at fault, not the machine. Selects the
// Russian texts the tests read.
inline std::optional<std::string> cannotRunLive(std::initializer_list<const char *> programs)
{
    if (const auto why = hubtest::cannotRunRealHub(programs))
        return why->toStdString();
    for (const QString &helper : {shelllive::hubHelper(), kxtest::binDir() + QStringLiteral("/Treewarden")}) {
        if (!QFileInfo(helper).isExecutable()) {
            ADD_FAILURE() << helper.toStdString() << " is not built";
            return "a helper is not built";
        }
    }
    LanguageSelection::shared().select(AppLanguage::russian);
    return std::nullopt;
}

// Writes `size` random bytes in pieces; the file's SHA-256, empty when it could not be written.
inline QByteArray writeRandom(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(16 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, piece.size());
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        if (f.write(piece.constData(), n) != n)
            return {};
        hash.addData(QByteArrayView(piece.constData(), n));
        left -= n;
    }
    return hash.result().toHex();
}

inline QByteArray sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result().toHex() : QByteArray();
}

// Every file below `folder`, hidden ones too, by its path below the folder.
inline QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next().mid(folder.size() + 1));
    out.sort();
    return out;
}

// This test program again, as a process of its own running only the (disabled) test `test`
// ("Suite.DISABLED_Name"), its environment this one's with `settings` ("NAME=value") put in; its
// pid, or -1.
inline pid_t startThisProgram(const QByteArray &test, const QStringList &settings)
{
    const QByteArray program = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    QByteArray filter = "--gtest_filter=" + test;
    QByteArray disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {const_cast<char *>(program.constData()), filter.data(), disabled.data(), nullptr};
    std::vector<QByteArray> variables;
    const auto setHere = [&settings](const QByteArray &variable) {
        const QByteArray name = variable.left(variable.indexOf('=') + 1);
        return std::any_of(settings.cbegin(), settings.cend(), [&name](const QString &s) { return s.toUtf8().startsWith(name); });
    };
    for (char **e = environ; *e; ++e)
        if (!setHere(QByteArray(*e)))
            variables.emplace_back(*e);
    for (const QString &s : settings)
        variables.push_back(s.toUtf8());
    std::vector<char *> envp;
    for (QByteArray &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

// Every file below `folder` whose name begins with `name` (the file itself and its partial file).
inline QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(name))
            out.append(path);
    }
    out.sort();
    return out;
}

// The first column of every row SQLite answers for `sql` on the database at `path`, as text;
// empty when the database is absent or cannot be read.
inline QStringList sqliteColumn(const QString &path, const QString &sql)
{
    QStringList out;
    if (!QFileInfo::exists(path))
        return out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000); // the application's commit in progress holds the file's lock
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// One number SQLite answers for `sql` on the database at `path`: 0 when there is no database,
// -1 when it cannot be read.
inline qint64 sqliteNumber(const QString &path, const QString &sql)
{
    if (!QFileInfo::exists(path))
        return 0;
    const QStringList column = sqliteColumn(path, sql);
    bool ok = false;
    const qint64 value = column.value(0).toLongLong(&ok);
    return ok ? value : -1;
}

// The bytes the running download `job` has as the queue shows it live; -1 while it does not run.
inline qint64 liveReceived(DownloadQueueStore &queue, const QUuid &job)
{
    for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
        if (live.id == job)
            return live.received;
    return -1;
}

inline std::optional<DownloadQueueEntry> entryNamed(DownloadQueueStore &queue, const QString &name)
{
    for (const DownloadQueueEntry &entry : queue.queue().entries())
        if (entry.job.selection.remoteName == name)
            return entry;
    return std::nullopt;
}

inline QString queueLines(DownloadQueueStore &queue)
{
    QStringList lines;
    for (const DownloadQueueEntry &entry : queue.queue().entries())
        lines.append(entry.target + QStringLiteral(" kind=") + QString::number(int(entry.job.state.kind()))
                     + (entry.held ? QStringLiteral(" held") : QString()) + (entry.restartHold ? QStringLiteral(" restartHold") : QString())
                     + QStringLiteral(" ") + entry.problem.value_or(QString()));
    return lines.join(u'\n');
}

// The whole application as the executable makes it, on a settings folder that outlives it.
struct App : shelllive::LiveApp {
    explicit App(const QString &settings) : LiveApp(shelllive::hubHelper(), {settings, true}) {}
};

// The application on the settings kept in `home`/settings, its window shown; null when the
// window never showed.
inline std::unique_ptr<App> startOn(const QString &home)
{
    auto app = std::make_unique<App>(home + QStringLiteral("/settings"));
    if (!app->window() || !QTest::qWaitForWindowExposed(app->window()))
        return nullptr;
    return app;
}

// A folder `folder` of `count` files of `size` random bytes, named `name(i)`, written where ncdc
// shares from below `home`: each file's SHA-256 by its name; empty when a file could not be written.
inline QHash<QString, QByteArray> writeSharedFolder(const QString &home, const QString &folder, int count, qint64 size,
                                                     const std::function<QString(int)> &name)
{
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < count; ++i) {
        const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + folder + u'/' + name(i), size);
        if (digest.isEmpty())
            return {};
        digests.insert(name(i), digest);
    }
    return digests;
}

// The list of `nick` opened from the toolbar's search for `fileName`, and the folder `folder`
// selected in it: empty, or what went wrong.
inline QString selectFolderOfList(App &app, const QString &fileName, const QString &nick, const QString &folder,
                                  QUuid &listID)
{
    if (const QString opened = shelllive::openListFromSearch(app, fileName, nick, listID); !opened.isEmpty())
        return opened;
    return shelllive::selectFolderInList(app, listID, folder);
}

// ncdc as `nick`, sharing the files `names` written in `home`/ncdc/share, opening the hub at `url`.
inline bool ncdcShares(interop::NcdcPeer &ncdc, const QString &home, const QString &nick, const QStringList &names,
                       const QString &url)
{
    if (!interop::startSharingFolder(ncdc, home + QStringLiteral("/ncdc/session"), home + QStringLiteral("/ncdc/share"), nick,
                                     names))
        return false;
    ncdc.type(QStringLiteral("/open test ") + url);
    return true;
}

// What the queue's table on screen shows for the file named `name` in the column `column`, in
// `role`; empty until the list shows the file.
inline QString shownCell(App &app, const QString &name, const QString &column, int role = Qt::DisplayRole)
{
    for (auto *view : app.window()->findChildren<DownloadQueueView *>()) {
        if (!view->isVisible())
            continue;
        QueueTableModel *rows = view->tableModel();
        const int at = int(QueueTableModel::columnIDs().indexOf(column));
        for (int row = int(rows->folderCount()); row < rows->rowCount(); ++row)
            if (rows->data(rows->index(row, 0), Qt::DisplayRole).toString() == name)
                return rows->data(rows->index(row, at), role).toString();
    }
    return {};
}

// The downloads section's table listing the file named `name`, filtered by the toolbar's field
// so that the file is listed without its folders; its row, or none while it is not listed.
inline QModelIndex listedRow(App &app, const QString &name, QAbstractItemView *&table, bool show = true)
{
    // Showing the section again drops the table's selection.
    if (show)
        app.root->tabs().navigate(WorkspaceSection::downloads);
    MainWindow *window = app.window();
    table = nullptr;
    for (auto *view : window->findChildren<DownloadQueueView *>())
        if (view->isVisible())
            table = view->table();
    auto *filter = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    if (!table || !filter)
        return {};
    if (filter->text() != name) {
        filter->setFocus();
        filter->selectAll();
        QTest::keyClicks(filter, name);
    }
    const QAbstractItemModel *model = table->model();
    for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString() == name)
            return model->index(row, 0);
    return {};
}

// What the file's row says in the status column; empty while it is not listed.
inline QString statusOf(App &app, const QString &name)
{
    QAbstractItemView *table = nullptr;
    const QModelIndex row = listedRow(app, name, table);
    if (!row.isValid())
        return {};
    return row.sibling(row.row(), int(QueueTableModel::columnIDs().indexOf(QStringLiteral("status")))).data().toString();
}

// Ctrl+K, the nickname and the address, optionally kept as a favourite with the window's "+",
// then Return; `peer` listed as active. The store connected at that address, or null.
inline HubBrowserStore *connectToHub(App &app, const QString &url, bool keepAsFavorite, interop::NcdcPeer &ncdc,
                                     const QString &ownNick, const QString &peer)
{
    MainWindow *window = app.window();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = app.shell->windows().window(QStringLiteral("connect-hub"));
    EXPECT_TRUE(connect) << "Ctrl+K opened no connect window";
    if (!connect)
        return nullptr;
    auto *view = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    EXPECT_TRUE(view);
    if (!view)
        return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(connect));
    HubRegistry &hubs = app.root->hubs();
    const auto address = HubAddress::validating(url);
    EXPECT_TRUE(address.ok());
    if (!address.ok())
        return nullptr;
    const QString canonical = address->canonicalURL();
    shelllive::typeAndConnect(*view, ownNick, url, hubs, [&] {
        if (!keepAsFavorite)
            return;
        auto *add = view->findChild<QToolButton *>(QStringLiteral("hub.favorite.add"));
        EXPECT_TRUE(add && add->isEnabled());
        if (add)
            add->click();
    });
    // Another hub may be connected already: the one at this address is waited for.
    HubBrowserStore *store = nullptr;
    const bool connected = waitUntil([&] {
        store = hubs.store(canonical);
        return store && store->isConnected();
    }, 40000);
    EXPECT_TRUE(connected) << "not connected to " << url.toStdString();
    if (!connected)
        return nullptr;
    const bool listed = shelllive::waitForActivePeer(*store, ncdc, peer);
    EXPECT_TRUE(listed) << QStringList(store->users().directory().users.keys()).join(u',').toStdString();
    return listed ? store : nullptr;
}

// The application on the settings kept in `home`, downloading into `downloads`, connected to the
// hub at `url` (kept as a favourite) with `peer` listed, its downloads slowed to `kibps` KiB/s;
// null when a step failed.
inline std::unique_ptr<App> startSlowed(const QString &home, const QString &downloads, const QString &url,
                                        interop::NcdcPeer &ncdc, const QString &ownNick, const QString &peer, int kibps)
{
    if (!QDir().mkpath(downloads))
        return nullptr;
    auto app = startOn(home);
    if (!app)
        return nullptr;
    app->root->downloadQueue().setDownloadRoot(downloads);
    if (!connectToHub(*app, url, true, ncdc, ownNick, peer))
        return nullptr;
    TransferLimits::Settings limits = app->root->limits().settings();
    limits.download = {true, kibps};
    app->root->limits().update(limits);
    return app;
}

// The toolbar's search for `words`; once the one result named `name` shows, it is downloaded
// with the search's download button. False when the result never came.
inline bool findAndDownload(App &app, const QString &words, const QString &name)
{
    MainWindow *window = app.window();
    app.root->tabs().navigate(WorkspaceSection::search);
    QTest::qWait(100);
    // The toolbar belongs to the window's content, which is rebuilt; look it up now.
    WorkspaceBrowserTab *content = window->content();
    QLineEdit *query = content ? content->searchField() : nullptr;
    if (!query)
        return false;
    query->setFocus();
    query->selectAll();
    QTest::keyClicks(query, words);
    QTest::keyClick(query, Qt::Key_Return);
    const auto results = [window]() -> SearchResultsTable * {
        for (auto *table : window->findChildren<SearchResultsTable *>())
            if (table->isVisible())
                return table;
        return nullptr;
    };
    // A client still busy answers a later search: one is sent again now and then.
    QElapsedTimer asked;
    asked.start();
    if (!waitUntil([&] {
            if (asked.elapsed() > 8000) {
                QTest::keyClick(query, Qt::Key_Return);
                asked.restart();
            }
            return results() && results()->rows().size() == 1 && results()->rows().front().name == name;
        }, 45000))
        return false;
    results()->topLevelItem(0)->setSelected(true);
    results()->setCurrentItem(results()->topLevelItem(0));
    auto *download = window->findChild<QAction *>(QStringLiteral("search.download"));
    if (!download || !waitUntil([&] { return download->isEnabled(); }, 5000))
        return false;
    download->trigger();
    return true;
}

// What the search's own line beside the results shows (a download's outcome); empty when none.
inline QString searchNotice(App &app)
{
    for (auto *pane : app.window()->findChildren<SearchDocumentPane *>())
        if (pane->isVisible())
            if (auto *line = pane->findChild<QLabel *>(QStringLiteral("search.document.notice")); line && line->isVisible())
                return line->text();
    return {};
}

// Ctrl+, and the downloads pane of the settings: the pane, or null.
inline QWidget *downloadsSettings(App &app, SettingsWindow *&settings)
{
    MainWindow *window = app.window();
    window->activateWindow();
    // The menu's shortcut answers only in the active window: on a busy machine a window shown
    // again after a restart becomes active some turns after it asked.
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    settings = qobject_cast<SettingsWindow *>(app.shell->windows().window(QStringLiteral("settings")));
    if (!settings || !QTest::qWaitForWindowExposed(settings))
        return nullptr;
    settings->select(SettingsPane::downloads);
    return settings->paneWidget(SettingsPane::downloads);
}

// "Убрать недоступные" in the downloads pane, confirmed with "Убрать из очереди"; true once the
// confirmation was answered.
inline bool removeUnavailable(QWidget &pane)
{
    auto *tidy = pane.findChild<QPushButton *>(QStringLiteral("downloads.removeSourceless"));
    if (!tidy)
        return false;
    tidy->click();
    QMessageBox *confirm = nullptr;
    if (!waitUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                    && box->objectName() == QStringLiteral("downloads.cleanupConfirmation"))
                    confirm = box;
            return confirm != nullptr;
        }, 5000))
        return false;
    for (QAbstractButton *button : confirm->buttons())
        if (button->text() == QStringLiteral("Убрать из очереди")) {
            button->click();
            return true;
        }
    return false;
}

} // namespace queuelive
