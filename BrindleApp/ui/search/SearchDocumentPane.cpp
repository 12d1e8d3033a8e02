/*
 * Lays out one search and keeps its widgets in step with the shared SearchDocument. User input is
 * written to the document or handed to m_actions, and the widgets are not changed directly by the
 * handlers. Change signals from the document, center, registry, downloads and table header all end
 * in evaluate(), which reads the current state again and redraws the pane from it. The pane itself
 * holds just what the document does not, such as the notice, the validation error and the last
 * seen filter, phase and query. evaluate() needs the widgets to exist, so the constructor first
 * calls it as its last step.
 */
#include "BrindleApp/ui/search/SearchDocumentPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchStatusText.h"
#include "BrindleApp/ui/app/RememberTableScroll.h"
#include "BrindleApp/ui/app/TableHeaderInteraction.h"
#include "BrindleApp/ui/downloads/DownloadPlaceItems.h"
#include <QDialog>
#include "BrindleApp/ui/search/HubSearchCriteriaView.h"
#include "BrindleApp/ui/search/MagnetLinkBanner.h"
#include "BrindleApp/ui/search/SearchDocumentInspector.h"
#include "BrindleApp/ui/search/SearchProgressIndicator.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/search/SearchViewParts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The scroll place of a search's results lives with the search document.
std::shared_ptr<TableScrollMemory> scrollMemory(SearchDocument &document)
{
    static const char *const property = "kestrix.resultsScroll";
    // A document without the property yields a null pointer here, and a new memory is then stored
    // on it. A second pane for the same document finds that same memory and so the same scroll
    // place.
    auto memory = document.property(property).value<std::shared_ptr<TableScrollMemory>>();
    if (!memory) {
        memory = std::make_shared<TableScrollMemory>();
        document.setProperty(property, QVariant::fromValue(memory));
    }
    return memory;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}

