/*
 * Builds the main window's content (sidebar, detail column, inspector and toolbar) and keeps it in
 * step with the stores. Change signals do not update views directly: they ask m_later for a full
 * refresh or m_storeLater for a check of the hub store, and both run one turn later. A refresh
 * computes one HubWindowLayout, reconciles the chosen hub with the registry and hands the same
 * layout to each part. What the user types or drags goes the other way, into a store, the defaults
 * or m_local, from where the next refresh reads it back.
 */
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"

#include "BrindleApp/hubdirectory/HubPasswordStore.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/ui/main/NextTurn.h"
#include "BrindleApp/ui/main/WorkspaceBrowserSheets.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/app/PaneDivider.h"
#include "BrindleApp/ui/filelists/SavedFileListPicker.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/HubListView.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"
#include "BrindleApp/ui/main/WorkspaceSurfaces.h"
#include "BrindleApp/ui/search/SearchHomeView.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"
#include "BrindleApp/ui/transfers/ToolbarSearchFocus.h"
#include "BrindleApp/ui/main/WorkspaceUserMenu.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/workspace/WorkspaceConversations.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

using P = HubWindowPane;
using S = WorkspaceSection;

// Falls back to the shared standard defaults, so callers need no null check of their own.
UserDefaults &WorkspaceBrowserTab::defaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::standard();
}

