#pragma once
// The content of the main window: the sidebar with its activity footer on the left, the selected
// section's pane in the middle with the hub notices above it, its status bar below it and the
// bottom transfers pane under a draggable divider, and the hub inspector on the right edge. It
// also builds the window's toolbar (connect, new message, inspector, the title and the search
// field) and takes dropped list files. What the panes show is decided by HubWindowLayout from
// the shared tab model, this window's own choices and which stores it has.
#include "BrindleApp/hubwindow/HubWindowLayout.h"
#include "BrindleApp/search/HubSearchDraft.h"
#include "BrindleApp/search/center/SearchScope.h"
#include "BrindleApp/ui/main/WorkspaceBrowserToolbar.h"
#include "BrindleApp/ui/main/WorkspacePaneHost.h"
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <QHash>
#include <QStringList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class SavedFileListStore;
class HubBrowserInspector;
class HubBrowserStatusBar;
class UserDefaults;
class WorkspaceBrowserSheets;
class HubWindowActions;
struct HubBrowserCommandActions;
class NextTurn;
class PaneDivider;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class SearchDocument;
class WorkspaceActivityView;
class WorkspaceSidebarView;
class WorkspaceTabs;

class WorkspaceBrowserTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarMinimum = 200;
    static constexpr int sidebarIdeal = 220;
    static constexpr int sidebarMaximum = 300;
    static constexpr int inspectorMinimum = 260;
    static constexpr int inspectorIdeal = 300;
    static constexpr int inspectorMaximum = 400;

    WorkspaceBrowserTab(WorkspaceTabs &tabs, WorkspaceServices services, QWidget *parent = nullptr);
    ~WorkspaceBrowserTab() override;

    // The section's pane given by the composition root; it replaces the built one.
    void setSectionView(WorkspaceSection section, QWidget *view);
    // The bottom pane's content (the transfers view); none leaves the pane out.
    void setTransfersPane(QWidget *pane);

    HubWindowInputs inputs() const;
    HubWindowLayout layout() const { return HubWindowLayout(inputs()); }
    // The window's hub store: the services' own, else the registry's active one.
    HubBrowserStore *store() const;

    // The list files among dropped URLs, in order: local files, not folders, whose lower-cased
    // name ends in ".xml" or ".xml.bz2".
    static QList<QUrl> listFiles(const QList<QUrl> &urls);
    // Opens the dropped list files and selects the last; false when none was taken.
    bool dropLists(const QList<QUrl> &urls);
    // The open panel for a stored list, on this window (once at a time).
    void chooseList();
    // Opens one list file and shows it, unless the window is gone from the tab model.
    void openList(const QUrl &file);

    QToolBar *toolBar() const { return m_toolBar; }
    WorkspaceSidebarView *sidebar() const { return m_sidebar; }
    QWidget *sidebarColumn() const { return m_sidebarColumn; }
    QWidget *currentPane() const { return m_panes->current(); }
    QWidget *transfersPane() const { return m_transfersHost; }
    PaneDivider *transfersDivider() const { return m_divider; }
    HubBrowserStatusBar *statusBar() const { return m_hubStatus; }
    HubBrowserInspector *inspector() const { return m_inspector; }
    QLineEdit *searchField() const { return m_toolBar->field(); }
    // The search field's menu of recent searches, filled each time it opens.
    QMenu *recentSearchesMenu() const { return m_toolBar->recentSearchesMenu(); }
    QAction *recentSearchesAction() const { return m_toolBar->recentSearchesAction(); }
    WorkspaceActivityView *activity() const { return m_activity; }

    // The window's hub actions (opening a user's list, writing to a user); none without a store.
    HubWindowActions *actions() const { return m_actions.get(); }
    // The form that starts a private conversation on one of the connected hubs.
    void newConversation();
    // What the window offers to the "Хаб" menu now; none without a hub store.
    std::optional<HubBrowserCommandActions> commandActions() const;

    bool sidebarShown() const;
    void setSidebarShown(bool shown);
    // Find: a hub section switches to search; the field takes the focus.
    void focusSearch();
    void setShowsInspector(bool shows);
    // The bottom pane's height for a detail area `available` high, as laid out.
    int transfersPaneHeight() const;

signals:
    // The detail title or subtitle changed.
    void titleChanged(const QString &title, const QString &subtitle);
    // The window was brought up to date (its offer to the menus may have changed).
    void refreshed();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The pane host reads and writes what the window remembers for its panes.
    friend class WorkspacePaneHost;

    struct Local {
        HubsScope hubsScope = HubsScope::mine;
        UsersScope usersScope = UsersScope::hub;
        bool showsInspector = false;
        std::optional<QString> selectedHub;
        QSet<QString> selectedHubs;
        HubSearchDraft draft;
        SearchScope scope;
        std::optional<QString> validationError;
        QHash<int, QString> filters; // by HubWindowLayout::Field
    };

    void schedule();
    void refresh();
    // The texts made once with the window, in the interface language.
    void retitle();
    // The hub store changed: the window is laid out again only when its snapshot of the store
    // did; a chat line or a user update refreshes the status bar alone.
    void storeChanged();
    void refreshNotices(const HubWindowLayout &layout);
    void refreshStatus(const HubWindowLayout &layout);
    void refreshTransfersPane(const HubWindowLayout &layout);
    void refreshToolbar(const HubWindowLayout &layout);
    void refreshInspector(const HubWindowLayout &layout);
    void fieldEdited(const QString &text);
    void submit();
    // A new search of the draft in the chosen scope, shown when it starts.
    void startDraftSearch();
    // The user menu of the panes that list other users.
    UserMenuContext userMenu();
    void connectPressed();
    std::optional<QUuid> shownSearchID() const;
    SearchDocument *shownSearch() const;
    // The store of the file list the section shows, if one is shown.
    SavedFileListStore *shownListStore() const;
    UserDefaults &defaults() const;
    void watch(QObject *object);

    WorkspaceTabs &m_tabs;
    WorkspaceServices m_services;
    mutable Local m_local; // the hubs marked in the own table are read when the inputs are
    std::unique_ptr<HubWindowActions> m_actions;
    std::unique_ptr<WorkspacePaneHost> m_panes;
    WorkspaceBrowserSheets *m_sheets;
    QPointer<HubBrowserStore> m_watchedStore;

    QSplitter *m_split;
    QWidget *m_sidebarColumn;
    WorkspaceSidebarView *m_sidebar;
    WorkspaceActivityView *m_activity = nullptr;
    QWidget *m_detail;
    QLabel *m_error;
    QWidget *m_password;
    QLabel *m_passwordText;
    QPushButton *m_passwordButton;
    QLabel *m_passwordNote;
    // What the keyring made of the newest save or forget of this hub's password, when the user
    // has not seen it where it was asked.
    QLabel *m_keyringWord;
    QWidget *m_statusLine;
    HubBrowserStatusBar *m_hubStatus;
    QWidget *m_searchStatus = nullptr;
    PaneDivider *m_divider;
    QWidget *m_transfersHost;
    QPointer<QWidget> m_transfersView;
    HubBrowserInspector *m_inspector;

    WorkspaceBrowserToolbar *m_toolBar;
    QUuid m_connection;
    std::optional<QStringList> m_connectedHubs; // the registry's connected hubs at the last pass
    NextTurn *m_later = nullptr;
    NextTurn *m_storeLater = nullptr;
    std::optional<HubWindowState> m_heldState;
};