SearchDocumentPane::SearchDocumentPane(SearchCenter *center, HubRegistry *registry,
                                       std::shared_ptr<SearchDocument> document, SingleDownloadStore *downloads,
                                       SearchResultActions::Host host, UserDefaults *defaults, QWidget *parent)
    : QWidget(parent), m_center(center), m_registry(registry), m_document(std::move(document)), m_downloads(downloads),
      m_actions(center, m_document.get(), downloads,
                [&host, registry] {
                    // A lookup supplied by the caller wins; the registry is just the fallback. The
                    // weak pointer makes the fallback return null once the registry is gone,
                    // instead of reaching into a deleted object.
                    if (!host.hubAt && registry)
                        host.hubAt = [registry = QPointer<HubRegistry>(registry)](const QString &address) {
                            return registry ? registry->store(address) : nullptr;
                        };
                    return host;
                }()),
      m_interaction(new TableHeaderInteraction(this))
{
    setObjectName(QStringLiteral("search.document"));
    m_actions.reportError = [this](std::optional<QString> error) { setValidationError(std::move(error)); };
    // Runs when a user command needs answers before it can be sent. Without a pending command or a
    // way to make the sheet there is nothing to ask.
    m_actions.askPrompts = [this] {
        if (!m_actions.pendingCommand() || !m_actions.host().commandSheet)
            return;
        QDialog *sheet = m_actions.host().commandSheet(
            *m_actions.pendingCommand(), [this](const HubUserCommandSubject &s) { m_actions.sendPending(s); }, this);
        if (!sheet)
            return;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // finished comes on acceptance and on cancelling alike, so the pending command does not
        // linger in either case. open() returns at once, which is why the clearing hangs on this
        // signal and does not simply follow the call.
        connect(sheet, &QDialog::finished, this, [this] { m_actions.clearPending(); });
        sheet->open();
    };

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    outer->addLayout(column, 1);

    buildToolbar();
    column->addWidget(m_toolbar);

    HubSearchCriteriaView::Host criteria;
    criteria.draft = [this] { return m_document->draft(); };
    criteria.setDraft = [this](const HubSearchDraft &d) { m_document->setDraft(d); };
    criteria.scope = [this] { return m_document->scope(); };
    criteria.setScope = [this](const SearchScope &s) { m_document->setScope(s); };
    criteria.search = [this] { startSearch(); };
    // Left unset when the host cannot open searches, so that the criteria bar has no button for
    // it. A new search starts from an empty draft, not from this one.
    if (m_actions.host().openSearch)
        criteria.newSearch = [this] { m_actions.host().openSearch(HubSearchDraft{}); };
    m_criteria = new HubSearchCriteriaView(criteria, this);
    column->addWidget(m_criteria);

    m_magnet = new MagnetLinkBanner(this);
    column->addWidget(m_magnet);
    m_magnetDivider = divider(this);
    column->addWidget(m_magnetDivider);

    m_error = SearchViewParts::errorLine(QStringLiteral("search.error"), this);
    column->addWidget(m_error);

    // The table with its placeholder laid over the middle; clicks pass through it.
    auto *tableArea = new QWidget(this);
    auto *stack = new QGridLayout(tableArea);
    stack->setContentsMargins(0, 0, 0, 0);
    m_table = new SearchResultsTable(m_document.get(), &m_actions, defaults, tableArea);
    m_table->inspect = [this] { m_document->setShowsInspector(true); };
    m_interaction->setHeader(m_table->header());
    // Each open search keeps its own place in its results, for as long as the search is open;
    // the column widths are the table's, kept in the settings.
    if (defaults) {
        // Without settings the scroll place is not tracked at all.
        m_scroll = new RememberTableScroll(m_table, *defaults, this);
        m_scroll->use(scrollMemory(*m_document), m_interaction, true, m_table->widthConfiguration());
    }
    stack->addWidget(m_table, 0, 0);
    m_placeholder = new PlaceholderView(QStringLiteral("search.placeholder"), QStringLiteral("system-search"),
                                        SearchViewParts::placeholderLook(), tableArea);
    stack->addWidget(m_placeholder, 0, 0, Qt::AlignCenter);
    column->addWidget(tableArea, 1);
    // The row cache is given m_interaction when evaluate() asks for rows, so a new revision of it
    // calls for another pass.
    connect(m_interaction, &TableHeaderInteraction::revisionChanged, this, &SearchDocumentPane::evaluate);

    column->addWidget(divider(this));
    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("search.document.status"));
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setSpacing(12);
    m_found = new QLabel(status);
    m_found->setObjectName(QStringLiteral("search.document.found"));
    m_progress = new QLabel(status);
    m_progress->setObjectName(QStringLiteral("search.document.progress"));
    statusRow->addWidget(m_found);
    statusRow->addSpacing(8);
    statusRow->addStretch(1);
    m_indicator = new SearchProgressIndicator(m_document.get(), status);
    statusRow->addWidget(m_indicator);
    statusRow->addWidget(m_progress);
    m_notice = new QLabel(status);
    m_notice->setObjectName(QStringLiteral("search.document.notice"));
    m_notice->hide();
    statusRow->addWidget(m_notice);
    WorkspaceStatusBar::workspaceStatusBar(status);
    column->addWidget(status);

    // The inspector: the facts of the one selected result and of the search.
    m_inspector = new SearchDocumentInspector(m_center, m_document.get(), this);
    m_inspector->setMinimumWidth(260);
    m_inspector->setMaximumWidth(400);
    outer->addWidget(m_inspector);

    if (m_center)
        connect(m_center, &SearchCenter::changed, this, &SearchDocumentPane::evaluate);
    if (m_registry)
        connect(m_registry, &HubRegistry::changed, this, &SearchDocumentPane::evaluate);
    if (m_downloads) {
        // The downloads change several times for each file that starts or ends: the marks and
        // the toolbar are brought up to date once a turn, after all of that turn's changes.
        connect(m_downloads, &SingleDownloadStore::changed, this, [this] {
            if (m_downloadsChangeQueued)
                return;
            m_downloadsChangeQueued = true;
            QMetaObject::invokeMethod(this, [this] {
                // The flag is cleared before the work, so a change raised during it queues a
                // further turn. Clearing it afterwards would swallow that change. Five changes
                // before this runs still cost one refresh.
                m_downloadsChangeQueued = false;
                m_table->refreshOwnership();
                evaluate();
            }, Qt::QueuedConnection);
        });
    }
    connect(m_document.get(), &SearchDocument::changed, this, &SearchDocumentPane::evaluate);
    // Seeded before the first pass so that opening the pane does not look like a change of
    // conditions, which would trim a selection the document already has.
    m_lastFilter = SearchResultFilter(m_document->draft(), m_document->request());
    evaluate();
}

SearchDocumentPane::~SearchDocumentPane() = default;

