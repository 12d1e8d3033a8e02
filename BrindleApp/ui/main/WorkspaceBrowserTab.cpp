#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/ui/hubsession/HubNewConversationForm.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/main/NextTurn.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"
#include "BrindleApp/ui/main/WorkspaceMessagesDetail.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/app/PaneDivider.h"
#include "BrindleApp/ui/filelists/SavedFileListPicker.h"
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"
#include "BrindleApp/ui/hubs/HubListView.h"
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"
#include "BrindleApp/ui/hubs/PublicHubListView.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueuePeopleSectionView.h"
#include "BrindleApp/ui/search/SearchHomeView.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"
#include "BrindleApp/ui/sharing/SharingSectionView.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/ui/transfers/ToolbarSearchFocus.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/main/WorkspaceUserMenu.h"
#include "BrindleApp/ui/filelists/FileListQueueMatcher.h"
#include "BrindleApp/ui/workspace/WorkspaceTabStrip.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/workspace/WorkspaceConversations.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QAction>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using P = HubWindowPane;
using S = WorkspaceSection;

namespace {
UserDefaults &defaultsOf(const WorkspaceServices &services)
{
    return services.defaults ? *services.defaults : UserDefaults::standard();
}

// The text reaches the pane when it is a section view of that kind.
template <typename View>
void filterPane(QWidget *pane, const QString &text)
{
    if (auto *view = qobject_cast<View *>(pane))
        view->setFilter(text);
}

QFrame *line(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setFixedHeight(1);
    frame->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return frame;
}

// The bars of the window draw on the window's own background, apart from the panes' base colour.
void barSurface(QWidget *bar)
{
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
}
}

