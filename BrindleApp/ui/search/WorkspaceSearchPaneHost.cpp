/*
 * Connects one search document's pane to the rest of the workspace, and draws the sidebar row of a
 * search. The host gives the pane callbacks for downloads, file lists and new searches, and brings
 * their outcomes back as an alert, an error line or a download notice. It also follows the
 * document's phase, and once the search has finished it offers the file lists already open in tabs
 * to the center for path recovery. The sidebar row works out its whole look again on each change
 * of the center or document and on hover.
 */
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/search/center/SearchStatusText.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"

#include <QCoro/QCoroTask>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>

// The downloads helper is built from m_inputs because the parameter has already been moved from by
// then.
WorkspaceSearchPaneHost::WorkspaceSearchPaneHost(Inputs inputs, std::shared_ptr<SearchDocument> document,
                                                 QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_document(std::move(document)),
      m_downloads(m_inputs.center, m_inputs.downloads)
{
    setObjectName(QStringLiteral("search.host"));
    // A folder download may end after this host has gone; its report then goes nowhere.
    m_downloads.fileListError = [self = QPointer<WorkspaceSearchPaneHost>(this)](const QString &text) {
        if (self)
            self->setFileListError(text);
    };
    // The callbacks are filled in before the pane is built, because its constructor takes them.
    // They capture this plainly, and the pane is a child of the host.
    SearchResultActions::Host host;
    host.openUserFileList = [this](const SearchSource &s) { openUserList(s); };
    host.download = [this](const SearchSource &s) { downloadResult(s, DownloadPlace::proposed()); };
    host.downloadInto = [this](const SearchSource &s, const DownloadPlace &p) { downloadResult(s, p); };
    host.openSearch = [this](const HubSearchDraft &d) { openSearch(d); };
    host.downloadFolder = [this](const SearchSource &s, const DownloadPlace &p) { m_downloads.downloadFolder(s, p); };
    host.sharedPathForTTH = m_inputs.sharedPathForTTH;
    host.commandSheet = m_inputs.commandSheet;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pane = new SearchDocumentPane(m_inputs.center, m_inputs.registry, m_document, m_inputs.downloads, host,
                                    m_inputs.defaults, this);
    column->addWidget(m_pane);
    m_pane->setUserMenu(m_inputs.userMenu);
    if (m_inputs.downloads)
        connect(m_inputs.downloads, &SingleDownloadStore::questionSettled, this, [this](quint64 question, bool answered) {
            // The store reports every settled question, including those asked from elsewhere; only
            // the one this host waits for may change what its pane says.
            if (m_awaitedQuestion != question)
                return;
            m_awaitedQuestion.reset();
            // A panel cancelled asked for nothing: what the pane says stays as it was.
            if (answered)
                showDownloadOutcome();
        });
    // The window's validation message is the pane's error line.
    if (m_inputs.validationError)
        m_pane->setValidationError(m_inputs.validationError());
    // The document also signals changes that leave its phase alone, such as new results would;
    // comparing with the remembered phase starts a recovery once per transition instead of once
    // per signal.
    connect(m_document.get(), &SearchDocument::changed, this, [this] {
        if (m_phase != m_document->phase()) {
            m_phase = m_document->phase();
            recoverPaths();
        }
    });
    // The signal covers later transitions only, so a document that has already finished when the
    // host is built gets its recovery here.
    m_phase = m_document->phase();
    recoverPaths();
}

WorkspaceSearchPaneHost::~WorkspaceSearchPaneHost() = default;

// Passing no text clears the error and hides the alert. The alert is made on the first error and
// reused after that; dismissing it clears the stored text, so the two agree.
void WorkspaceSearchPaneHost::setFileListError(std::optional<QString> text)
{
    m_fileListError = std::move(text);
    if (!m_fileListError) {
        if (m_alert)
            m_alert->hide();
        return;
    }
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok, this);
        m_alert->setObjectName(QStringLiteral("search.fileListAlert"));
        connect(m_alert, &QMessageBox::finished, this, [this] { m_fileListError.reset(); });
    }
    m_alert->setText(L10n::tr(ru("Не удалось открыть список файлов")));
    m_alert->setInformativeText(*m_fileListError);
    // open() returns at once, unlike exec(), so the caller isn't held up in a nested event loop.
    m_alert->open();
}

