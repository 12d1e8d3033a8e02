#pragma once
// The workspace's share of the application menus: "Новый поиск", one item per section with its
// digit shortcut (Ctrl+1 … Ctrl+0), "Открыть список файлов…" for the focused main window, and
// the View menu's sidebar and full-screen switches. Each action exists once and its shortcut
// works in every window of the application; the items that act on a main window are enabled
// only while a main window is the active window, and are refreshed when the focus moves and
// when a menu is about to show.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class WorkspaceTabs;
enum class WorkspaceSection;

// What a main window offers to the menus while it is the active window.
class WorkspaceCommandTarget {
public:
    virtual ~WorkspaceCommandTarget() = default;
    // Asks for a stored file list and opens it in this window.
    virtual void openFileList() = 0;
    virtual bool sidebarShown() const = 0;
    virtual void setSidebarShown(bool shown) = 0;
    virtual bool isFullScreenWindow() const = 0;
    virtual bool canFullScreen() const = 0;
    virtual void toggleFullScreen() = 0;

    // The main window that is the application's active window, if any.
    static WorkspaceCommandTarget *focused();
};

class WorkspaceCommands : public QObject {
    Q_OBJECT
public:
    // `openBrowser` opens the main window again when a section is chosen while it is closed.
    WorkspaceCommands(WorkspaceTabs &tabs, std::function<void()> openBrowser, QObject *parent = nullptr);
    ~WorkspaceCommands() override;

    // "newSearch", "section.<raw value>", "openFileList", "sidebar", "fullScreen".
    QAction *action(const QString &name) const;
    QAction *sectionAction(WorkspaceSection section) const;

    // Groups 1 and 3 of the File menu: "Новый поиск" and a separator first, then a separator
    // and "Открыть список файлов…" where the menu's new-item group ends.
    void addNewItems(QMenu *file);
    void addOpenItems(QMenu *file);
    // The View menu: the ten sections, a separator, the sidebar and full-screen switches.
    void addViewItems(QMenu *view);
    // A File and a View menu of their own, for a bar that has none.
    void install(QMenuBar *bar);

    // Titles in the interface language, enablement for the active window.
    void refresh();

private:
    QAction *make(const QString &name, const QKeySequence &shortcut, std::function<void()> run);
    void watch(QMenu *menu);

    WorkspaceTabs &m_tabs;
    std::function<void()> m_openBrowser;
    QList<QAction *> m_actions;
};