WorkspaceBrowserTab::WorkspaceBrowserTab(WorkspaceTabs &tabs, WorkspaceServices services, QWidget *parent)
    : QWidget(parent), m_tabs(tabs), m_services(std::move(services))
{
    setObjectName(QStringLiteral("workspace.browser"));
    // Two separate gatherers: m_later lays out everything, while m_storeLater goes through
    // storeChanged, which can settle for the status bar when the hub store announces minor changes
    // often. A request on one leaves the other alone.
    m_later = new NextTurn(this, [this] { refresh(); });
    m_storeLater = new NextTurn(this, [this] { storeChanged(); });
    setAcceptDrops(true);
    m_sheets = new WorkspaceBrowserSheets(*this, m_services.hubs, m_services.passwords);
    // The actions are bound to the hub store found at construction. Without one m_actions stays
    // null, so each later use has to check it, and startDraftSearch takes its other route.
    if (HubBrowserStore *hub = store()) {
        m_actions = std::make_unique<HubWindowActions>(*hub, &m_tabs, m_services.hubs, m_services.passwords);
        m_actions->openConnection = m_services.openConnection;
        m_actions->userListError = [this](const QString &text) { m_sheets->listError(text); };
        if (m_services.listLoader)
            m_actions->listLoader = [load = m_services.listLoader](const RemoteFileListSource &source, HubBrowserStore &) {
                return load(source);
            };
        m_actions->showNewConversation = [this] { newConversation(); };
        m_actions->showCommandSheet = [this](const HubUserCommandRequest &request) { m_sheets->command(request); };
        m_actions->activateSearch = [this](const QUuid &id) {
            // The search is selected before the section is entered, so the search section has its
            // document as soon as it is the current one.
            m_tabs.setSelectedSearch(id);
            m_tabs.navigate(S::search);
        };
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The sidebar, detail and inspector dividers carry a grip and say what dragging them does.
    m_split = new GripSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    outer->addWidget(m_split);

    // Sidebar column: the outline, and under it the activity footer when the registry is there.
    m_sidebarColumn = new QWidget(m_split);
    m_sidebarColumn->setObjectName(QStringLiteral("workspace.sidebarColumn"));
    m_sidebarColumn->setMinimumWidth(sidebarMinimum);
    m_sidebarColumn->setMaximumWidth(sidebarMaximum);
    WorkspaceSurfaces::bar(m_sidebarColumn);
    auto *column = new QVBoxLayout(m_sidebarColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_sidebar = new WorkspaceSidebarView(m_tabs, m_services, m_sidebarColumn);
    m_sidebar->setBackgroundRole(QPalette::Window);
    m_sidebar->viewport()->setBackgroundRole(QPalette::Window);
    column->addWidget(m_sidebar, 1);
    // Without either registry there is no footer and m_activity is not created.
    if (m_services.registry || m_services.hubs) {
        column->addWidget(WorkspaceSurfaces::line(m_sidebarColumn));
        m_activity = new WorkspaceActivityView(m_services, SearchClock::system(), m_sidebarColumn);
        column->addWidget(m_activity);
    }

    // Detail column.
    m_detail = new QWidget(m_split);
    m_detail->setObjectName(QStringLiteral("workspace.detail"));
    m_detail->setMinimumWidth(550);
    auto *detail = new QVBoxLayout(m_detail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    m_error = new QLabel(m_detail);
    m_error->setObjectName(QStringLiteral("hub.notice.error"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setContentsMargins(12, 12, 12, 12);
    m_error->setStyleSheet(QStringLiteral("color: #c62828;"));
    WorkspaceSurfaces::bar(m_error);
    detail->addWidget(m_error);
    m_password = new QWidget(m_detail);
    m_password->setObjectName(QStringLiteral("hub.notice.password"));
    WorkspaceSurfaces::bar(m_password);
    auto *passwordRow = new QHBoxLayout(m_password);
    passwordRow->setContentsMargins(12, 12, 12, 12);
    auto *lock = new QLabel(m_password);
    lock->setPixmap(WorkspaceIcons::icon(QStringLiteral("lock")).pixmap(16, 16));
    passwordRow->addWidget(lock);
    auto *question = new QVBoxLayout;
    question->setSpacing(2);
    m_passwordText = new QLabel(m_password);
    question->addWidget(m_passwordText);
    // Why the remembered password did not do: the keyring did not answer, or the hub refused it.
    m_passwordNote = new QLabel(m_password);
    m_passwordNote->setObjectName(QStringLiteral("hub.notice.password.reason"));
    m_passwordNote->setTextFormat(Qt::PlainText); // the hub's own words, never markup
    m_passwordNote->setWordWrap(true);
    m_passwordNote->setForegroundRole(QPalette::PlaceholderText);
    question->addWidget(m_passwordNote);
    passwordRow->addLayout(question, 1);
    m_passwordButton = new QPushButton(m_password);
    connect(m_passwordButton, &QPushButton::clicked, this, [this] { m_sheets->openPassword(); });
    passwordRow->addWidget(m_passwordButton);
    detail->addWidget(m_password);
    m_keyringWord = new QLabel(m_detail);
    m_keyringWord->setObjectName(QStringLiteral("hub.notice.keyring"));
    m_keyringWord->setTextFormat(Qt::PlainText); // may carry the keyring's own words
    m_keyringWord->setWordWrap(true);
    m_keyringWord->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_keyringWord->setContentsMargins(12, 12, 12, 12);
    m_keyringWord->hide();
    WorkspaceSurfaces::bar(m_keyringWord);
    detail->addWidget(m_keyringWord);
    // The keyring's words are watched under the same condition that refreshNotices uses to show
    // them, and on the later turn like other changes.
    if (m_services.hubs && m_services.passwords)
        m_services.passwords->watchWords(this, [this] { schedule(); });
    auto *paneBox = new QVBoxLayout;
    paneBox->setSpacing(0);
    detail->addLayout(paneBox, 1);
    m_panes = std::make_unique<WorkspacePaneHost>(*this, m_detail, paneBox);
    m_statusLine = WorkspaceSurfaces::line(m_detail);
    detail->addWidget(m_statusLine);
    m_hubStatus = new HubBrowserStatusBar(m_detail);
    WorkspaceSurfaces::bar(m_hubStatus);
    detail->addWidget(m_hubStatus);
    // m_searchStatus exists only with a search centre and a registry; refreshStatus checks it for
    // null for this reason.
    if (m_services.hubs && m_services.hubs->searches() && m_services.registry) {
        m_searchStatus = new SearchHomeStatusBar(m_services.hubs->searches(), m_services.registry, m_detail);
        detail->addWidget(m_searchStatus);
    }
    m_divider = new PaneDivider(PaneDivider::Orientation::horizontal, m_detail);
    detail->addWidget(m_divider);
    m_transfersHost = new QWidget(m_detail);
    m_transfersHost->setObjectName(QStringLiteral("workspace.transfersPane"));
    auto *host = new QVBoxLayout(m_transfersHost);
    host->setContentsMargins(0, 0, 0, 0);
    detail->addWidget(m_transfersHost);
    UserDefaults &defaults = this->defaults();
    // A first binding with the general limits. refreshTransfersPane binds again with a maximum
    // that fits the detail column's real height, which is not known yet here.
    m_divider->bind(
        [this] { return double(transfersPaneHeight()); },
        [&defaults](double height) { defaults.set(HubWindowLayout::transfersPaneHeightKey, height); }, HubWindowLayout::transfersPaneMinimum,
        HubWindowLayout::transfersPaneMaximum);

    // Inspector column.
    m_inspector = new HubBrowserInspector(store(), m_split);
    m_inspector->setMinimumWidth(inspectorMinimum);
    m_inspector->setMaximumWidth(inspectorMaximum);
    m_inspector->hide();
    // Passwords are handed on only when there is a hub registry, the same pairing the keyring
    // notice asks for.
    m_inspector->setPasswords(m_services.hubs ? m_services.passwords : nullptr);
    // Extra width goes to the detail column alone: when the window grows, the sidebar and the
    // inspector keep their widths.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setStretchFactor(2, 0);
    m_split->setSizes({sidebarIdeal, 1000, inspectorIdeal});

    // The toolbar calls back through these hooks and holds no state of the tab. The layout is
    // asked at the time of each call, so the answer fits the section shown then.
    WorkspaceBrowserToolbar::Hooks bar;
    bar.connect = [this] { connectPressed(); };
    bar.newMessage = [this] { newConversation(); };
    bar.toggleInspector = [this] { setShowsInspector(!m_local.showsInspector); };
    bar.edited = [this](const QString &text) { fieldEdited(text); };
    bar.submitted = [this] { submit(); };
    bar.searches = [this]() -> SearchCenter * { return m_services.hubs ? m_services.hubs->searches() : nullptr; };
    bar.offersRecentSearches = [this] { return layout().offersRecentSearches(); };
    m_toolBar = new WorkspaceBrowserToolbar(std::move(bar), this);

    // Connected to schedule and not to refresh: the signal may come before the change is made, and
    // an immediate refresh would read the old values.
    connect(&m_tabs, &WorkspaceTabs::changed, this, &WorkspaceBrowserTab::schedule);
    // Titles, prompts and status texts are looked up again in the new language; the texts made
    // once with the window follow at once.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        retitle();
        schedule();
    });
    // The password label and button were made without text, so this first call fills them. It also
    // reaches into m_panes and must therefore come after the pane host is created.
    retitle();
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == HubWindowLayout::showsTransfersPaneKey || key == HubWindowLayout::transfersPaneHeightKey)
            schedule();
    });
    if (m_services.registry)
        connect(m_services.registry, &HubRegistry::changed, this, &WorkspaceBrowserTab::schedule);
    if (m_services.hubs && m_services.hubs->searches())
        connect(m_services.hubs->searches(), &SearchCenter::changed, this, &WorkspaceBrowserTab::schedule);
    // The receiver is the gatherer itself, so a burst of announcements from the hub store ends in
    // one storeChanged call.
    if (HubBrowserStore *hub = store())
        connect(hub, &HubBrowserStore::aboutToChange, m_storeLater, &NextTurn::request);
    // The first refresh runs directly, so the content is laid out before the constructor returns
    // rather than a turn later.
    refresh();
}