void SearchDocumentPane::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("search.toolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The actions are created without text, because evaluate() sets their titles on each pass.
    m_download = m_toolbar->addAction(QIcon::fromTheme(QStringLiteral("go-down")), QString());
    m_download->setObjectName(QStringLiteral("search.download"));
    // The selection is read at the moment of the click, so the handler needs no updating when it
    // changes.
    connect(m_download, &QAction::triggered, this,
            [this] { m_actions.queueRows(m_document->selection(), DownloadPlace::proposed()); });
    m_placeMenu = new QMenu(this);
    m_placeMenu->setObjectName(QStringLiteral("search.downloadTo.menu"));
    // The menu is filled again on each opening, so it shows the places as they are now. Without a
    // download store it is filled from an empty list.
    connect(m_placeMenu, &QMenu::aboutToShow, this, [this] {
        m_placeMenu->clear();
        const DownloadPlaceMenu places = m_downloads ? m_downloads->placeMenu() : DownloadPlaceMenu{};
        DownloadPlaceItems::fill(*m_placeMenu, places,
                                 [this](DownloadPlace place) { m_actions.queueRows(m_document->selection(), place); });
    });
    m_downloadTo = m_toolbar->addAction(QIcon::fromTheme(QStringLiteral("folder-new")), QString());
    m_downloadTo->setObjectName(QStringLiteral("search.downloadTo"));
    m_downloadTo->setMenu(m_placeMenu);
    // The action has no handler of its own, so a click anywhere on its button has to open the
    // menu.
    if (auto *button = qobject_cast<QToolButton *>(m_toolbar->widgetForAction(m_downloadTo)))
        button->setPopupMode(QToolButton::InstantPopup);
    m_userList = m_toolbar->addAction(QIcon::fromTheme(QStringLiteral("user-home")), QString());
    m_userList->setObjectName(QStringLiteral("search.userList"));
    connect(m_userList, &QAction::triggered, this, [this] {
        const auto &selection = m_document->selection();
        // Passes a row only when exactly one is selected; none or several are passed as no row,
        // and listSource() decides whether a user still follows from that. evaluate() enables the
        // button by the same call.
        const auto source =
            m_actions.listSource(selection.size() == 1 ? std::optional<QString>(*selection.begin()) : std::nullopt);
        if (source && m_actions.host().openUserFileList)
            m_actions.host().openUserFileList(*source);
    });
    m_details = m_toolbar->addAction(QIcon::fromTheme(QStringLiteral("dialog-information")), QString());
    m_details->setObjectName(QStringLiteral("search.details"));
    m_details->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    m_details->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_details, &QAction::triggered, this,
            [this] { m_document->setShowsInspector(!m_document->showsInspector()); });
}

QString SearchDocumentPane::query() const
{
    return m_document->draft().query;
}

void SearchDocumentPane::setQuery(const QString &text)
{
    // Stops the echo when the search field reports text that came from the draft in the first
    // place.
    if (text == m_document->draft().query)
        return;
    HubSearchDraft draft = m_document->draft();
    draft.query = text;
    // Must come before setDraft(): an evaluate() set off by it compares m_shownQuery with the
    // draft, and would otherwise send the text back to the field through queryChanged.
    m_shownQuery = text; // the field already shows it
    m_document->setDraft(draft);
}

void SearchDocumentPane::submitQuery()
{
    // m_canSearch is the answer of the last evaluate(), so Enter obeys the same condition as the
    // button. A query of spaces alone does nothing.
    if (m_canSearch && HubSearchCriteriaView::searchEnabled(m_document->draft().query, true))
        startSearch();
}

void SearchDocumentPane::setUserMenu(std::optional<UserMenuContext> context)
{
    if (context) {
        // What a user command reports shows in the pane's own line.
        QPointer<SearchDocumentPane> self = this;
        context->report = [self](const QString &text) {
            if (self)
                self->setNotice(text);
        };
    }
    m_table->userMenu = std::move(context);
}

void SearchDocumentPane::setNotice(const QString &text)
{
    m_noticeText = text;
    evaluate();
}

// Unlike setNotice(), this can also take the notice away: no text brings the progress line back.
void SearchDocumentPane::showDownloadOutcome(const std::optional<QString> &text)
{
    m_noticeText = text;
    evaluate();
}

void SearchDocumentPane::setValidationError(std::optional<QString> error)
{
    // An unchanged error costs no redraw.
    if (m_validationError == error)
        return;
    m_validationError = std::move(error);
    evaluate();
}

QString SearchDocumentPane::title() const
{
    // Follows the request that was sent, not the draft being edited, so choosing another file type
    // does not rename the pane until a search goes out. Before the first request the plain title
    // is used.
    const auto &request = m_document->request();
    return request && request->filter.type == HubSearchFileType::tth ? L10n::tr(ru("Поиск по TTH"))
                                                                     : L10n::tr(ru("Поиск"));
}

