/*
 * Keeps the one pane that the window's detail area shows for the current section. refresh()
 * condenses the section, the layout's pane and, where they matter, the selected search or the hubs
 * scope into a key, and changes the pane only when that key does. A view given through
 * setSectionView() takes precedence over a built one and is hidden, not deleted, when the section
 * changes. Panes made by build() are thrown away on a switch, so filters, drafts and scopes live
 * in the tab's m_local and are read back from there.
 */
#include "BrindleApp/ui/main/WorkspacePaneHost.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/filelists/FileListQueueMatcher.h"
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/HubListView.h"
#include "BrindleApp/ui/hubs/PublicHubListView.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceMessagesDetail.h"
#include "BrindleApp/ui/main/WorkspaceSurfaces.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueuePeopleSectionView.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/SearchHomeView.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"
#include "BrindleApp/ui/sharing/SharingSectionView.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/ui/workspace/WorkspaceTabStrip.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using P = HubWindowPane;
using S = WorkspaceSection;

namespace {
// The text reaches the pane when it is a section view of that kind.
template <typename View>
void filterPane(QWidget *pane, const QString &text)
{
    // A pane of another kind, or none, makes the cast null and the call does nothing, so
    // applyFilter() can try several kinds in a row.
    if (auto *view = qobject_cast<View *>(pane))
        view->setFilter(text);
}
}

// The tab is held by reference and reached from callbacks of the panes, so it has to outlive this
// host. The detail widget becomes the parent of every pane built here.
WorkspacePaneHost::WorkspacePaneHost(WorkspaceBrowserTab &tab, QWidget *detail, QVBoxLayout *box)
    : m_tab(tab), m_tabs(tab.m_tabs), m_services(tab.m_services), m_detail(detail), m_paneBox(box)
{
}

WorkspacePaneHost::~WorkspacePaneHost() = default;

// A widget deletes its children, so hosted views that should survive the tab must be moved to the
// keeper before the tab is destroyed. Views that no longer sit inside this tab are left where they
// are.
void WorkspacePaneHost::handBack(QWidget *keeper)
{
    for (const QPointer<QWidget> &view : std::as_const(m_hosted))
        if (view && m_tab.isAncestorOf(view)) {
            view->hide();
            view->setParent(keeper);
        }
}

void WorkspacePaneHost::setSectionView(WorkspaceSection section, QWidget *view)
{
    QPointer<QWidget> old = m_hosted.value(int(section));
    // Giving the same view again changes nothing; without this test it would be deleted below and
    // then stored.
    if (old == view)
        return;
    // Done while the old view still exists, so that refresh() does not take a deleted view for the
    // pane on show.
    if (old && old == m_pane)
        m_pane = nullptr;
    // The host owns what it was given: a replaced view is deleted, and deleting null is harmless.
    // Passing null as the new view thus removes the hosted one, and the section falls back to a
    // pane from build().
    delete old;
    m_hosted.insert(int(section), view);
    if (view) {
        // Kept hidden until refresh() puts it into the layout; a visible child outside the layout
        // would draw over the pane on show.
        view->hide();
        view->setParent(m_detail);
    }
    // The key of a hosted pane names only the section, so a replaced view would look unchanged. An
    // empty key matches none, and the next refresh() takes the new view.
    m_paneKey.clear();
}

void WorkspacePaneHost::refresh(const HubWindowLayout &layout)
{
    const S section = m_tabs.section();
    const HubWindowPane pane = layout.pane();
    QPointer<QWidget> hosted = m_hosted.value(int(section));
    // A hosted view for section 2 gives "hosted:2", a built pane numbered 5 gives "pane:5". The
    // prefixes keep equal numbers apart, so a section that gains or loses its hosted view switches
    // panes.
    QString key = hosted ? QStringLiteral("hosted:%1").arg(int(section)) : QStringLiteral("pane:%1").arg(int(pane));
    // The search's id is part of the key, so selecting another search builds a pane for that
    // document although the pane's kind is the same.
    if (!hosted && pane == P::searchPane && m_tabs.selectedSearch())
        key += QLatin1Char('/') + m_tabs.selectedSearch()->toString();
    // The hubs panel holds only the list of the current scope, so another scope needs another
    // panel.
    if (!hosted && pane == P::hubsTabs)
        key += QLatin1Char('/') + HubsScopes::rawValue(m_tab.m_local.hubsScope);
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
        // Hosted views stay children of the detail widget, hidden, and come back as they were. A
        // built pane is deleted later, not at once, so that code still running inside it can
        // return first.
        if (!m_hosted.values().contains(m_pane))
            m_pane->deleteLater();
    }
    // Switching away and back builds the pane anew; what must survive lives in the window or stores.
    m_pane = hosted ? hosted.data() : build(pane);
    m_paneBox->addWidget(m_pane, 1);
    // A pane made anew (or hosted again) filters by what the window's field holds for it.
    if (const HubWindowLayout::Field field = layout.field(); m_tab.m_local.filters.contains(int(field)))
        applyFilter(field, m_tab.m_local.filters.value(int(field)));
    // Needed for hosted views above all: they were hidden explicitly, and such a widget does not
    // reappear by being added to a layout on show alone.
    m_pane->show();
}

