#pragma once
// The main window: the application's menus, the toolbar, and the workspace (sidebar, section
// panes, status bar, bottom transfers pane, inspector) of the hub registry's active store. Its
// title is the current section's title (with the launcher badge's "(n) " in front). It is the
// tab model's browser window while it is open, takes dropped list files, offers its file and
// view actions to the menus while it is the active window, and runs `onAppear` the first time
// it is shown.
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"
#include "BrindleApp/ui/main/WorkspaceServices.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class DockTile;
class HubRegistryBrowserRoot;
class LiveWindowTitle;
class QToolBar;
class WorkspaceBrowserTab;
class WorkspaceTableFocus;
class WorkspaceTabs;
enum class WorkspaceSection;

class MainWindow : public QMainWindow, public WorkspaceCommandTarget {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{1200, 760};
    static constexpr int minimumContentHeight = 500;

    MainWindow(WorkspaceTabs &tabs, DockTile *badge, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The stores the workspace shows; the content is built anew with them.
    void setServices(WorkspaceServices services);
    const WorkspaceServices &services() const { return m_services; }

    // A section's view given by the composition root; it takes the place of the built pane.
    void setSectionView(WorkspaceSection section, QWidget *view);
    // The bottom transfers pane's view.
    void setTransfersPane(QWidget *view);
    QString sectionTitle() const;
    WorkspaceTabs &tabs() const { return m_tabs; }

    WorkspaceBrowserTab *content() const;
    HubRegistryBrowserRoot *root() const { return m_root; }
    // Find (Ctrl+F) comes from the application's menus from now on, not from the window itself.
    void leaveFindToMenus();
    // The window's offer to the "Хаб" menu; none without a hub store.
    std::optional<HubBrowserCommandActions> hubCommandActions() const;

    // WorkspaceCommandTarget
    void openFileList() override;
    bool sidebarShown() const override;
    void setSidebarShown(bool shown) override;
    bool isFullScreenWindow() const override { return isFullScreen(); }
    bool canFullScreen() const override;
    void toggleFullScreen() override;

    std::function<void()> onAppear;

signals:
    // What the window offers to the menus may have changed.
    void commandsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void rebuild();
    void adopt(WorkspaceBrowserTab *tab);
    void releaseToolBar();
    void showSection();

    WorkspaceTabs &m_tabs;
    WorkspaceServices m_services;
    LiveWindowTitle *m_title = nullptr;
    HubRegistryBrowserRoot *m_root = nullptr;
    QPointer<QToolBar> m_toolBar;
    // The content the toolbar came from: its field and buttons call into it.
    QPointer<WorkspaceBrowserTab> m_toolBarOwner;
    QPointer<QAction> m_find;
    QHash<int, QPointer<QWidget>> m_views;
    QPointer<QWidget> m_transfers;
    bool m_appeared = false;
};