// The Find button and submitQuery() both pass through here.
void SearchDocumentPane::startSearch()
{
    m_actions.search();
}

// Redraws the whole pane from the current state. The order matters in places: the selection is
// trimmed before the rows, buttons and inspector are drawn, and the notice is cleared before its
// visibility is set.
void SearchDocumentPane::evaluate()
{
    // Steps of this pass can change the document, as trimming the selection does, and its signal
    // leads straight back here. The nested call is dropped, and the steps further down read the
    // changed values themselves.
    if (m_rendering)
        return;
    m_rendering = true;
    SearchDocument &document = *m_document;

    // Texts are looked up on every pass so that a language switch shows at once.
    m_download->setText(L10n::tr(ru("Скачать")));
    m_download->setToolTip(L10n::tr(ru("Поставить выбранное в очередь")));
    m_downloadTo->setText(L10n::tr(ru("Скачать в")));
    m_downloadTo->setToolTip(L10n::tr(ru("Поставить выбранное в очередь в выбранную папку")));
    m_userList->setText(L10n::tr(ru("Список файлов пользователя")));
    m_userList->setToolTip(L10n::tr(ru("Открыть список файлов выбранного пользователя")));
    m_details->setText(L10n::tr(ru("Сведения")));
    m_details->setToolTip(L10n::tr(ru("Показать или скрыть сведения (Ctrl+I)")));
    m_table->retitle();

    // The window's search field follows the draft (it may change from elsewhere, as a search by
    // root).
    if (m_shownQuery != document.draft().query) {
        // Stored before the signal, so a receiver that calls setQuery() with this text meets an
        // unchanged draft and the exchange ends.
        m_shownQuery = document.draft().query;
        emit queryChanged(m_shownQuery);
    }
    std::vector<SearchScopeOption> scopes;
    if (m_center)
        scopes = m_center->scopeOptions(document.scope(), m_registry ? m_registry->active() : nullptr);
    // Searching needs the current scope to be among the options with at least one hub. A scope
    // listed with 0 hubs, a scope not listed, or no center at all leaves it false.
    m_canSearch = false;
    for (const SearchScopeOption &option : scopes) {
        if (option.scope == document.scope()) {
            m_canSearch = option.hubs > 0;
            break;
        }
    }
    m_criteria->update(scopes, m_canSearch);

    m_magnet->setVisible(document.magnet().has_value());
    m_magnetDivider->setVisible(document.magnet().has_value());
    if (document.magnet())
        m_magnet->present(*document.magnet(), document.request().has_value());

    // The pane's own validation error comes first; the document's error is shown only while its
    // phase is failed.
    std::optional<QString> error = m_validationError;
    if (!error && document.phase() == SearchDocument::Phase::failed)
        error = document.error();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    const SearchResultFilter filter(document.draft(), document.request());
    // The selection is trimmed only when the conditions change, not each time answers arrive.
    if (m_lastFilter != filter) {
        m_lastFilter = filter;
        keepSelectionVisible();
    }
    const std::vector<SearchRow> rows = m_cache.rows(document, document.sortOrder(), filter, m_interaction);
    // No value means that no conditions are set, which differs from 0, where conditions are set
    // and nothing meets them. The found text and the placeholder both depend on that difference.
    const std::optional<qsizetype> shown = filter.isEmpty() ? std::nullopt : std::optional(qsizetype(rows.size()));
    // Most passes leave the rows as they were, and the table is then not reset.
    if (rows != m_table->rows())
        m_table->setRows(rows);
    placeholder(qsizetype(document.results().groups.size()), shown);

    const QString found = SearchStatusText::found(document, shown ? std::optional<int>(int(*shown)) : std::nullopt);
    m_found->setVisible(!found.isEmpty());
    // Compares with the phase of the previous pass, so only the step into searching clears the
    // notice. One that arrives while the search is running stays.
    m_found->setText(found);
    // A new search clears what the last user command reported.
    if (document.phase() != m_lastPhase && document.phase() == SearchDocument::Phase::searching)
        m_noticeText.reset();
    m_lastPhase = document.phase();
    m_notice->setVisible(m_noticeText.has_value());
    // The status line has room for one line, so "Done\nDetails" shows as "Done" and the tooltip
    // carries the rest.
    m_notice->setText(m_noticeText.value_or(QString()).section(QLatin1Char('\n'), 0, 0));
    m_notice->setToolTip(m_noticeText.value_or(QString()));
    // The notice takes the place of the indicator and the progress text, which return when it is
    // cleared.
    m_indicator->setVisible(!m_noticeText);
    m_progress->setVisible(!m_noticeText);
    m_indicator->refresh();
    m_progress->setText(SearchStatusText::progress(document));
    m_progress->setToolTip(SearchStatusText::hubDetails(document));

    const auto chosen = m_actions.chosenSources();
    // Needs both something to download and a host that can do it; the host's functions may be
    // unset.
    m_download->setEnabled(!chosen.empty() && bool(m_actions.host().download));
    m_downloadTo->setEnabled(!chosen.empty() && bool(m_actions.host().downloadInto));
    const std::optional<QString> selectedRow =
        document.selection().size() == 1 ? std::optional<QString>(*document.selection().begin()) : std::nullopt;
    m_userList->setEnabled(bool(m_actions.host().openUserFileList) && m_actions.listSource(selectedRow).has_value());

    m_inspector->setVisible(document.showsInspector());
    // The pane asks for more width while the inspector is open, so the table is not squeezed by
    // it.
    setMinimumWidth(document.showsInspector() ? minimumWidthWithInspector : minimumWidth);
    if (document.showsInspector()) {
        // Both stay empty when nothing or more than one row is selected, and the inspector then
        // shows just the facts of the search.
        std::optional<SearchSource> row;
        std::optional<SearchGroup> group;
        if (selectedRow) {
            const auto &results = document.results();
            row = results.source(*selectedRow);
            // positions maps a row id to an index into groups; an id it does not know leaves the
            // group empty.
            if (const auto at = results.positions.constFind(*selectedRow); at != results.positions.cend())
                group = results.groups[size_t(*at)];
        }
        m_inspector->present(row, group);
    }

    const QString newTitle = title();
    if (windowTitle() != newTitle) {
        setWindowTitle(newTitle);
        emit titleChanged(newTitle);
    }
    // There must be no return between setting the flag and this line, or later passes would be
    // ignored.
    m_rendering = false;
}