void WorkspaceBrowserTab::retitle()
{
    m_passwordText->setText(L10n::tr(ru("Хаб запрашивает пароль")));
    m_passwordButton->setText(L10n::tr(ru("Ввести пароль…")));
    m_panes->retitle();
}

// The cheap path for hub store changes. When the held snapshot differs from the store the whole
// content is laid out again; when it does not, the status bar is still renewed, because what it
// shows may have changed outside that snapshot.
void WorkspaceBrowserTab::storeChanged()
{
    HubBrowserStore *hub = store();
    if (!hub)
        return;
    if (HubWindowState::refresh(m_heldState, *hub)) {
        refresh();
        return;
    }
    refreshStatus(layout());
}

WorkspaceBrowserTab::~WorkspaceBrowserTab()
{
    // Views the composition root hosts outlive this content: they go back to its parent.
    // A view a newer content took over already is left where it is.
    QWidget *keeper = parentWidget();
    // This has to happen in the destructor's body: QWidget's own destructor deletes whatever
    // children are still in the tree, hosted views included.
    m_panes->handBack(keeper);
    if (m_transfersView && isAncestorOf(m_transfersView)) {
        m_transfersView->hide();
        m_transfersView->setParent(keeper);
    }
}

// A store given with the services wins over the registry's active hub. The active hub can change
// or be null, so callers ask again each time, test the result and do not keep the pointer between
// turns.
HubBrowserStore *WorkspaceBrowserTab::store() const
{
    if (m_services.store)
        return m_services.store;
    return m_services.registry ? m_services.registry->active() : nullptr;
}

void WorkspaceBrowserTab::setSectionView(WorkspaceSection section, QWidget *view)
{
    m_panes->setSectionView(section, view);
    refresh();
}

void WorkspaceBrowserTab::setTransfersPane(QWidget *pane)
{
    // Setting the same pane twice must stop here, since the line below would delete the very
    // widget that is about to be added.
    if (m_transfersView == pane)
        return;
    delete m_transfersView;
    m_transfersView = pane;
    // Adding it to the layout makes the host its parent, so the pane lives inside this content
    // until the destructor hands it back or another pane replaces it. A null pane leaves the host
    // empty, and refreshTransfersPane then hides it.
    if (pane)
        m_transfersHost->layout()->addWidget(pane);
    refresh();
}

// Null outside the file lists section, with no list selected, or when the selected list has no
// presentation. The toolbar field reads and writes its query through this store, so both
// directions share these conditions.
SavedFileListStore *WorkspaceBrowserTab::shownListStore() const
{
    if (m_tabs.section() != S::fileLists || !m_tabs.selectedList())
        return nullptr;
    WorkspaceFileListPresentation *shown = m_tabs.existingPresentation(*m_tabs.selectedList());
    return shown ? &shown->store() : nullptr;
}

