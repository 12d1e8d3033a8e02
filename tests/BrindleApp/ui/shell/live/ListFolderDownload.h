#pragma once
// A folder of a user's file list downloaded through the window, as a person does it: one of its
// files found with the toolbar's search, the user's list opened from the result's menu, the
// folder selected in the list and downloaded from the list's menu, the queueing confirmed. The
// steps read the window's Russian texts (the caller selects the language). Each answers with
// what went wrong, empty when it went well, so a test and a benchmark can both use them.
#include "ConnectWindowTyping.h"

#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/center/SearchRow.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/filelists/SavedFileListTable.h"
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

namespace shelllive {

// Runs the event loop until `done` holds (looked at every 20 ms) or `ms` pass. Unlike a wait made
// of short sleeps it never holds the main thread itself, so a stall meter sees the
// application's own gaps only.
inline bool runUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    bool met = false;
    bool looking = false; // `done` may run an event loop of its own, where the timer fires again
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (looking)
            return;
        looking = true;
        met = done();
        if (met || clock.elapsed() > ms)
            loop.quit();
        looking = false;
    });
    look.start(20);
    loop.exec();
    return met;
}

// The list of `nick` among the window's file lists, once it is there.
inline std::optional<QUuid> listOf(const WorkspaceTabs &tabs, const QString &nick)
{
    for (const WorkspaceFileListEntry &entry : tabs.fileLists())
        if (entry.remote() && entry.remote()->nickname == nick)
            return entry.id;
    return std::nullopt;
}

// The pane that shows the list `id` as the window has it now: the window may build it anew.
inline SavedFileListPane *shownListPane(MainWindow &window, const WorkspaceTabs &tabs, const QUuid &id)
{
    WorkspaceFileListPresentation *shown = tabs.existingPresentation(id);
    if (!shown)
        return nullptr;
    for (auto *detail : window.findChildren<WorkspaceFileListDetail *>())
        if (detail->pane() && &detail->pane()->store() == &shown->store())
            return detail->pane();
    return nullptr;
}

// The toolbar's search for `fileName`; from the menu of the result of that name, the list of
// the user who has it is opened and shown in the file lists section. `listID` is the list's.
inline QString openListFromSearch(LiveApp &app, const QString &fileName, const QString &nick, QUuid &listID, int ms = 40000)
{
    MainWindow *window = app.window();
    WorkspaceTabs &tabs = app.root->tabs();
    tabs.navigate(WorkspaceSection::search);
    auto *query = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    if (!query)
        return QStringLiteral("the window has no search field");
    SearchResultsTable *table = nullptr;
    QString row;
    const bool found = searchUntil(*query, fileName, [&] {
        for (auto *shown : window->findChildren<SearchResultsTable *>())
            if (shown->isVisible())
                for (const SearchRow &r : shown->rows())
                    if (r.name == fileName) {
                        table = shown;
                        row = r.id;
                        return true;
                    }
        return false;
    }, ms);
    if (!found)
        return QStringLiteral("the search found no ") + fileName;
    {
        std::unique_ptr<QMenu> menu = table->menu({row});
        QAction *open = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Открыть список файлов пользователя") && action->isEnabled())
                open = action;
        if (!open)
            return QStringLiteral("the result's menu cannot open the user's list");
        open->trigger();
    }
    std::optional<QUuid> id;
    if (!syncwait::waitUntil([&] { return (id = listOf(tabs, nick)).has_value(); }, 10000))
        return QStringLiteral("no list of ") + nick + QStringLiteral(" was opened");
    listID = *id;
    tabs.setSelectedList(listID);
    tabs.navigate(WorkspaceSection::fileLists);
    return {};
}

// Once the list `id` has come and shows a folder named `folderName`, its parent is shown and the
// folder selected.
inline QString selectFolderInList(LiveApp &app, const QUuid &id, const QString &folderName, int ms = 60000)
{
    MainWindow &window = *app.window();
    WorkspaceTabs &tabs = app.root->tabs();
    const auto pane = [&] { return shownListPane(window, tabs, id); };
    qint64 folder = -1;
    const bool shown = syncwait::waitUntil([&] {
        if (!pane() || !pane()->store().document())
            return false;
        const DCFileList &list = *pane()->store().document();
        for (qint64 node = 0; node < list.nodeCount() && folder < 0; ++node)
            if (list.name(node) == folderName)
                folder = node;
        return folder >= 0;
    }, ms);
    if (!shown)
        return QStringLiteral("the list showed no folder ") + folderName + QStringLiteral(" (")
               + (pane() ? pane()->stateTitle() : QStringLiteral("no pane")) + u')';
    SavedFileListStore &list = pane()->store();
    list.navigate(*list.document()->parentID(folder), std::nullopt, true);
    if (!syncwait::waitUntil([&] { return !list.isFiltering(); }, 10000))
        return QStringLiteral("the list's folder was never shown");
    list.select({folder});
    return {};
}

// "Скачать" from the menu of the list `id` for what it has selected, and the confirmation of the
// queueing answered with its first button. `acting` is called as the action is picked, once the
// menu is made (a person's right click comes turns before the click on the action).
inline QString downloadSelectionFromMenu(LiveApp &app, const QUuid &id, int ms = 30000, const std::function<void()> &acting = {})
{
    SavedFileListPane *pane = shownListPane(*app.window(), app.root->tabs(), id);
    if (!pane)
        return QStringLiteral("the list is not shown");
    {
        QMenu menu;
        pane->table().fillMenu(menu);
        if (menu.actions().isEmpty())
            return QStringLiteral("the list's menu is empty");
        QAction *download = menu.actions().front();
        if (download->text() != QStringLiteral("Скачать") || !download->isEnabled())
            return QStringLiteral("the list's menu begins with ") + download->text()
                   + (download->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        if (acting)
            acting();
        download->trigger();
    }
    QPushButton *confirm = nullptr;
    if (!runUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *button = top->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button0"));
                    button && button->isVisible())
                    confirm = button;
            return confirm != nullptr;
        }, ms))
        return QStringLiteral("no confirmation of the folder was shown");
    confirm->click();
    return {};
}

} // namespace shelllive