// Chooses the words over an empty table. Both texts stay empty when there are rows to show.
void SearchDocumentPane::placeholder(qsizetype groups, std::optional<qsizetype> shown)
{
    QString title;
    QString text;
    // With 5 groups and shown at 0 the conditions hide everything, and the message gives the 5.
    // Without conditions shown has no value, which does not equal 0, so this branch is skipped.
    if (groups > 0 && shown == 0) {
        title = L10n::tr(ru("Ничего не подходит"));
        text = L10n::tr(ru("Найдено файлов: {0}, но ни один не подходит.", QLocale().toString(groups)));
    } else if (groups == 0) {
        switch (m_document->phase()) {
        case SearchDocument::Phase::idle:
            title = L10n::tr(ru("Новый поиск"));
            // A query already there (a magnet link's, say) is not asked for again.
            if (!m_center || m_center->targets(SearchScope::connected()).empty())
                text = L10n::tr(ru("Сначала подключитесь к хабу."));
            else if (!m_document->draft().query.trimmed().isEmpty() || m_document->magnet())
                text = L10n::tr(ru("Запрос готов: нажмите Enter или «Найти»."));
            else
                text = L10n::tr(ru("Введите запрос и нажмите Enter."));
            break;
        case SearchDocument::Phase::finished:
            title = L10n::tr(ru("Нет результатов"));
            text = L10n::tr(ru("Ничего не найдено по запросу «{0}».", m_document->title()));
            break;
        // Other phases get no words here: a running search reports in the status line and a failed
        // one in the error line.
        default:
            break;
        }
    }
    m_placeholder->show(title, text);
}

// Drops selected rows that the conditions now hide. The download actions queue the document's
// selection, so hidden rows left in it would be downloaded unseen.
void SearchDocumentPane::keepSelectionVisible()
{
    SearchDocument &document = *m_document;
    const SearchResultFilter filter(document.draft(), document.request());
    // Without conditions nothing is hidden, and an empty selection has nothing to lose.
    if (filter.isEmpty() || document.selection().isEmpty())
        return;
    QSet<QString> visible;
    for (const SearchRow &row : m_cache.rows(document, document.sortOrder(), filter, nullptr)) {
        visible.insert(row.id);
        // Sources inside a group can be selected on their own, so their ids count as visible too.
        if (row.children) {
            for (const SearchRow &child : *row.children)
                visible.insert(child.id);
        }
    }
    QSet<QString> kept = document.selection();
    // With a and b selected and b and c visible, b stays. The selection is written back only if it
    // really shrank, which avoids a needless change to the document.
    kept.intersect(visible);
    if (kept != document.selection())
        document.setSelection(kept);
}