SearchDocument *WorkspaceBrowserTab::shownSearch() const
{
    if (m_tabs.section() != S::search || !m_tabs.selectedSearch() || !m_services.hubs || !m_services.hubs->searches())
        return nullptr;
    return m_services.hubs->searches()->document(*m_tabs.selectedSearch());
}

// Collects the tabs, services and local choices into one value from which a layout can be decided
// without asking the stores again. Although const, it also renews m_local.selectedHubs, which
// connectPressed uses later.
HubWindowInputs WorkspaceBrowserTab::inputs() const
{
    HubWindowInputs in;
    in.section = m_tabs.section();
    in.selectedHub = m_tabs.selectedHub();
    in.selectedConversation = m_tabs.selectedConversation();
    in.hasRegistry = m_services.hubs != nullptr;
    in.hasPublicHubs = m_services.publicHubs != nullptr && m_services.registry != nullptr;
    in.hasDownloads = m_services.downloads != nullptr;
    in.hasSharing = m_services.share != nullptr && m_services.server != nullptr;
    in.hasHistory = m_services.history != nullptr;
    if (HubBrowserStore *hub = store()) {
        in.storeHasSession = hub->hasSession();
        if (hub->activeAddress())
            in.storeAddress = hub->activeAddress()->canonicalURL();
        in.storeTitle = hub->title();
        in.storeCanConnect = hub->canConnect();
        in.anyHubConnected = hub->isConnected();
    }
    if (SearchDocument *document = shownSearch()) {
        in.searchShown = true;
        // This looks at a search that has a request, draftIsTTH below only at the draft. A
        // document with a tth draft and no request yet gives false here and true there.
        in.shownSearchIsTTH = document->request() && document->draft().type == HubSearchFileType::tth;
        in.draftIsTTH = document->draft().type == HubSearchFileType::tth;
    } else {
        in.draftIsTTH = m_local.draft.type == HubSearchFileType::tth;
    }
    if (in.section == S::fileLists && m_tabs.selectedList()) {
        // The entry is looked up even when no presentation exists, so listShown can be false while
        // shownListEntry is filled.
        in.listShown = m_tabs.existingPresentation(*m_tabs.selectedList()) != nullptr;
        for (const WorkspaceFileListEntry &entry : m_tabs.fileLists())
            if (entry.id == *m_tabs.selectedList()) {
                in.shownListEntry = entry;
                break;
            }
    }
    if (m_services.hubs) {
        if (in.selectedConversation)
            if (HubBrowserStore *hub = m_services.hubs->store(in.selectedConversation->hub))
                in.conversationHubTitle = hub->title();
        // With a hub registry the single store's answer from above is discarded and every
        // connected store is asked instead: with two of them, one that reports a connection is
        // enough for true.
        in.anyHubConnected = false;
        for (HubBrowserStore *hub : m_services.hubs->connectedStores())
            in.anyHubConnected = in.anyHubConnected || hub->isConnected();
    }
    in.hubsScope = m_local.hubsScope;
    in.usersScope = m_local.usersScope;
    in.showsInspector = m_local.showsInspector;
    // An unset key counts as shown. Nothing stored gives false || true, a stored false gives false
    // || false, so only an explicit choice hides the pane.
    in.showsTransfersPane = defaults().value(HubWindowLayout::showsTransfersPaneKey).toBool() ||
                            !defaults().value(HubWindowLayout::showsTransfersPaneKey).isValid();
    // The favourites table owns the live selection, so it is copied while that table is on screen.
    // In other sections or scopes the last copy is kept.
    if (QWidget *pane = m_panes->current(); pane && in.section == S::hubs && m_local.hubsScope == HubsScope::mine)
        if (auto *mine = pane->findChild<FavoriteHubListView *>())
            m_local.selectedHubs = mine->selection();
    in.selectedHubs = m_local.selectedHubs;
    return in;
}

QList<QUrl> WorkspaceBrowserTab::listFiles(const QList<QUrl> &urls)
{
    QList<QUrl> kept;
    for (const QUrl &url : urls) {
        // A folder can carry a matching name, such as "old.xml", so directories are dropped before
        // the name is looked at.
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir())
            continue;
        // Lower-cased first, so "FILES.XML.BZ2" is kept; "files.bz2" is not, since the compressed
        // form needs both endings.
        const QString name = url.fileName().toLower();
        if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".xml.bz2")))
            kept.append(url);
    }
    return kept;
}

bool WorkspaceBrowserTab::dropLists(const QList<QUrl> &urls)
{
    const QList<QUrl> kept = listFiles(urls);
    // window() returns this widget itself when it has no parent window; a drop is then refused, as
    // it is for a hidden window or when no file fits.
    if (window() == this || !window()->isVisible() || kept.isEmpty())
        return false;
    // Each file with a presentation is selected in turn, so after dropping several the last of
    // them is the one shown. The result tells that the drop was taken, not that a list could be
    // opened.
    for (const QUrl &url : kept) {
        const QUuid id = m_tabs.prepareFile(url);
        if (m_tabs.presentation(id)) {
            m_tabs.setSelectedList(id);
            m_tabs.navigate(S::fileLists);
        }
    }
    return true;
}