void WorkspaceSearchPaneHost::downloadResult(const SearchSource &source, const DownloadPlace &place)
{
    // The number is taken before the call so that a question raised by it can be told from an
    // older one. With 4 before and 5 after, question 5 belongs to this download: if it is still
    // open, its outcome waits for questionSettled; if it has already been settled, the outcome is
    // shown now.
    const quint64 askedBefore = m_inputs.downloads ? m_inputs.downloads->lastQuestion() : 0;
    const bool handed = m_downloads.downloadResult(*m_document, source, place);
    // A place known at once gets the store's answer at once, and the user who clicked sees it
    // beside the results: a refused file would otherwise look queued. A place the store asks for
    // (the folder panel of "Download To", the save panel when no downloads folder is set) answers
    // later, once the user has chosen it.
    if (!handed || !m_inputs.downloads)
        return;
    const SingleDownloadStore &store = *m_inputs.downloads;
    if (store.lastQuestion() != askedBefore && store.isAsking(store.lastQuestion())) {
        m_awaitedQuestion = store.lastQuestion();
        return;
    }
    // This download was answered without an open question, so an earlier wait is given up and its
    // late answer no longer replaces this outcome.
    m_awaitedQuestion.reset();
    showDownloadOutcome();
}

// Needs the downloads store: both callers get here only when there is one. A notice takes
// precedence over the plain message.
void WorkspaceSearchPaneHost::showDownloadOutcome()
{
    const SingleDownloadStore &store = *m_inputs.downloads;
    m_pane->showDownloadOutcome(store.notice() ? store.notice() : store.message());
}

// Reuses the tab that already holds this user's list and starts a loader only when there is none.
// A source that fails the check ends in the alert before any tab is touched.
void WorkspaceSearchPaneHost::openUserList(const SearchSource &source)
{
    const auto checked = SearchResultDownloads::remoteSource(source);
    if (!checked.ok()) {
        setFileListError(checked.error().errorDescription());
        return;
    }
    if (!m_inputs.tabs)
        return;
    const RemoteFileListSource &remote = checked.value();
    const QString reveal = source.shownPath();
    std::optional<QUuid> id = m_inputs.tabs->remoteFileListID(remote);
    if (!id) {
        if (!m_inputs.listLoader)
            return;
        id = m_inputs.tabs->prepareRemote(remote, reveal, m_inputs.listLoader(remote));
    }
    if (WorkspaceFileListPresentation *presentation = m_inputs.tabs->presentation(*id)) {
        // Runs for a reused tab as well as a new one, and the path is revealed in either, so a
        // second request for the same user moves to the newly chosen file.
        presentation->retryRemote();
        presentation->store().reveal(reveal);
    }
}

// Creates a search in the same scope as the current document. Either failure returns before the
// tabs are touched, so the user stays on this pane, where the error is shown.
void WorkspaceSearchPaneHost::openSearch(const HubSearchDraft &draft)
{
    const auto fail = [this](const QString &text) {
        if (m_inputs.setValidationError)
            m_inputs.setValidationError(text);
        m_pane->setValidationError(text);
    };
    if (!m_inputs.center)
        return;
    auto created = m_inputs.center->create(draft, m_document->scope());
    if (!created.ok()) {
        fail(SearchCenter::text(created.error()));
        return;
    }
    // A query of nothing but spaces sends no search; the new document is still selected, ready to
    // be filled in.
    if (!draft.query.trimmed().isEmpty()) {
        const auto sent = m_inputs.center->search(*created.value());
        if (!sent.ok()) {
            fail(sent.error().errorDescription());
            return;
        }
    }
    if (m_inputs.tabs) {
        m_inputs.tabs->setSelectedSearch(created.value()->id());
        m_inputs.tabs->navigate(WorkspaceSection::search);
    }
}

