#pragma once
// The queue's menu-bar commands: a "Поиск" menu whose "Найти…" (Ctrl+F) moves to the queue's
// search of the window in front, and the "Сортировать папки очереди" submenu that chooses the
// folder outline's order (kept under "queue.folderOrder.v1", followed by every downloads section).
#include "BrindleApp/ui/queue/model/QueueFolderTree.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QWidget;
class UserDefaults;

class QueueWindowCommands : public QObject {
    Q_OBJECT
public:
    explicit QueueWindowCommands(UserDefaults &defaults, QObject *parent = nullptr);

    // The window in front publishes its find action; none disables "Найти…".
    void setFind(std::function<void()> find);
    // The "Поиск" menu; its shortcut works in every window of the application.
    QMenu *searchMenu(QWidget *parent);
    // The folder-order submenu, to be placed in the View menu.
    QMenu *folderOrderMenu(QWidget *parent);

    static QueueFolderTree::Order storedOrder(const UserDefaults &defaults);

private:
    UserDefaults &m_defaults;
    std::function<void()> m_find;
    // Lives in the menu bar of a window, which may close before these commands end.
    QPointer<QAction> m_findAction;
};