// Passes the text to the pane on show and does not store it. refresh() calls it with the stored
// text once a new pane is in place, so a pane need not be told about the filter when it is built.
void WorkspacePaneHost::applyFilter(HubWindowLayout::Field field, const QString &text)
{
    using F = HubWindowLayout::Field;
    if (!m_pane)
        return;
    switch (field) {
    case F::usersFilter:
        // The hub session's users beside its chat, or the users section (the friends alone with
        // a registry).
        filterPane<HubUsersSectionView>(m_pane, text);
        filterPane<FavoriteUsersView>(m_pane, text);
        // findChildren() looks only below the pane, never at the pane itself; that is why the pane
        // was tried first. This reaches a users list nested beside a chat.
        for (HubUsersSectionView *users : m_pane->findChildren<HubUsersSectionView *>())
            users->setFilter(text);
        return;
    case F::downloadsSearch:
        // The queue view takes the text itself; with any other pane the search goes straight to
        // the downloads store, if there is one.
        if (auto *queue = qobject_cast<DownloadQueueView *>(m_pane))
            queue->setFilterText(text);
        else if (m_services.downloads)
            m_services.downloads->setSearch(text);
        return;
    case F::peopleFilter: filterPane<QueuePeopleSectionView>(m_pane, text); return;
    case F::transfersFilter: filterPane<TransfersSectionView>(m_pane, text); return;
    case F::finishedFilter: filterPane<FinishedSectionView>(m_pane, text); return;
    case F::sharingFilter: filterPane<SharingSectionView>(m_pane, text); return;
    // The hub filter also ends here: build() and hubsPanel() hand that text to the hub lists as
    // they create them.
    default: return;
    }
}

void WorkspacePaneHost::labelHubsScopes(WorkspaceInsetSegmentedControl &tabs)
{
    tabs.setAccessibleName(L10n::tr(ru("Список хабов")));
    QStringList titles;
    // The titles follow allCases(), so a segment's number is the scope's index there. hubsPanel()
    // relies on that both to select a segment and to read a click.
    for (HubsScope scope : HubsScopes::allCases())
        titles << HubsScopes::title(scope);
    tabs.setTabs(titles, titles);
}

// Looks the texts up again in place, so a change of language need not rebuild a pane and lose what
// it holds.
void WorkspacePaneHost::retitle()
{
    if (m_hubsScopes)
        labelHubsScopes(*m_hubsScopes);
    // Only the placeholder on show: one switched away from waits hidden to be deleted.
    if (m_placeholder && m_placeholder.data() == m_pane && m_placeholderTitle)
        m_placeholder->show(m_placeholderTitle(), QString());
}