WorkspaceBrowserTab::WorkspaceBrowserTab(WorkspaceTabs &tabs, WorkspaceServices services, QWidget *parent)
    : QWidget(parent), m_tabs(tabs), m_services(std::move(services))
{
    setObjectName(QStringLiteral("workspace.browser"));
    m_later = new NextTurn(this, [this] { refresh(); });
    m_storeLater = new NextTurn(this, [this] { storeChanged(); });
    setAcceptDrops(true);
    if (HubBrowserStore *hub = store()) {
        m_actions = std::make_unique<HubWindowActions>(*hub, &m_tabs, m_services.hubs, m_services.passwords);
        m_actions->openConnection = m_services.openConnection;
        m_actions->userListError = [this](const QString &text) {
            // Why a user's list could not be opened, on this window; OK dismisses it.
            auto *alert = new QMessageBox(QMessageBox::Warning, QString(), L10n::tr(ru("Список файлов не открыт")), QMessageBox::Ok, window());
            alert->setInformativeText(text);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->setWindowModality(Qt::WindowModal);
            alert->open();
        };
        if (m_services.listLoader)
            m_actions->listLoader = [load = m_services.listLoader](const RemoteFileListSource &source, HubBrowserStore &) {
                return load(source);
            };
        m_actions->showNewConversation = [this] { newConversation(); };
        m_actions->showCommandSheet = [this](const HubUserCommandRequest &request) {
            if (HubBrowserStore *hub = store())
                HubUserCommandSheet::forStore(request, *hub, window())->open();
        };
        m_actions->activateSearch = [this](const QUuid &id) {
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
    barSurface(m_sidebarColumn);
    auto *column = new QVBoxLayout(m_sidebarColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_sidebar = new WorkspaceSidebarView(m_tabs, m_services, m_sidebarColumn);
    m_sidebar->setBackgroundRole(QPalette::Window);
    m_sidebar->viewport()->setBackgroundRole(QPalette::Window);
    column->addWidget(m_sidebar, 1);
    if (m_services.registry || m_services.hubs) {
        column->addWidget(line(m_sidebarColumn));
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
    barSurface(m_error);
    detail->addWidget(m_error);
    m_password = new QWidget(m_detail);
    m_password->setObjectName(QStringLiteral("hub.notice.password"));
    barSurface(m_password);
    auto *passwordRow = new QHBoxLayout(m_password);
    passwordRow->setContentsMargins(12, 12, 12, 12);
    auto *lock = new QLabel(m_password);
    lock->setPixmap(WorkspaceIcons::icon(QStringLiteral("lock")).pixmap(16, 16));
    passwordRow->addWidget(lock);
    passwordRow->addWidget(new QLabel(L10n::tr(ru("Хаб запрашивает пароль")), m_password));
    passwordRow->addStretch(1);
    m_passwordButton = new QPushButton(L10n::tr(ru("Ввести пароль…")), m_password);
    connect(m_passwordButton, &QPushButton::clicked, this, &WorkspaceBrowserTab::openPassword);
    passwordRow->addWidget(m_passwordButton);
    detail->addWidget(m_password);
    m_paneBox = new QVBoxLayout;
    m_paneBox->setSpacing(0);
    detail->addLayout(m_paneBox, 1);
    m_statusLine = line(m_detail);
    detail->addWidget(m_statusLine);
    m_hubStatus = new HubBrowserStatusBar(m_detail);
    barSurface(m_hubStatus);
    detail->addWidget(m_hubStatus);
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
    UserDefaults &defaults = defaultsOf(m_services);
    m_divider->bind(
        [this] { return double(transfersPaneHeight()); },
        [&defaults](double height) { defaults.set(HubWindowLayout::transfersPaneHeightKey, height); }, HubWindowLayout::transfersPaneMinimum,
        HubWindowLayout::transfersPaneMaximum);

    // Inspector column.
    m_inspector = new HubBrowserInspector(store(), m_split);
    m_inspector->setMinimumWidth(inspectorMinimum);
    m_inspector->setMaximumWidth(inspectorMaximum);
    m_inspector->hide();
    m_inspector->setPasswords(m_services.hubs ? m_services.passwords : nullptr);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setStretchFactor(2, 0);
    m_split->setSizes({sidebarIdeal, 1000, inspectorIdeal});

    // Toolbar.
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("workspace.toolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setIconSize(QSize(18, 18));
    m_toolBar->setMinimumHeight(38); // the same height whichever buttons a section shows
    m_title = new QLabel(m_toolBar);
    m_title->setObjectName(QStringLiteral("workspace.title"));
    m_title->setContentsMargins(8, 0, 12, 0);
    m_toolBar->addWidget(m_title);
    auto *spacer = new QWidget(m_toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    m_connect = m_toolBar->addAction(WorkspaceIcons::icon(QStringLiteral("rectangle.connected.to.line.below")), QString(), this,
                                     &WorkspaceBrowserTab::connectPressed);
    m_connect->setObjectName(QStringLiteral("toolbar.connect"));
    m_newMessage = m_toolBar->addAction(WorkspaceIcons::icon(QStringLiteral("square.and.pencil")), QString(), this,
                                        &WorkspaceBrowserTab::newConversation);
    m_newMessage->setObjectName(QStringLiteral("toolbar.newMessage"));
    m_inspectorAction = m_toolBar->addAction(WorkspaceIcons::icon(QStringLiteral("info")), QString(), this,
                                             [this] { setShowsInspector(!m_local.showsInspector); });
    m_inspectorAction->setObjectName(QStringLiteral("toolbar.inspector"));
    m_field = new QLineEdit(m_toolBar);
    m_field->setProperty(ToolbarSearchFocus::searchFieldProperty, true);
    m_field->setObjectName(QStringLiteral("workspace.searchField"));
    m_field->setClearButtonEnabled(true);
    m_field->addAction(WorkspaceIcons::icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    m_field->setFixedWidth(260);
    m_toolBar->addWidget(m_field);
    connect(m_field, &QLineEdit::textEdited, this, &WorkspaceBrowserTab::fieldEdited);
    // Recent searches are offered under the field in the search section (with a registry).
    m_recent = new QStringListModel(this);
    auto *completer = new QCompleter(m_recent, m_field);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_field->setCompleter(completer);
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &query) {
        m_field->setText(query);
        fieldEdited(query);
    });
    // The same queries in a menu at the field's end, with the button that forgets them.
    m_recentMenu = new QMenu(m_field);
    m_recentMenu->setObjectName(QStringLiteral("workspace.recentSearches"));
    connect(m_recentMenu, &QMenu::aboutToShow, this, &WorkspaceBrowserTab::fillRecentSearchesMenu);
    m_recentAction = m_field->addAction(WorkspaceIcons::icon(QStringLiteral("clock.arrow.circlepath")), QLineEdit::TrailingPosition);
    m_recentAction->setVisible(false);
    connect(m_recentAction, &QAction::triggered, this,
            [this] { m_recentMenu->popup(m_field->mapToGlobal(m_field->rect().bottomRight())); });
    connect(m_field, &QLineEdit::returnPressed, this, &WorkspaceBrowserTab::submit);

    connect(&m_tabs, &WorkspaceTabs::changed, this, &WorkspaceBrowserTab::schedule);
    // Titles, prompts and status texts are looked up again in the new language.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &WorkspaceBrowserTab::schedule);
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == HubWindowLayout::showsTransfersPaneKey || key == HubWindowLayout::transfersPaneHeightKey)
            schedule();
    });
    if (m_services.registry)
        connect(m_services.registry, &HubRegistry::changed, this, &WorkspaceBrowserTab::schedule);
    if (m_services.hubs && m_services.hubs->searches())
        connect(m_services.hubs->searches(), &SearchCenter::changed, this, &WorkspaceBrowserTab::schedule);
    if (HubBrowserStore *hub = store())
        connect(hub, &HubBrowserStore::aboutToChange, m_storeLater, &NextTurn::request);
    refresh();
}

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
    for (const QPointer<QWidget> &view : std::as_const(m_hosted))
        if (view && isAncestorOf(view)) {
            view->hide();
            view->setParent(keeper);
        }
    if (m_transfersView && isAncestorOf(m_transfersView)) {
        m_transfersView->hide();
        m_transfersView->setParent(keeper);
    }
}

HubBrowserStore *WorkspaceBrowserTab::store() const
{
    if (m_services.store)
        return m_services.store;
    return m_services.registry ? m_services.registry->active() : nullptr;
}

void WorkspaceBrowserTab::setSectionView(WorkspaceSection section, QWidget *view)
{
    QPointer<QWidget> old = m_hosted.value(int(section));
    if (old == view)
        return;
    if (old && old == m_pane)
        m_pane = nullptr;
    delete old;
    m_hosted.insert(int(section), view);
    if (view) {
        view->hide();
        view->setParent(m_detail);
    }
    m_paneKey.clear();
    refresh();
}

void WorkspaceBrowserTab::setTransfersPane(QWidget *pane)
{
    if (m_transfersView == pane)
        return;
    delete m_transfersView;
    m_transfersView = pane;
    if (pane)
        m_transfersHost->layout()->addWidget(pane);
    refresh();
}

SavedFileListStore *WorkspaceBrowserTab::shownListStore() const
{
    if (m_tabs.section() != S::fileLists || !m_tabs.selectedList())
        return nullptr;
    WorkspaceFileListPresentation *shown = m_tabs.existingPresentation(*m_tabs.selectedList());
    return shown ? &shown->store() : nullptr;
}

void WorkspaceBrowserTab::applyFilter(HubWindowLayout::Field field, const QString &text)
{
    using F = HubWindowLayout::Field;
    if (!m_pane)
        return;
    switch (field) {
    case F::usersFilter:
        // The hub session's users beside its chat, or the users section.
        filterPane<HubUsersSectionView>(m_pane, text);
        for (HubUsersSectionView *users : m_pane->findChildren<HubUsersSectionView *>())
            users->setFilter(text);
        return;
    case F::downloadsSearch:
        if (auto *queue = qobject_cast<DownloadQueueView *>(m_pane))
            queue->setFilterText(text);
        else if (m_services.downloads)
            m_services.downloads->setSearch(text);
        return;
    case F::peopleFilter: filterPane<QueuePeopleSectionView>(m_pane, text); return;
    case F::transfersFilter: filterPane<TransfersSectionView>(m_pane, text); return;
    case F::finishedFilter: filterPane<FinishedSectionView>(m_pane, text); return;
    case F::sharingFilter: filterPane<SharingSectionView>(m_pane, text); return;
    default: return;
    }
}

SearchDocument *WorkspaceBrowserTab::shownSearch() const
{
    if (m_tabs.section() != S::search || !m_tabs.selectedSearch() || !m_services.hubs || !m_services.hubs->searches())
        return nullptr;
    return m_services.hubs->searches()->document(*m_tabs.selectedSearch());
}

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
        in.shownSearchIsTTH = document->request() && document->draft().type == HubSearchFileType::tth;
        in.draftIsTTH = document->draft().type == HubSearchFileType::tth;
    } else {
        in.draftIsTTH = m_local.draft.type == HubSearchFileType::tth;
    }
    if (in.section == S::fileLists && m_tabs.selectedList()) {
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
        in.anyHubConnected = false;
        for (HubBrowserStore *hub : m_services.hubs->connectedStores())
            in.anyHubConnected = in.anyHubConnected || hub->isConnected();
    }
    in.hubsScope = m_local.hubsScope;
    in.usersScope = m_local.usersScope;
    in.showsInspector = m_local.showsInspector;
    in.showsTransfersPane = defaultsOf(m_services).value(HubWindowLayout::showsTransfersPaneKey).toBool() ||
                            !defaultsOf(m_services).value(HubWindowLayout::showsTransfersPaneKey).isValid();
    if (m_pane && in.section == S::hubs && m_local.hubsScope == HubsScope::mine)
        if (auto *mine = m_pane->findChild<FavoriteHubListView *>())
            m_local.selectedHubs = mine->selection();
    in.selectedHubs = m_local.selectedHubs;
    return in;
}