void WorkspaceSearchPaneHost::recoverPaths()
{
    if (m_document->phase() != SearchDocument::Phase::finished || !m_inputs.tabs || !m_inputs.center)
        return;
    std::vector<std::pair<DCFileList, RemoteFileListSource>> lists;
    for (const WorkspaceFileListEntry &entry : m_inputs.tabs->fileLists()) {
        // Asks for existing presentations only, so that looking for lists doesn't create one for
        // each tab.
        WorkspaceFileListPresentation *presentation = m_inputs.tabs->existingPresentation(entry.id);
        if (!presentation)
            continue;
        const SavedFileListStore &store = presentation->store();
        if (store.document() && store.remoteSource())
            lists.emplace_back(*store.document(), *store.remoteSource());
    }
    if (lists.empty())
        return;
    // One list after the other; the centre outlives the host, so the work may finish after it.
    [](QPointer<SearchCenter> center, std::vector<std::pair<DCFileList, RemoteFileListSource>> lists) -> QCoro::Task<> {
        for (auto &[list, source] : lists) {
            // Checked again before each list, as the center may have been destroyed while the
            // previous one was awaited.
            if (!center)
                co_return;
            co_await center->recoverPaths(std::move(list), std::move(source));
        }
    }(QPointer<SearchCenter>(m_inputs.center), std::move(lists));
}

SearchSidebarRow::SearchSidebarRow(SearchCenter *center, WorkspaceTabs *tabs, QUuid id, QWidget *parent)
    : QWidget(parent), m_center(center), m_tabs(tabs), m_id(id), m_title(new QLabel(this)), m_badge(new QLabel(this)),
      m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("workspace.sidebar.search"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_title->setObjectName(QStringLiteral("workspace.sidebar.search.title"));
    // Titles are shown literally, so angle brackets in one aren't read as rich text.
    m_title->setTextFormat(Qt::PlainText);
    // An explicit minimum replaces the label's own, which is as wide as its text, so a long title
    // can't force the sidebar wider.
    m_title->setMinimumWidth(1);
    m_badge->setObjectName(QStringLiteral("workspace.sidebar.search.badge"));
    m_close->setObjectName(QStringLiteral("workspace.sidebar.search.close"));
    m_close->setAutoRaise(true);
    m_close->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
    // The sidebar item beneath draws the row's icon; the widget holds the rest.
    row->addWidget(m_title, 1);
    row->addSpacing(2);
    row->addWidget(m_badge);
    row->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_center)
            close(m_id, *m_center, m_tabs);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu;
        connect(menu.addAction(L10n::tr(ru("Закрыть поиск"))), &QAction::triggered, this, [this] {
            if (m_center)
                close(m_id, *m_center, m_tabs);
        });
        menu.exec(mapToGlobal(at));
    });
    if (center) {
        connect(center, &SearchCenter::changed, this, &SearchSidebarRow::evaluate);
        if (SearchDocument *document = center->document(id))
            connect(document, &SearchDocument::changed, this, &SearchSidebarRow::evaluate);
    }
    evaluate();
}

// The selection is cleared only if it was the closed search; closing another one leaves the user
// where they are.
void SearchSidebarRow::close(const QUuid &id, SearchCenter &center, WorkspaceTabs *tabs)
{
    center.close(id);
    if (tabs && tabs->selectedSearch() == id)
        tabs->setSelectedSearch(std::nullopt);
}

void SearchSidebarRow::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    evaluate();
    QWidget::enterEvent(event);
}

void SearchSidebarRow::leaveEvent(QEvent *event)
{
    m_hovering = false;
    evaluate();
    QWidget::leaveEvent(event);
}

void SearchSidebarRow::evaluate()
{
    const SearchDocument *document = m_center ? m_center->document(m_id) : nullptr;
    if (!document) {
        // Closed, and the outline has not dropped the row yet.
        m_title->setText(L10n::tr(ru("Поиск")));
        m_badge->hide();
        m_close->hide();
        setToolTip(QString());
        return;
    }
    const bool sent = document->request().has_value();
    // A search not sent yet counts as 0 and so has no badge.
    const qint64 count = sent ? qint64(document->results().groups.size()) : 0;
    const QString title = sent ? document->title() : L10n::tr(ru("Новый поиск"));
    m_title->setText(title);
    m_close->setVisible(m_hovering);
    m_close->setToolTip(L10n::tr(ru("Закрыть поиск")));
    m_close->setAccessibleName(L10n::tr(ru("Закрыть поиск {0}", title)));
    // Badge and close button take turns: with 12 groups the row shows 12, and under the pointer
    // the button instead. With 0 groups there is no badge either way.
    m_badge->setVisible(!m_hovering && count != 0);
    m_badge->setText(QLocale().toString(count));
    setToolTip(L10n::tr(ru("Найдено файлов: {0}. ", QLocale().toString(count))) + SearchStatusText::progress(*document));
}