void WorkspaceBrowserTab::openList(const QUrl &file)
{
    // A list chosen after the window was closed, or taken out of the model, is not opened.
    if (window() == this || !window()->isVisible() || m_tabs.browserWindow() != window())
        return;
    const QUuid id = m_tabs.prepareFile(file);
    if (m_tabs.presentation(id)) {
        m_tabs.setSelectedList(id);
        m_tabs.navigate(S::fileLists);
    }
}

void WorkspaceBrowserTab::chooseList()
{
    if (window() == this || !window()->isVisible())
        return;
    // The choice may arrive after this content has been deleted, so the callback holds a QPointer.
    // openList then checks the window again, which may have closed while the picker was open.
    QPointer<WorkspaceBrowserTab> self = this;
    SavedFileListPicker::choose(window(), [self](const QUrl &file) {
        if (self)
            self->openList(file);
    });
}

void WorkspaceBrowserTab::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends a drop only to a widget that accepted the drag, so one fitting file is enough to
    // accept here; dropLists sorts out the others.
    if (event->mimeData()->hasUrls() && !listFiles(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
}

void WorkspaceBrowserTab::dropEvent(QDropEvent *event)
{
    if (dropLists(event->mimeData()->urls()))
        event->acceptProposedAction();
}

void WorkspaceBrowserTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The transfers pane's height is limited by the detail column's, so it is the one part worked
    // out again while the window is being resized.
    refreshTransfersPane(layout());
}

bool WorkspaceBrowserTab::sidebarShown() const
{
    // isHidden tells what was set on the column itself. isVisible would also be false while the
    // window is not on screen, and the sidebar would then look switched off.
    return !m_sidebarColumn->isHidden();
}

void WorkspaceBrowserTab::setSidebarShown(bool shown)
{
    m_sidebarColumn->setVisible(shown);
}

void WorkspaceBrowserTab::setShowsInspector(bool shows)
{
    // The layout turns the wish into the value to keep. A change in m_local is announced by no
    // signal, hence the direct refresh.
    m_local.showsInspector = layout().inspectorAfterWrite(shows);
    refresh();
}

void WorkspaceBrowserTab::focusSearch()
{
    // The section is changed before the focus is moved, so the shortcut ends in a section that can
    // be searched.
    if (const std::optional<WorkspaceSection> section = layout().findSection())
        m_tabs.setSection(*section);
    // When no other search field takes the focus, the toolbar's own gets it, with its text
    // selected so that typing replaces it.
    if (!ToolbarSearchFocus::activate(this)) {
        m_toolBar->field()->setFocus(Qt::ShortcutFocusReason);
        m_toolBar->field()->selectAll();
    }
}

void WorkspaceBrowserTab::schedule()
{
    m_later->request();
}

void WorkspaceBrowserTab::refresh()
{
    // Cancelled at the start, not at the end: a change announced by the steps below asks for a new
    // run, and a later done() would throw that request away.
    m_later->done();
    // What is laid out now is what the store's snapshot says now.
    if (HubBrowserStore *hub = store())
        HubWindowState::refresh(m_heldState, *hub);
    // Taken before the hub handlers below touch the selection, so all parts in this pass are laid
    // out from one and the same state.
    const HubWindowLayout now = layout();
    // Handlers that keep the registry's active hub and the tab model's hub in step. A chosen hub
    // that stops being connected leaves the selection, unless the registry is opening it again.
    QStringList connected;
    // Canonical addresses are collected because the tab model's chosen hub is compared in that
    // form below.
    if (m_services.registry)
        for (HubBrowserStore *hub : m_services.registry->connectedStores())
            if (hub->activeAddress())
                connected.append(hub->activeAddress()->canonicalURL());
    // Acts only when the set of connected hubs differs from the last refresh; on the first one
    // m_connectedHubs is empty and nothing is dropped. With A and B before, B now and A chosen,
    // the selection is cleared, unless the registry is reopening A.
    if (m_connectedHubs && *m_connectedHubs != connected && m_tabs.selectedHub() && !connected.contains(*m_tabs.selectedHub()) &&
        !(m_services.registry && m_services.registry->isReopening(*m_tabs.selectedHub())))
        m_tabs.setSelectedHub(std::nullopt);
    m_connectedHubs = connected;
    // A hub the registry asks to show is selected in the window on screen, once per request.
    if (m_services.registry && m_services.registry->requested() && window() != this && window()->isVisible() &&
        m_tabs.takeHubRequest(m_services.registry->requested()->id))
        m_tabs.setSidebarItem(WorkspaceSidebarItem::hub(m_services.registry->requested()->address));
    // The tab model leads and the registry follows. Placed after the request above, so a hub
    // selected by it becomes active in the same pass. A chosen address without a store changes
    // nothing.
    if (m_services.registry && m_tabs.selectedHub())
        if (HubBrowserStore *chosen = m_services.registry->store(*m_tabs.selectedHub()); chosen && chosen != m_services.registry->active())
            m_services.registry->select(chosen);
    if (HubBrowserStore *hub = store()) {
        // A new connection (or none) forgets the password question of the old one; a hub that
        // stops asking closes the sheet.
        const bool newConnection = hub->connectionID() != m_connection;
        // Losing the connection counts as well, because an empty ID differs from the stored one.
        // The address and the validation error belong to the old session and are renewed or
        // dropped together with it.
        if (newConnection) {
            m_connection = hub->connectionID();
            m_local.selectedHub = hub->activeAddress() ? std::optional(hub->activeAddress()->canonicalURL()) : std::nullopt;
            m_local.validationError.reset();
        }
        m_sheets->followPassword(*hub, newConnection);
    }
    m_panes->refresh(now);
    // The notices must be settled before refreshTransfersPane, since transfersPaneHeight subtracts
    // those that are not hidden.
    refreshNotices(now);
    refreshStatus(now);
    refreshToolbar(now);
    m_toolBar->refreshRecentSearches();
    refreshInspector(now);
    refreshTransfersPane(now);
    // Comes after the parts are laid out, as it may open a sheet over them. It is safe to call on
    // each refresh because a question already asked is not shown again.
    m_sheets->showCertificate();
    emit refreshed();
}