QList<QUrl> WorkspaceBrowserTab::listFiles(const QList<QUrl> &urls)
{
    QList<QUrl> kept;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir())
            continue;
        const QString name = url.fileName().toLower();
        if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".xml.bz2")))
            kept.append(url);
    }
    return kept;
}

bool WorkspaceBrowserTab::dropLists(const QList<QUrl> &urls)
{
    const QList<QUrl> kept = listFiles(urls);
    if (window() == this || !window()->isVisible() || kept.isEmpty())
        return false;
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
    QPointer<WorkspaceBrowserTab> self = this;
    SavedFileListPicker::choose(window(), [self](const QUrl &file) {
        if (self)
            self->openList(file);
    });
}

void WorkspaceBrowserTab::dragEnterEvent(QDragEnterEvent *event)
{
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
    refreshTransfersPane(layout());
}

bool WorkspaceBrowserTab::sidebarShown() const
{
    return !m_sidebarColumn->isHidden();
}

void WorkspaceBrowserTab::setSidebarShown(bool shown)
{
    m_sidebarColumn->setVisible(shown);
}

void WorkspaceBrowserTab::setShowsInspector(bool shows)
{
    m_local.showsInspector = layout().inspectorAfterWrite(shows);
    refresh();
}

void WorkspaceBrowserTab::focusSearch()
{
    if (const std::optional<WorkspaceSection> section = layout().findSection())
        m_tabs.setSection(*section);
    if (!ToolbarSearchFocus::activate(this)) {
        m_field->setFocus(Qt::ShortcutFocusReason);
        m_field->selectAll();
    }
}