QWidget *WorkspacePaneHost::hubsPanel()
{
    auto *panel = new QWidget(m_detail);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *strip = new WorkspaceTabStrip(QStringLiteral("hubs.scope"), QMargins(0, 4, 0, 4), panel);
    WorkspaceSurfaces::bar(strip);
    WorkspaceInsetSegmentedControl *tabs = strip->control();
    m_hubsScopes = tabs;
    labelHubsScopes(*tabs);
    const QList<HubsScope> &scopes = HubsScopes::allCases();
    // The panel is built for the scope in m_local, and the strip must mark that same scope.
    tabs->setSelectedSegment(int(scopes.indexOf(m_tab.m_local.hubsScope)));
    connect(tabs, &WorkspaceInsetSegmentedControl::activated, this, [this, scopes](int segment) {
        // Passes over a segment outside the list and a click on the scope already shown, which
        // would rebuild the panel for nothing.
        if (segment < 0 || segment >= scopes.size() || scopes[segment] == m_tab.m_local.hubsScope)
            return;
        // Stored before the update is asked for, because the next panel reads its scope from
        // m_local.
        m_tab.m_local.hubsScope = scopes[segment];
        m_paneKey.clear();
        m_tab.schedule();
    });
    column->addWidget(strip);
    column->addWidget(WorkspaceSurfaces::line(panel));
    UserDefaults &defaults = m_tab.defaults();
    if (m_tab.m_local.hubsScope == HubsScope::publicList) {
        // The actions are asked for at each click, not captured, since the tab may have gained or
        // lost them after the panel was built. Without them the connection form is opened with no
        // entry.
        auto connectPublic = [this](const PublicHubEntry &entry) {
            if (m_tab.actions())
                m_tab.actions()->connectPublic(entry);
            else if (m_services.openConnection)
                m_services.openConnection(std::nullopt);
        };
        // The public list and the registry are dereferenced without a test, so the services must
        // have both before this scope can be shown.
        column->addWidget(new PublicHubListView(*m_services.publicHubs, *m_services.registry, defaults, connectPublic,
                                                m_services.openSettings, panel),
                          1);
    } else {
        auto *mine = new FavoriteHubListView(*m_services.registry, m_services.registry->favorites(), defaults,
                                             [this](const QString &address) { m_tabs.setSelectedHub(address); }, panel);
        // Applied here because applyFilter() passes over the hub filter; without it a rebuilt list
        // would ignore the text still in the field.
        mine->setFilter(m_tab.m_local.filters.value(int(HubWindowLayout::Field::hubFilter)));
        column->addWidget(mine, 1);
    }
    return panel;
}

QWidget *WorkspacePaneHost::messagesPane()
{
    WorkspaceMessagesDetail::Inputs in;
    in.hubs = m_services.hubs;
    // The link handler is set only if the tab has actions when the pane is built, and it tests
    // them again at the click because they may be gone by then.
    if (m_tab.actions()) {
        in.openLink = [this](const QString &link) {
            if (m_tab.actions())
                m_tab.actions()->openLink(link);
        };
    }
    // The window's whole user menu, slots and the queue's commands included.
    in.userMenu = m_tab.userMenu();
    in.begin = [this] { m_tab.newConversation(); };
    return new WorkspaceMessagesDetail(m_tabs, std::move(in), m_detail);
}