// Empty when the content was built without a hub store; callers then have no hub commands to
// offer.
std::optional<HubBrowserCommandActions> WorkspaceBrowserTab::commandActions() const
{
    if (!m_actions)
        return std::nullopt;
    return m_actions->commandActions(m_tabs.section());
}

void WorkspaceBrowserTab::newConversation()
{
    m_sheets->newConversation();
}

void WorkspaceBrowserTab::refreshNotices(const HubWindowLayout &layout)
{
    HubBrowserStore *hub = store();
    const bool notices = hub && layout.showsHubNotices();
    std::optional<QString> error;
    // One label serves both errors, and the hub's own comes first: a preferences error appears
    // once the hub has none.
    if (notices)
        error = hub->error() ? hub->error() : hub->preferencesError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_password->setVisible(notices && hub->needsPassword());
    m_passwordNote->setText(hub ? hub->passwordNote().value_or(QString()) : QString());
    m_passwordNote->setVisible(hub && hub->passwordNote());
    m_passwordButton->setEnabled(hub && !hub->isBusy());
    std::optional<HubPasswordStore::Word> word;
    // The keyring's word is stored per hub address and nickname, so both must be known before
    // asking. A word that is not marked as news is not displayed.
    if (notices && m_services.hubs && m_services.passwords && hub->activeAddress() && !hub->activeNickname().isEmpty())
        word = m_services.passwords->word(hub->activeAddress()->canonicalURL(), hub->activeNickname());
    const bool news = word && word->news;
    m_keyringWord->setText(news ? word->text : QString());
    // The empty style sheet matters: it takes the red of an earlier problem off the label when the
    // next word is ordinary.
    m_keyringWord->setStyleSheet(news && word->problem ? QStringLiteral("color: #c62828;") : QString());
    m_keyringWord->setVisible(news);
}