void WorkspaceBrowserTab::schedule()
{
    m_later->request();
}

void WorkspaceBrowserTab::refresh()
{
    m_later->done();
    // What is laid out now is what the store's snapshot says now.
    if (HubBrowserStore *hub = store())
        HubWindowState::refresh(m_heldState, *hub);
    const HubWindowLayout now = layout();
    // Handlers that keep the registry's active hub and the tab model's hub in step. A chosen hub
    // that stops being connected leaves the selection, unless the registry is opening it again.
    QStringList connected;
    if (m_services.registry)
        for (HubBrowserStore *hub : m_services.registry->connectedStores())
            if (hub->activeAddress())
                connected.append(hub->activeAddress()->canonicalURL());
    if (m_connectedHubs && *m_connectedHubs != connected && m_tabs.selectedHub() && !connected.contains(*m_tabs.selectedHub()) &&
        !(m_services.registry && m_services.registry->isReopening(*m_tabs.selectedHub())))
        m_tabs.setSelectedHub(std::nullopt);
    m_connectedHubs = connected;
    if (m_services.registry && m_tabs.selectedHub())
        if (HubBrowserStore *chosen = m_services.registry->store(*m_tabs.selectedHub()); chosen && chosen != m_services.registry->active())
            m_services.registry->select(chosen);
    // A hub the registry asks to show is selected in the window on screen, once per request.
    if (m_services.registry && m_services.registry->requested() && m_services.registry->requested()->id != m_handledRequest &&
        window() != this && window()->isVisible()) {
        m_handledRequest = m_services.registry->requested()->id;
        m_tabs.setSidebarItem(WorkspaceSidebarItem::hub(m_services.registry->requested()->address));
    }
    if (HubBrowserStore *hub = store()) {
        // A new connection (or none) forgets the password question of the old one; a hub that
        // stops asking closes the sheet.
        if (hub->connectionID() != m_connection) {
            m_connection = hub->connectionID();
            m_local.selectedHub = hub->activeAddress() ? std::optional(hub->activeAddress()->canonicalURL()) : std::nullopt;
            m_local.validationError.reset();
            if (m_passwordSheet)
                m_passwordSheet->close();
        }
        // A password that went to the hub but could not be saved keeps the sheet and its
        // message up until the user has read it.
        auto *sheet = qobject_cast<HubPasswordSheet *>(m_passwordSheet.data());
        if (!hub->needsPassword() && sheet && !sheet->showsError())
            sheet->close();
    }
    refreshPane(now);
    refreshNotices(now);
    refreshStatus(now);
    refreshToolbar(now);
    refreshRecentSearches();
    refreshInspector(now);
    refreshTransfersPane(now);
    showCertificate();
    emit refreshed();
}

std::optional<HubBrowserCommandActions> WorkspaceBrowserTab::commandActions() const
{
    if (!m_actions)
        return std::nullopt;
    return m_actions->commandActions(m_tabs.section());
}

QWidget *WorkspaceBrowserTab::placeholder(const QString &title, const QString &symbol, QWidget *action)
{
    auto *box = new QWidget(m_detail);
    box->setObjectName(QStringLiteral("workspace.placeholder"));
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    auto *image = new QLabel(box);
    image->setPixmap(WorkspaceIcons::icon(symbol).pixmap(48, 48));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
    auto *text = new QLabel(title, box);
    text->setObjectName(QStringLiteral("workspace.placeholder.title"));
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text);
    if (action) {
        action->setParent(box);
        column->addSpacing(8);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}

QWidget *WorkspaceBrowserTab::hubsPanel()
{
    auto *panel = new QWidget(m_detail);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *strip = new WorkspaceTabStrip(QStringLiteral("hubs.scope"), QMargins(0, 4, 0, 4), panel);
    barSurface(strip);
    WorkspaceInsetSegmentedControl *tabs = strip->control();
    tabs->setAccessibleName(L10n::tr(ru("Список хабов")));
    const QList<HubsScope> &scopes = HubsScopes::allCases();
    QStringList titles;
    for (HubsScope scope : scopes)
        titles << HubsScopes::title(scope);
    tabs->setTabs(titles, titles);
    tabs->setSelectedSegment(int(scopes.indexOf(m_local.hubsScope)));
    connect(tabs, &WorkspaceInsetSegmentedControl::activated, this, [this, scopes](int segment) {
        if (segment < 0 || segment >= scopes.size() || scopes[segment] == m_local.hubsScope)
            return;
        m_local.hubsScope = scopes[segment];
        m_paneKey.clear();
        schedule();
    });
    column->addWidget(strip);
    column->addWidget(line(panel));
    UserDefaults &defaults = defaultsOf(m_services);
    if (m_local.hubsScope == HubsScope::publicList) {
        auto connectPublic = [this](const PublicHubEntry &entry) {
            if (m_actions)
                m_actions->connectPublic(entry);
            else if (m_services.openConnection)
                m_services.openConnection(std::nullopt);
        };
        column->addWidget(new PublicHubListView(*m_services.publicHubs, *m_services.registry, defaults, connectPublic,
                                                m_services.openSettings, panel),
                          1);
    } else {
        auto *mine = new FavoriteHubListView(*m_services.registry, m_services.registry->favorites(), defaults,
                                             [this](const QString &address) { m_tabs.setSelectedHub(address); }, panel);
        mine->setFilter(m_local.filters.value(int(HubWindowLayout::Field::hubFilter)));
        column->addWidget(mine, 1);
    }
    return panel;
}