// A case whose data may be absent breaks out of the switch and ends at the placeholder. The queue,
// people and sharing cases dereference their services instead, so the layout must choose those
// panes only when the services exist.
QWidget *WorkspacePaneHost::build(HubWindowPane pane)
{
    UserDefaults &defaults = m_tab.defaults();
    const S section = m_tabs.section();
    switch (pane) {
    case P::hubList:
        if (HubBrowserStore *hub = m_tab.store()) {
            auto connect = [this](const std::optional<HubFavorite> &favorite) {
                // Either a registry of hubs or a store that can connect is enough. The store is
                // asked for again at the click, since it may have changed since the view was made.
                if (m_services.openConnection && (m_services.hubs || (m_tab.store() && m_tab.store()->canConnect())))
                    m_services.openConnection(favorite);
            };
            auto *view = new HubListView(*hub, defaults, connect, m_detail);
            view->setFilter(m_tab.m_local.filters.value(int(HubWindowLayout::Field::hubFilter)));
            return view;
        }
        break;
    case P::hubsTabs: return hubsPanel();
    case P::searchPane:
        if (m_services.hubs && m_services.hubs->searches() && m_tabs.selectedSearch()) {
            // The selection holds only an id, so the document is searched for among the open ones.
            // If none has that id, the loop runs out and the placeholder shows.
            for (const std::shared_ptr<SearchDocument> &document : m_services.hubs->searches()->documents())
                if (document->id() == *m_tabs.selectedSearch()) {
                    WorkspaceSearchPaneHost::Inputs in;
                    in.center = m_services.hubs->searches();
                    in.registry = m_services.registry;
                    in.tabs = &m_tabs;
                    in.downloads = m_services.singles;
                    in.defaults = &defaults;
                    // Read and written through the tab, so the message is shared with the search
                    // home pane and outlives this one.
                    in.validationError = [this] { return m_tab.m_local.validationError; };
                    in.setValidationError = [this](std::optional<QString> text) { m_tab.m_local.validationError = std::move(text); };
                    in.listLoader = m_services.listLoader;
                    in.userMenu = m_tab.userMenu();
                    // Only with the upload side, whose share the user menu's slots are about.
                    if (m_services.share && m_services.server) {
                        // Guarded because the lookup is kept by the pane and may be called after
                        // the share store is gone; it then finds nothing.
                        QPointer<ShareStore> share(m_services.share);
                        in.sharedPathForTTH = [share](const QString &tth) -> std::optional<QString> {
                            const auto file = share ? share->file(tth) : std::nullopt;
                            if (!file)
                                return std::nullopt;
                            // The entry's path is relative to its folder's root: "/data/films" and
                            // "a/b.mkv" give "/data/films/a/b.mkv". Cleaning also removes the
                            // doubled slash when the root already ends in one.
                            return QDir::cleanPath(file->folder.rootPath + QLatin1Char('/') + file->entry.path);
                        };
                    }
                    in.commandSheet = [](const HubUserCommandRequest &request,
                                         std::function<void(const HubUserCommandSubject &)> send, QWidget *parent) -> QDialog * {
                        auto *sheet = new HubUserCommandSheet(request, std::move(send), parent);
                        // Window-modal, so the sheet blocks the window it belongs to and leaves
                        // the application's other windows usable.
                        sheet->setWindowModality(Qt::WindowModal);
                        return sheet;
                    };
                    auto *host = new WorkspaceSearchPaneHost(in, document, m_detail);
                    // The toolbar's field is the pane's query field: a query changed elsewhere
                    // (a magnet, a search again from the menu) shows there too.
                    connect(&host->pane(), &SearchDocumentPane::queryChanged, this, [this](const QString &query) {
                        // A query typed into the field comes back here with equal text. Setting it
                        // again would move the cursor to the end in the middle of typing, so only
                        // a different text is written.
                        if (m_tab.searchField()->text() != query)
                            m_tab.searchField()->setText(query);
                    });
                    return host;
                }
        }
        break;
    case P::searchHome:
        if (m_services.hubs && m_services.hubs->searches()) {
            SearchHomeView::Host host;
            // The home pane is rebuilt whenever the user returns to it; the draft and the scope
            // survive because it reads and writes them in m_local through these callbacks.
            host.draft = [this] { return m_tab.m_local.draft; };
            host.setDraft = [this](const HubSearchDraft &draft) { m_tab.m_local.draft = draft; };
            host.scope = [this] { return m_tab.m_local.scope; };
            host.setScope = [this](const SearchScope &scope) { m_tab.m_local.scope = scope; };
            host.validationError = [this] { return m_tab.m_local.validationError; };
            host.search = [this] { m_tab.startDraftSearch(); };
            host.activate = [this](const QUuid &id) {
                // The selection comes first, so that the search section already has its document
                // when navigate() switches to it.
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
            // A queue that is gone answers with no value, the same as one that has nothing to say
            // about the source.
            services.claimedShare = [queue](const RemoteFileListSource &source) -> std::optional<qint64> {
                return queue ? queue->claimedShare(source) : std::nullopt;
            };
        }
        // One matcher is made on first use and kept by the host, so file list panes built later
        // reuse it. The pane gets a bare pointer and must not outlive the host.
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
        view->setUserMenu(m_tab.userMenu());
        return view;
    }
    case P::sharing: {
        auto *view = new SharingSectionView(*m_services.share, *m_services.server, m_services.searchSpy, defaults, m_detail);
        view->openSettings = m_services.openSettings;
        return view;
    }
    default: break;
    }
    // The placeholder's title is looked up again when the language changes.
    QString symbol = WorkspaceSections::systemImage(section);
    // Three sources for the title, in order: the pane's own text, the name of the hub whose
    // session view is still to come, and the section's title. Only the first brings its own
    // symbol; the others keep the section's.
    if (!HubWindowLayout::placeholderTitle(pane).isEmpty()) {
        // A function instead of a finished string, so that retitle() gets the text in the new
        // language by calling it again. The hub's name below is captured as a string, because it
        // does not depend on the language.
        m_placeholderTitle = [pane] { return HubWindowLayout::placeholderTitle(pane); };
        symbol = HubWindowLayout::placeholderSymbol(pane);
    } else if (pane == P::hubSession && m_tab.store()) {
        // A pane whose view is hosted by the composition root, not given yet.
        m_placeholderTitle = [title = m_tab.store()->title()] { return title; };
    } else {
        m_placeholderTitle = [section] { return WorkspaceSections::title(section); };
    }
    // Remembered next to its title function so that retitle() can find it. Each new placeholder
    // replaces both, which is why retitle() first checks that this one is the pane on show.
    m_placeholder = WorkspaceSurfaces::placeholder(m_placeholderTitle(), symbol, nullptr, m_detail);
    return m_placeholder.data();
}
