#pragma once
// What a workspace window shows around its section pane, decided from the tab model's selection,
// the window's state and which stores it has: the pane of each section, the hub session, the
// status bar, hub notices, the inspector, the bottom transfers pane, the title and subtitle,
// the search field's prompt and the toolbar's buttons.
#include "BrindleApp/hubwindow/HubWindowState.h"
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/workspace/WorkspaceFileListEntry.h"
#include "BrindleApp/workspace/WorkspaceSection.h"
#include "BrindleApp/workspace/UsersScope.h"

#include <QSet>
#include <QString>

#include <optional>

// The window's inputs at one moment.
struct HubWindowInputs {
    WorkspaceSection section = WorkspaceSection::hubs;
    std::optional<QString> selectedHub; // the tab model's
    std::optional<WorkspaceConversation> selectedConversation;

    bool hasRegistry = false;
    bool hasPublicHubs = false;
    bool hasDownloads = false;
    bool hasSharing = false;
    bool hasHistory = false;

    bool storeHasSession = false;
    std::optional<QString> storeAddress; // canonical URL of the store's active address
    QString storeTitle;
    bool storeCanConnect = false;

    // The search shown in the search section (none when no document is shown) and whether its
    // request searches by TTH; whether the draft in use has the TTH type.
    bool searchShown = false;
    bool shownSearchIsTTH = false;
    bool draftIsTTH = false;
    bool listShown = false;                            // a list store is shown
    std::optional<WorkspaceFileListEntry> shownListEntry;
    std::optional<QString> conversationHubTitle;       // the selected conversation's hub store title

    HubsScope hubsScope = HubsScope::mine;
    UsersScope usersScope = UsersScope::hub;
    bool showsInspector = false;
    bool showsTransfersPane = true;
    QSet<QString> selectedHubs;
    bool anyHubConnected = false; // with a registry: some connected store; else the window's store
};

enum class HubWindowPane {
    hubSession, hubList, hubsTabs,
    searchUnavailable, searchPane, searchHome,
    messagesDetail, hubChat,
    favoriteUsers, hubUsers,
    fileList,
    queueUnavailable, downloadQueue, queuePeopleUnavailable, queuePeople,
    transfersUnavailable, transfers,
    historyUnavailable, finished,
    sharingUnavailable, sharing,
};

enum class HubWindowStatusBar { none, hubStatus, chatStatus, searchHome };

struct HubWindowToolbar {
    bool connect = false;
    bool connectEnabled = false;
    QString connectHelp;
    bool newMessage = false;
    bool newMessageEnabled = false;
    bool inspector = false;
};

class HubWindowLayout {
public:
    // Shared by every window: whether the bottom transfers pane shows, and its height.
    static inline const QString showsTransfersPaneKey = QStringLiteral("workspace.showsTransfersPane");
    static inline const QString transfersPaneHeightKey = QStringLiteral("workspace.transfersPaneHeight");
    static constexpr double transfersPaneDefaultHeight = 170;
    static constexpr double transfersPaneMinimum = 120;
    static constexpr double transfersPaneMaximum = 600;
    static constexpr double transfersPaneReserve = 248;

    explicit HubWindowLayout(HubWindowInputs inputs) : m(std::move(inputs)) {}

    bool showsHubSession() const;
    HubWindowPane pane() const;
    // A placeholder's text and symbol for the unavailable panes; empty for the others.
    static QString placeholderTitle(HubWindowPane pane);
    static QString placeholderSymbol(HubWindowPane pane);
    bool showsHubNotices() const;
    HubWindowStatusBar statusBar() const;
    bool inspectorAvailable() const;
    bool showsInspector() const { return m.showsInspector && inspectorAvailable(); }
    // The flag stored when the inspector binding is written; unchanged while unavailable.
    bool inspectorAfterWrite(bool value) const { return inspectorAvailable() ? value : m.showsInspector; }
    bool showsTransfersPane() const;
    // The most and the shown height of the bottom pane in a detail area `available` high.
    static double transfersPaneMaximumFor(double available);
    static double transfersPaneHeight(double stored, double available);
    QString detailTitle() const;
    QString detailSubtitle() const;
    QString searchPrompt() const;
    // Hubs are chosen: a registry, the own table in front and some marked.
    bool hubsChosen() const;
    HubWindowToolbar toolbar() const;
    // What the Find command does: switches a hub section to search.
    std::optional<WorkspaceSection> findSection() const;
    // The favourite the inspector describes: the one marked hub (one selected without a
    // registry), else the favourite of the current connection when that is the one selected.
    std::optional<HubFavorite> inspectedFavorite(const std::vector<HubFavorite> &favorites,
                                                 const std::optional<HubFavorite> &currentConnection) const;
    // Recent searches are offered only in the search section of a window with a registry.
    bool offersRecentSearches() const { return m.section == WorkspaceSection::search && m.hasRegistry; }
    // Which text the window's search field reads and writes in the current section; `none`
    // reads empty and drops writes (the messages section, or a store that is missing).
    enum class Field { none, usersFilter, publicHubsFilter, hubFilter, searchQuery, draftQuery, listQuery,
                       downloadsSearch, peopleFilter, transfersFilter, finishedFilter, sharingFilter };
    Field field() const;
    // What Return in the search field does with its text.
    enum class Submit { nothing, searchAgain, newSearch };
    Submit submit(const QString &text) const;

private:
    HubWindowInputs m;
};