QWidget *WorkspaceBrowserTab::messagesPane()
{
    WorkspaceMessagesDetail::Inputs in;
    in.hubs = m_services.hubs;
    if (m_actions) {
        in.openLink = [this](const QString &link) {
            if (m_actions)
                m_actions->openLink(link);
        };
        HubUsersSectionView::Stores stores;
        stores.registry = m_services.hubs;
        stores.favorites = m_services.favoriteUsers;
        stores.favoriteHubs = m_services.registry ? &m_services.registry->favorites() : nullptr;
        HubUsersSectionView::Hooks hooks;
        hooks.openFileList = [this](HubBrowserStore *hub, const QString &nick) {
            if (m_actions && hub)
                m_actions->openUserList(*hub, nick);
        };
        hooks.writeMessage = [this](HubBrowserStore *hub, const QString &nick) {
            if (m_actions && hub)
                m_actions->writeMessage(*hub, nick);
        };
        in.userMenu = HubUsersSectionView::menuContext(stores, HubUsersSectionView::filled(hooks));
    }
    in.begin = [this] { newConversation(); };
    in.placeholder = [this](const QString &title, const QString &symbol, QWidget *action) { return placeholder(title, symbol, action); };
    return new WorkspaceMessagesDetail(m_tabs, std::move(in), m_detail);
}

void WorkspaceBrowserTab::newConversation()
{
    QList<HubBrowserStore *> hubs;
    if (m_services.hubs)
        hubs = m_services.hubs->connectedStores();
    HubBrowserStore *hub = store();
    if (!hub && !hubs.isEmpty())
        hub = hubs.first();
    if (!hub)
        return;
    if (hubs.isEmpty())
        hubs.append(hub);
    auto *form = new HubNewConversationForm(*hub, hubs, [this](HubBrowserStore *target, const QString &nick) {
        if (m_actions && target)
            m_actions->writeMessage(*target, nick);
    }, window());
    form->setObjectName(QStringLiteral("messages.newConversation"));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    form->open();
}