void WorkspaceBrowserTab::refreshStatus(const HubWindowLayout &layout)
{
    const HubWindowStatusBar bar = layout.statusBar();
    const bool hubBar = bar == HubWindowStatusBar::hubStatus || bar == HubWindowStatusBar::chatStatus;
    // Without a store the bar gets an empty status instead of keeping the previous hub's values.
    if (hubBar) {
        if (HubBrowserStore *hub = store())
            m_hubStatus->setStatus(HubBrowserStatus::observed(*hub, bar == HubWindowStatusBar::chatStatus));
        else
            m_hubStatus->setStatus(HubBrowserStatus(std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
    m_hubStatus->setVisible(hubBar);
    if (m_searchStatus)
        m_searchStatus->setVisible(bar == HubWindowStatusBar::searchHome);
    // The line belongs to a visible bar: the search home without a search status bar gets neither.
    m_statusLine->setVisible(hubBar || (bar == HubWindowStatusBar::searchHome && m_searchStatus));
}

int WorkspaceBrowserTab::transfersPaneHeight() const
{
    // Starts from the whole column and takes off each notice that is showing: 700 pixels with a
    // 40-pixel error leave 660. Size hints are used because a notice shown a moment ago has not
    // been laid out and has no proper height yet.
    double available = m_detail->height();
    if (!m_error->isHidden())
        available -= m_error->sizeHint().height();
    if (!m_password->isHidden())
        available -= m_password->sizeHint().height();
    if (!m_keyringWord->isHidden())
        available -= m_keyringWord->sizeHint().height();
    // The stored height is limited when read and is not written back here, so a small window does
    // not lose the user's choice. Nothing stored means the default height.
    const QVariant stored = defaults().value(HubWindowLayout::transfersPaneHeightKey);
    const double height = stored.isValid() ? stored.toDouble() : HubWindowLayout::transfersPaneDefaultHeight;
    return int(HubWindowLayout::transfersPaneHeight(height, available));
}

void WorkspaceBrowserTab::refreshTransfersPane(const HubWindowLayout &layout)
{
    const bool shows = m_transfersView && layout.showsTransfersPane();
    m_divider->setVisible(shows);
    m_transfersHost->setVisible(shows);
    if (!shows)
        return;
    double available = m_detail->height();
    const int height = transfersPaneHeight();
    // Bound again each time because the upper limit depends on the column's present height. A drag
    // only writes the key; the change signal for it schedules a refresh, which comes back here and
    // sets the height.
    m_divider->bind(
        [this] { return double(transfersPaneHeight()); },
        [this](double value) { defaults().set(HubWindowLayout::transfersPaneHeightKey, value); },
        HubWindowLayout::transfersPaneMinimum, HubWindowLayout::transfersPaneMaximumFor(available));
    // The fixed height leaves the rest of the column to the panes, the one item with a stretch
    // factor.
    m_transfersHost->setFixedHeight(height);
}

void WorkspaceBrowserTab::refreshToolbar(const HubWindowLayout &layout)
{
    m_toolBar->showLayout(layout);
    emit titleChanged(layout.detailTitle(), layout.detailSubtitle());

    const HubWindowLayout::Field field = layout.field();
    QString text;
    // Finds where the current field's text is kept; the toolbar holds only a view of it.
    // fieldEdited writes to the same places, so a new kind of field needs both switches, or typed
    // text is lost at the next refresh.
    switch (field) {
    case HubWindowLayout::Field::none: break;
    case HubWindowLayout::Field::searchQuery:
        if (SearchDocument *document = shownSearch())
            text = document->draft().query;
        break;
    case HubWindowLayout::Field::draftQuery: text = m_local.draft.query; break;
    case HubWindowLayout::Field::publicHubsFilter:
        if (m_services.publicHubs)
            text = m_services.publicHubs->filter();
        break;
    case HubWindowLayout::Field::listQuery:
        if (SavedFileListStore *list = shownListStore())
            text = list->query();
        break;
    case HubWindowLayout::Field::downloadsSearch:
        if (m_services.downloads)
            text = m_services.downloads->search();
        break;
    // The remaining fields keep their text under their own number, so each has its filter back
    // when its section returns; a field never edited gives an empty text.
    default: text = m_local.filters.value(int(field)); break;
    }
    m_toolBar->showField(layout.searchPrompt(), text, field == HubWindowLayout::Field::none);
}

void WorkspaceBrowserTab::fieldEdited(const QString &text)
{
    m_toolBar->refreshRecentSearches();
    const HubWindowLayout::Field field = layout().field();
    switch (field) {
    case HubWindowLayout::Field::none: return; // the messages section drops what is typed
    case HubWindowLayout::Field::searchQuery:
        // With a search pane on screen the text goes through it, so that the pane knows of the
        // edit. Otherwise the document's draft is copied, changed and set as a whole.
        if (auto *host = dynamic_cast<WorkspaceSearchPaneHost *>(m_panes->current())) {
            host->pane().setQuery(text);
        } else if (SearchDocument *document = shownSearch()) {
            HubSearchDraft draft = document->draft();
            draft.query = text;
            document->setDraft(draft);
        }
        return;
    case HubWindowLayout::Field::draftQuery: m_local.draft.query = text; return;
    case HubWindowLayout::Field::publicHubsFilter:
        if (m_services.publicHubs)
            m_services.publicHubs->setFilter(text);
        return;
    case HubWindowLayout::Field::listQuery:
        if (SavedFileListStore *list = shownListStore())
            list->setQuery(text);
        return;
    // Not copied into m_local.filters: refreshToolbar reads this text back from the downloads
    // store.
    case HubWindowLayout::Field::downloadsSearch: m_panes->applyFilter(field, text); return;
    default: break;
    }
    // Remembered before it is applied, so the next refreshToolbar shows what was typed and does
    // not reset the field.
    m_local.filters.insert(int(field), text);
    m_panes->applyFilter(field, text);
    QWidget *pane = m_panes->current();
    // The hub list is the pane itself, whereas the favourites table lies somewhere inside its pane
    // and has to be searched for.
    if (auto *hubs = qobject_cast<HubListView *>(pane))
        hubs->setFilter(text);
    if (pane)
        if (auto *mine = pane->findChild<FavoriteHubListView *>())
            mine->setFilter(text);
}

void WorkspaceBrowserTab::submit()
{
    // The layout decides from the field's text what Return means here; all outcomes other than
    // nothing need the search centre.
    const HubWindowLayout::Submit what = layout().submit(m_toolBar->field()->text());
    if (what == HubWindowLayout::Submit::nothing || !m_services.hubs || !m_services.hubs->searches())
        return;
    if (what == HubWindowLayout::Submit::searchAgain) {
        if (auto *host = dynamic_cast<WorkspaceSearchPaneHost *>(m_panes->current())) {
            host->pane().submitQuery();
        } else if (SearchDocument *document = shownSearch()) {
            const auto result = m_services.hubs->searches()->search(*document);
            // A search that starts clears the message of an earlier failure, so an old error does
            // not stay beside new results.
            m_local.validationError = result ? std::nullopt : std::optional(L10n::tr(result.error().message()));
        }
        return;
    }
    startDraftSearch();
    // The validation error lives in m_local, which announces nothing, so the refresh that displays
    // it is asked for here.
    schedule();
}

UserMenuContext WorkspaceBrowserTab::userMenu()
{
    // The menu's callbacks may run after this content has been replaced, so they hold a QPointer
    // and do nothing once it is empty.
    QPointer<WorkspaceBrowserTab> self(this);
    return WorkspaceUserMenu::context(
        m_services,
        [self](HubBrowserStore *hub, const QString &nick) {
            if (self && self->m_actions && hub)
                self->m_actions->openUserList(*hub, nick);
        },
        [self](HubBrowserStore *hub, const QString &nick) {
            if (self && self->m_actions && hub)
                self->m_actions->writeMessage(*hub, nick);
        });
}

void WorkspaceBrowserTab::startDraftSearch()
{
    if (m_actions) {
        // Stores the error, or nothing on success, which also clears an earlier one. Showing the
        // new search is left to the actions, through activateSearch set in the constructor.
        m_local.validationError = m_actions->search(m_local.draft, m_local.scope);
        return;
    }
    // A window without a hub store of its own starts the search on the registry's centre.
    if (!m_services.hubs || !m_services.hubs->searches())
        return;
    const auto started = SearchHomeView::startSearch(*m_services.hubs->searches(), m_local.draft, m_local.scope);
    m_local.validationError = started.ok() ? std::nullopt : std::optional(started.error());
    // A failed start leaves the section and the selected search as they were; just the error is
    // kept.
    if (started.ok()) {
        m_tabs.setSelectedSearch(started.value()->id());
        m_tabs.navigate(S::search);
    }
}

void WorkspaceBrowserTab::connectPressed()
{
    const HubWindowLayout now = layout();
    if (now.hubsChosen()) {
        // The favourites table connects what it has chosen as its own Return does: failures show
        // in its status line and a single hub is shown once it connects.
        if (QWidget *pane = m_panes->current())
            if (auto *mine = pane->findChild<FavoriteHubListView *>()) {
                // The table is preferred when it is on screen, and the direct connection below is
                // reached only without it.
                mine->open(m_local.selectedHubs);
                return;
            }
        // The hubs marked in the own table connect, asked about certificates like any user's choice.
        std::vector<HubFavorite> chosen;
        // An address that is no longer among the favourites is skipped, and the others still
        // connect.
        for (const QString &address : std::as_const(m_local.selectedHubs))
            if (const std::optional<HubFavorite> favorite = m_services.registry->favorites().hub(address))
                chosen.push_back(*favorite);
        (void)m_services.registry->connect(chosen, true);
        return;
    }
    // With no hubs chosen a new connection is asked for without an address. A hub registry permits
    // this at any time; a window with a single store does so only while that store can connect.
    if (m_services.openConnection && (m_services.hubs || (store() && store()->canConnect())))
        m_services.openConnection(std::nullopt);
}

void WorkspaceBrowserTab::refreshInspector(const HubWindowLayout &layout)
{
    const bool shows = layout.showsInspector();
    m_inspector->setVisible(shows);
    // The minimum is lowered by the inspector's own, so the two columns together need at least 950
    // pixels; alone, the detail column needs 550.
    m_detail->setMinimumWidth(shows ? 950 - inspectorMinimum : 550);
    // A hidden inspector is not supplied with data; the refresh that shows it fills it in the same
    // call.
    if (!shows)
        return;
    HubBrowserStore *hub = store();
    std::vector<HubFavorite> favorites;
    std::optional<HubFavorite> current;
    if (hub) {
        favorites = hub->favoriteHubs().hubs();
        current = hub->favoriteForCurrentConnection();
    }
    // Without a hub the list and the current favourite stay empty, and the layout still decides
    // what the inspector gets, so an earlier hub's entry is not simply left standing.
    m_inspector->setFavorite(layout.inspectedFavorite(favorites, current));
}