QWidget *WorkspaceBrowserTab::buildPane(HubWindowPane pane)
{
    UserDefaults &defaults = defaultsOf(m_services);
    const S section = m_tabs.section();
    switch (pane) {
    case P::hubList:
        if (HubBrowserStore *hub = store()) {
            auto connect = [this](const std::optional<HubFavorite> &favorite) {
                if (m_services.openConnection && (m_services.hubs || (store() && store()->canConnect())))
                    m_services.openConnection(favorite);
            };
            auto *view = new HubListView(*hub, defaults, connect, m_detail);
            view->setFilter(m_local.filters.value(int(HubWindowLayout::Field::hubFilter)));
            return view;
        }
        break;
    case P::hubsTabs: return hubsPanel();
    case P::searchPane:
        if (m_services.hubs && m_services.hubs->searches() && m_tabs.selectedSearch()) {
            for (const std::shared_ptr<SearchDocument> &document : m_services.hubs->searches()->documents())
                if (document->id() == *m_tabs.selectedSearch()) {
                    WorkspaceSearchPaneHost::Inputs in;
                    in.center = m_services.hubs->searches();
                    in.registry = m_services.registry;
                    in.tabs = &m_tabs;
                    in.downloads = m_services.singles;
                    in.defaults = &defaults;
                    in.validationError = [this] { return m_local.validationError; };
                    in.setValidationError = [this](std::optional<QString> text) { m_local.validationError = std::move(text); };
                    in.listLoader = m_services.listLoader;
                    in.userMenu = userMenu();
                    // Only with the upload side, whose share the user menu's slots are about.
                    if (m_services.share && m_services.server) {
                        QPointer<ShareStore> share(m_services.share);
                        in.sharedPathForTTH = [share](const QString &tth) -> std::optional<QString> {
                            const auto file = share ? share->file(tth) : std::nullopt;
                            if (!file)
                                return std::nullopt;
                            return QDir::cleanPath(file->folder.rootPath + QLatin1Char('/') + file->entry.path);
                        };
                    }
                    in.commandSheet = [](const HubUserCommandRequest &request,
                                         std::function<void(const HubUserCommandSubject &)> send, QWidget *parent) -> QDialog * {
                        auto *sheet = new HubUserCommandSheet(request, std::move(send), parent);
                        sheet->setWindowModality(Qt::WindowModal);
                        return sheet;
                    };
                    auto *host = new WorkspaceSearchPaneHost(in, document, m_detail);
                    // The toolbar's field is the pane's query field: a query changed elsewhere
                    // (a magnet, a search again from the menu) shows there too.
                    connect(&host->pane(), &SearchDocumentPane::queryChanged, this, [this](const QString &query) {
                        if (m_field->text() != query)
                            m_field->setText(query);
                    });
                    return host;
                }
        }
        break;
    case P::searchHome:
        if (m_services.hubs && m_services.hubs->searches()) {
            SearchHomeView::Host host;
            host.draft = [this] { return m_local.draft; };
            host.setDraft = [this](const HubSearchDraft &draft) { m_local.draft = draft; };
            host.scope = [this] { return m_local.scope; };
            host.setScope = [this](const SearchScope &scope) { m_local.scope = scope; };
            host.validationError = [this] { return m_local.validationError; };
            host.search = [this] { startDraftSearch(); };
            host.activate = [this](const QUuid &id) {
                m_tabs.setSelectedSearch(id);
                m_tabs.navigate(S::search);
            };
            return new SearchHomeView(m_services.hubs->searches(), m_services.registry, host, &defaults, m_detail);
        }
        break;
    case P::messagesDetail: return messagesPane();
    case P::fileList: {
        SavedFileListPane::Services services;
        services.downloads = m_services.singles;
        services.share = m_services.share;
        services.history = m_services.history;
        if (m_services.downloads) {
            QPointer<DownloadQueueStore> queue(m_services.downloads);
            services.claimedShare = [queue](const RemoteFileListSource &source) -> std::optional<qint64> {
                return queue ? queue->claimedShare(source) : std::nullopt;
            };
        }
        if (m_services.scheduler) {
            if (!m_listMatcher)
                m_listMatcher = std::make_unique<FileListQueueMatcher>(m_services.scheduler);
            services.matcher = m_listMatcher.get();
        }
        return new WorkspaceFileListDetail(m_tabs, defaults, services, m_detail);
    }
    case P::downloadQueue: {
        auto *view = new DownloadQueueView(*m_services.downloads, defaults, true, m_detail);
        view->setPreview(m_services.preview);
        view->setScheduler(m_services.scheduler);
        view->setSearchSources(m_services.searchSources);
        return view;
    }
    case P::queuePeople: {
        auto *view = new QueuePeopleSectionView(*m_services.downloads, defaults, m_detail);
        view->setUserMenu(userMenu());
        return view;
    }
    case P::sharing: {
        auto *view = new SharingSectionView(*m_services.share, *m_services.server, m_services.searchSpy, defaults, m_detail);
        view->openSettings = m_services.openSettings;
        return view;
    }
    default: break;
    }
    const QString unavailable = HubWindowLayout::placeholderTitle(pane);
    if (!unavailable.isEmpty())
        return placeholder(unavailable, HubWindowLayout::placeholderSymbol(pane));
    // A pane whose view is hosted by the composition root, not given yet.
    if (pane == P::hubSession && store())
        return placeholder(store()->title(), WorkspaceSections::systemImage(section));
    return placeholder(WorkspaceSections::title(section), WorkspaceSections::systemImage(section));
}

void WorkspaceBrowserTab::refreshPane(const HubWindowLayout &layout)
{
    const S section = m_tabs.section();
    const HubWindowPane pane = layout.pane();
    QPointer<QWidget> hosted = m_hosted.value(int(section));
    QString key = hosted ? QStringLiteral("hosted:%1").arg(int(section)) : QStringLiteral("pane:%1").arg(int(pane));
    if (!hosted && pane == P::searchPane && m_tabs.selectedSearch())
        key += QLatin1Char('/') + m_tabs.selectedSearch()->toString();
    if (!hosted && pane == P::hubsTabs)
        key += QLatin1Char('/') + HubsScopes::rawValue(m_local.hubsScope);
    if (key == m_paneKey && m_pane) {
        // The messages pane follows the selection and the hubs itself; it reads them again now.
        if (auto *messages = qobject_cast<WorkspaceMessagesDetail *>(m_pane))
            messages->refresh();
        return;
    }
    m_paneKey = key;
    if (m_pane) {
        m_paneBox->removeWidget(m_pane);
        // Hidden at once: a pane deleted later would still draw until the event loop gets to it.
        m_pane->hide();
        if (!m_hosted.values().contains(m_pane))
            m_pane->deleteLater();
    }
    // Switching away and back builds the pane anew; what must survive lives in the window or stores.
    m_pane = hosted ? hosted.data() : buildPane(pane);
    m_paneBox->addWidget(m_pane, 1);
    // A pane made anew (or hosted again) filters by what the window's field holds for it.
    if (const HubWindowLayout::Field field = layout.field(); m_local.filters.contains(int(field)))
        applyFilter(field, m_local.filters.value(int(field)));
    m_pane->show();
}

void WorkspaceBrowserTab::refreshNotices(const HubWindowLayout &layout)
{
    HubBrowserStore *hub = store();
    const bool notices = hub && layout.showsHubNotices();
    std::optional<QString> error;
    if (notices)
        error = hub->error() ? hub->error() : hub->preferencesError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_password->setVisible(notices && hub->needsPassword());
    m_passwordButton->setEnabled(hub && !hub->isBusy());
}

void WorkspaceBrowserTab::refreshStatus(const HubWindowLayout &layout)
{
    const HubWindowStatusBar bar = layout.statusBar();
    const bool hubBar = bar == HubWindowStatusBar::hubStatus || bar == HubWindowStatusBar::chatStatus;
    if (hubBar) {
        if (HubBrowserStore *hub = store())
            m_hubStatus->setStatus(HubBrowserStatus::observed(*hub, bar == HubWindowStatusBar::chatStatus));
        else
            m_hubStatus->setStatus(HubBrowserStatus(std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
    m_hubStatus->setVisible(hubBar);
    if (m_searchStatus)
        m_searchStatus->setVisible(bar == HubWindowStatusBar::searchHome);
    m_statusLine->setVisible(hubBar || (bar == HubWindowStatusBar::searchHome && m_searchStatus));
}

int WorkspaceBrowserTab::transfersPaneHeight() const
{
    double available = m_detail->height();
    if (!m_error->isHidden())
        available -= m_error->sizeHint().height();
    if (!m_password->isHidden())
        available -= m_password->sizeHint().height();
    const QVariant stored = defaultsOf(m_services).value(HubWindowLayout::transfersPaneHeightKey);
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
    m_divider->bind(
        [this] { return double(transfersPaneHeight()); },
        [this](double value) { defaultsOf(m_services).set(HubWindowLayout::transfersPaneHeightKey, value); },
        HubWindowLayout::transfersPaneMinimum, HubWindowLayout::transfersPaneMaximumFor(available));
    m_transfersHost->setFixedHeight(height);
}

void WorkspaceBrowserTab::refreshToolbar(const HubWindowLayout &layout)
{
    const HubWindowToolbar bar = layout.toolbar();
    m_connect->setVisible(bar.connect);
    m_connect->setEnabled(bar.connectEnabled);
    m_connect->setText(L10n::tr(ru("Подключиться")));
    m_connect->setToolTip(bar.connectHelp);
    m_newMessage->setVisible(bar.newMessage);
    m_newMessage->setEnabled(bar.newMessageEnabled);
    m_newMessage->setText(L10n::tr(ru("Новое личное сообщение")));
    m_newMessage->setToolTip(L10n::tr(ru("Написать пользователю лично")));
    m_inspectorAction->setVisible(bar.inspector);
    m_inspectorAction->setText(L10n::tr(ru("Сведения")));
    m_inspectorAction->setToolTip(L10n::tr(ru("Показать или скрыть сведения")));
    m_inspectorAction->setCheckable(true);
    m_inspectorAction->setChecked(layout.showsInspector());

    const QString title = layout.detailTitle();
    const QString subtitle = layout.detailSubtitle();
    m_title->setText(subtitle.isEmpty() ? QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped())
                                        : QStringLiteral("<b>%1</b>&nbsp;&nbsp;<span style='color: palette(placeholder-text)'>%2</span>")
                                              .arg(title.toHtmlEscaped(), subtitle.toHtmlEscaped()));
    emit titleChanged(title, subtitle);

    m_field->setPlaceholderText(layout.searchPrompt());
    const HubWindowLayout::Field field = layout.field();
    QString text;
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
    default: text = m_local.filters.value(int(field)); break;
    }
    if (m_field->text() != text)
        m_field->setText(text);
    m_field->setReadOnly(field == HubWindowLayout::Field::none);
}

void WorkspaceBrowserTab::refreshRecentSearches()
{
    const bool offers = layout().offersRecentSearches() && m_services.hubs && m_services.hubs->searches();
    const QStringList queries = offers ? m_services.hubs->searches()->recentQueries(m_field->text()) : QStringList();
    if (m_recent->stringList() != queries)
        m_recent->setStringList(queries);
    m_recentAction->setVisible(!queries.isEmpty());
}

void WorkspaceBrowserTab::fillRecentSearchesMenu()
{
    m_recentMenu->clear();
    refreshRecentSearches();
    const QStringList queries = m_recent->stringList();
    if (queries.isEmpty())
        return;
    m_recentMenu->addSection(L10n::tr(ru("Недавние поиски")));
    for (const QString &query : queries) {
        m_recentMenu->addAction(WorkspaceIcons::icon(QStringLiteral("clock.arrow.circlepath")), query, this, [this, query] {
            m_field->setText(query);
            fieldEdited(query);
        });
    }
    m_recentMenu->addSeparator();
    m_recentMenu->addAction(L10n::tr(ru("Очистить недавние поиски")), this, [this] {
        if (m_services.hubs && m_services.hubs->searches())
            m_services.hubs->searches()->clearRecentQueries();
        refreshRecentSearches();
    });
}

void WorkspaceBrowserTab::fieldEdited(const QString &text)
{
    refreshRecentSearches();
    const HubWindowLayout::Field field = layout().field();
    switch (field) {
    case HubWindowLayout::Field::none: return; // the messages section drops what is typed
    case HubWindowLayout::Field::searchQuery:
        if (auto *host = dynamic_cast<WorkspaceSearchPaneHost *>(static_cast<QWidget *>(m_pane))) {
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
    case HubWindowLayout::Field::downloadsSearch: applyFilter(field, text); return;
    default: break;
    }
    m_local.filters.insert(int(field), text);
    applyFilter(field, text);
    if (auto *hubs = qobject_cast<HubListView *>(m_pane))
        hubs->setFilter(text);
    if (m_pane)
        if (auto *mine = m_pane->findChild<FavoriteHubListView *>())
            mine->setFilter(text);
}

void WorkspaceBrowserTab::submit()
{
    const HubWindowLayout::Submit what = layout().submit(m_field->text());
    if (what == HubWindowLayout::Submit::nothing || !m_services.hubs || !m_services.hubs->searches())
        return;
    if (what == HubWindowLayout::Submit::searchAgain) {
        if (auto *host = dynamic_cast<WorkspaceSearchPaneHost *>(static_cast<QWidget *>(m_pane))) {
            host->pane().submitQuery();
        } else if (SearchDocument *document = shownSearch()) {
            const auto result = m_services.hubs->searches()->search(*document);
            m_local.validationError = result ? std::nullopt : std::optional(L10n::tr(result.error().message()));
        }
        return;
    }
    startDraftSearch();
    schedule();
}

UserMenuContext WorkspaceBrowserTab::userMenu()
{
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
        m_local.validationError = m_actions->search(m_local.draft, m_local.scope);
        return;
    }
    // A window without a hub store of its own starts the search on the registry's centre.
    if (!m_services.hubs || !m_services.hubs->searches())
        return;
    const auto started = SearchHomeView::startSearch(*m_services.hubs->searches(), m_local.draft, m_local.scope);
    m_local.validationError = started.ok() ? std::nullopt : std::optional(started.error());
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
        if (m_pane)
            if (auto *mine = m_pane->findChild<FavoriteHubListView *>()) {
                mine->open(m_local.selectedHubs);
                return;
            }
        // The hubs marked in the own table connect, asked about certificates like any user's choice.
        std::vector<HubFavorite> chosen;
        for (const QString &address : std::as_const(m_local.selectedHubs))
            if (const std::optional<HubFavorite> favorite = m_services.registry->favorites().hub(address))
                chosen.push_back(*favorite);
        (void)m_services.registry->connect(chosen, true);
        return;
    }
    if (m_services.openConnection && (m_services.hubs || (store() && store()->canConnect())))
        m_services.openConnection(std::nullopt);
}

void WorkspaceBrowserTab::refreshInspector(const HubWindowLayout &layout)
{
    const bool shows = layout.showsInspector();
    m_inspector->setVisible(shows);
    m_detail->setMinimumWidth(shows ? 950 - inspectorMinimum : 550);
    if (!shows)
        return;
    HubBrowserStore *hub = store();
    std::vector<HubFavorite> favorites;
    std::optional<HubFavorite> current;
    if (hub) {
        favorites = hub->favoriteHubs().hubs();
        current = hub->favoriteForCurrentConnection();
    }
    m_inspector->setFavorite(layout.inspectedFavorite(favorites, current));
}

void WorkspaceBrowserTab::openPassword()
{
    HubBrowserStore *hub = store();
    if (!hub || !m_actions)
        return;
    const std::optional<QUuid> connection = hub->connectionID();
    auto *sheet = new HubPasswordSheet(hub->title(), hub->tls().has_value(), m_services.hubs && m_services.passwords,
                                       [this, connection](const QString &password, bool remember) {
                                           return m_actions->submitPassword(connection, password, remember);
                                       },
                                       window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_passwordSheet = sheet;
    sheet->open();
}

void WorkspaceBrowserTab::showCertificate()
{
    HubBrowserStore *hub = store();
    if (!hub || !m_actions || m_certificateSheet || !hub->certificateQuestion() || window() == this || !window()->isVisible())
        return;
    // A question is shown once: trusting or dismissing it clears it from the store.
    if (m_askedCertificate && *m_askedCertificate == *hub->certificateQuestion())
        return;
    m_askedCertificate = std::make_unique<HubCertificateQuestion>(*hub->certificateQuestion());
    auto *sheet = new HubCertificateSheet(hub->title(), *hub->certificateQuestion(), [this] { return m_actions->trustCertificate(); },
                                          window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Dismissed, the question leaves the store as well: nothing stays set that no one asks.
    const QUuid asked = hub->certificateQuestion()->id;
    connect(sheet, &QDialog::rejected, this, [store = QPointer<HubBrowserStore>(hub), asked] {
        if (store && store->certificateQuestion() && store->certificateQuestion()->id == asked)
            store->dismissCertificateQuestion();
    });
    m_certificateSheet = sheet;
    sheet->open();
}
