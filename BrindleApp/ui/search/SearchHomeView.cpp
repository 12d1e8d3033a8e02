/*
 * Shows state that lives in the host and the search center. An edit or a search request goes out
 * through the host's callbacks, and evaluate then reads the scope, the error and the documents
 * back and updates the widgets. Changes announced by the center or the registry lead to the same
 * evaluate, so the rows are filled in one place. The view itself remembers the id of the selected
 * search, which the table, the Return key and evaluate share. The status bar works the same way
 * with two counts.
 */
#include "BrindleApp/ui/search/SearchHomeView.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/search/center/SearchStatusText.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/search/HubSearchCriteriaView.h"
#include "BrindleApp/ui/search/SearchViewParts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Each row keeps its search's id under this role in column 0. It is the link from a row back to
// its document, and evaluate matches rows by it.
constexpr int idRole = Qt::UserRole + 1;
enum Column { queryColumn, whereColumn, filesColumn, answersColumn, statusColumn, columnCount };
// Both name lists are indexed by Column, so their order must follow the enum. They differ for one
// column, "answers" here and "replies" below, and are handed to separate helpers, so one cannot
// stand in for the other.
constexpr const char *columnIDs[] = {"query", "where", "files", "answers", "status"};
constexpr const char *widthKeys[] = {"query", "where", "files", "replies", "status"};

QStringList titles()
{
    return {L10n::tr(ru("Запрос")), L10n::tr(ru("Где")), L10n::tr(ru("Файлы")), L10n::tr(ru("Ответы")),
            L10n::tr(ru("Состояние"))};
}

// Without a center the list is empty, which leaves canSearch false in evaluate.
std::vector<SearchScopeOption> optionsOf(SearchCenter *center, HubRegistry *registry, const SearchScope &scope)
{
    return center ? center->scopeOptions(scope, registry ? registry->active() : nullptr)
                  : std::vector<SearchScopeOption>{};
}
}

Result<std::shared_ptr<SearchDocument>, QString> SearchHomeView::startSearch(SearchCenter &center,
                                                                             const HubSearchDraft &draft,
                                                                             const SearchScope &scope)
{
    // The draft is checked before create is called, so an unusable draft returns its error text
    // without a document having been made.
    const auto request = draft.request();
    if (!request.ok())
        return Result<std::shared_ptr<SearchDocument>, QString>::failure(request.error().errorDescription());
    auto created = center.create(draft, scope);
    if (!created.ok())
        return Result<std::shared_ptr<SearchDocument>, QString>::failure(SearchCenter::text(created.error()));
    const auto sent = center.search(*created.value());
    if (!sent.ok()) {
        center.close(created.value()->id());
        return Result<std::shared_ptr<SearchDocument>, QString>::failure(sent.error().errorDescription());
    }
    return created.value();
}

SearchHomeView::SearchHomeView(SearchCenter *center, HubRegistry *registry, Host host, UserDefaults *defaults,
                               QWidget *parent)
    : QWidget(parent), m_center(center), m_registry(registry), m_host(std::move(host))
{
    setObjectName(QStringLiteral("search.home"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    HubSearchCriteriaView::Host criteria;
    criteria.draft = m_host.draft;
    // The new value goes to the host first and evaluate runs after it, because evaluate reads the
    // scope and the error back from the host. In the other order it would show the state before
    // the edit.
    criteria.setDraft = [this](const HubSearchDraft &d) {
        if (m_host.setDraft)
            m_host.setDraft(d);
        evaluate();
    };
    criteria.scope = m_host.scope;
    criteria.setScope = [this](const SearchScope &s) {
        if (m_host.setScope)
            m_host.setScope(s);
        evaluate();
    };
    criteria.search = [this] {
        if (m_host.search)
            m_host.search();
        evaluate();
    };
    m_criteria = new HubSearchCriteriaView(criteria, this);
    column->addWidget(m_criteria);
    m_error = SearchViewParts::errorLine(QStringLiteral("search.home.error"), this);
    column->addWidget(m_error);

    auto *area = new QWidget(this);
    auto *stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    m_table = new QTreeWidget(area);
    m_table->setObjectName(QStringLiteral("workspace.searches"));
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setColumnCount(columnCount);
    m_table->header()->setSectionsMovable(true);
    // Starting widths in Column order. The files and answers entries serve again below as both
    // bounds of their columns, which holds them at 70 and 80.
    const int ideal[] = {240, 180, 70, 80, 150};
    for (int c = 0; c < columnCount; ++c) {
        m_table->headerItem()->setData(c, TableColumns::idRole, QString::fromLatin1(columnIDs[c]));
        m_table->header()->resizeSection(c, ideal[c]);
    }
    m_table->setHeaderLabels(titles());
    // With no defaults neither helper is made, and the columns simply start at the widths set
    // above.
    if (defaults) {
        auto *layout =
            new NativeTableColumnLayout(m_table->header(), columnsKey, QStringLiteral("query"), *defaults, true, this);
        layout->setBounds(QStringLiteral("query"), 170, QWIDGETSIZE_MAX);
        layout->setBounds(QStringLiteral("where"), 100, QWIDGETSIZE_MAX);
        layout->setBounds(QString::fromLatin1(columnIDs[filesColumn]), ideal[filesColumn], ideal[filesColumn]);
        layout->setBounds(QString::fromLatin1(columnIDs[answersColumn]), ideal[answersColumn], ideal[answersColumn]);
        layout->setBounds(QStringLiteral("status"), 110, QWIDGETSIZE_MAX);
        layout->restore();
        TableColumnWidthConfiguration widths{widthsKey, {}};
        const QStringList t = titles();
        for (int c = 0; c < columnCount; ++c)
            widths.titles.append({QString::fromLatin1(widthKeys[c]), t[c]});
        new TableColumnWidthMemory(m_table->header(), widths, *defaults, this);
    }
    stack->addWidget(m_table, 0, 0);
    m_placeholder = new PlaceholderView(QStringLiteral("search.home.placeholder"), QStringLiteral("system-search"),
                                        SearchViewParts::placeholderLook(), area);
    // The placeholder shares grid cell 0,0 with the table, so it appears centred over the table
    // instead of taking space beside it.
    stack->addWidget(m_placeholder, 0, 0, Qt::AlignCenter);
    column->addWidget(area, 1);

    m_table->installEventFilter(this);
    // The selection is kept as an id, not as an item pointer, because evaluate deletes rows whose
    // search has closed.
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto items = m_table->selectedItems();
        m_selection = items.isEmpty() ? std::nullopt : std::optional(items.front()->data(0, idRole).toUuid());
    });
    connect(m_table, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        if (m_host.activate)
            m_host.activate(item->data(0, idRole).toUuid());
    });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QTreeWidgetItem *clicked = m_table->itemAt(at);
        QList<QTreeWidgetItem *> rows = m_table->selectedItems();
        // A click on a row outside the selection makes the menu act on that row. A click on empty
        // space leaves it acting on the selected row, if there is one.
        if (clicked && !rows.contains(clicked))
            rows = {clicked};
        QMenu menu;
        QAction *show = menu.addAction(L10n::tr(ru("Показать поиск")));
        show->setEnabled(rows.size() == 1 && m_host.activate);
        // The id is taken before the menu opens. exec runs its own event loop, in which evaluate
        // may delete the row, so the handler must not hold the item.
        const QUuid id = rows.size() == 1 ? rows.front()->data(0, idRole).toUuid() : QUuid();
        // The callback is called without a check because the action is disabled when it is missing
        // or when there is not exactly one row, and a disabled action does not trigger.
        connect(show, &QAction::triggered, this, [this, id] { m_host.activate(id); });
        menu.exec(m_table->viewport()->mapToGlobal(at));
    });
    if (m_center)
        connect(m_center, &SearchCenter::changed, this, &SearchHomeView::evaluate);
    if (m_registry)
        connect(m_registry, &HubRegistry::changed, this, &SearchHomeView::evaluate);
    // Runs last because evaluate uses the criteria view, error line, table and placeholder, which
    // must all exist by then.
    evaluate();
}

bool SearchHomeView::activateSelection()
{
    // The id can name a search that is no longer open, so it is looked up in the center before the
    // host is asked to show it.
    if (!m_selection || !m_center || !m_center->document(*m_selection) || !m_host.activate)
        return false;
    m_host.activate(*m_selection);
    return true;
}

bool SearchHomeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && activateSelection())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SearchHomeView::evaluate()
{
    const SearchScope scope = m_host.scope ? m_host.scope() : SearchScope::connected();
    const auto options = optionsOf(m_center, m_registry, scope);
    bool canSearch = false;
    // Searching is allowed when the option equal to the current scope has at least one hub. If the
    // scope is not among the options, the answer stays false.
    for (const SearchScopeOption &option : options) {
        if (option.scope == scope) {
            canSearch = option.hubs > 0;
            break;
        }
    }
    m_criteria->update(options, canSearch);
    const std::optional<QString> error = m_host.validationError ? m_host.validationError() : std::nullopt;
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    m_table->setHeaderLabels(titles());
    // Moving and deleting rows changes the table's selection. With its signals blocked, the
    // selection handler does not overwrite m_selection, which the loop below needs to select the
    // right row again.
    const QSignalBlocker quiet(m_table);
    // The rows follow the searches by id and are changed in place, so the current row and the
    // scroll place stay while results come in.
    const QColor dim = palette().color(QPalette::Disabled, QPalette::Text);
    bool selectionKept = false;
    // Rows above this index already match the documents in order, so each lookup starts here.
    // Example: the table holds A, B, C and the documents are now B, C. B is taken from 1 and put
    // at 0, giving B, A, C; C is taken from 2 and put at 1, giving B, C, A; row ends at 2 and A is
    // deleted as left over.
    int row = 0;
    if (m_center) {
        for (const auto &document : m_center->documents()) {
            QTreeWidgetItem *item = nullptr;
            for (int i = row; i < m_table->topLevelItemCount(); ++i) {
                if (m_table->topLevelItem(i)->data(0, idRole).toUuid() == document->id()) {
                    item = i == row ? m_table->topLevelItem(i) : m_table->takeTopLevelItem(i);
                    break;
                }
            }
            if (!item) {
                item = new QTreeWidgetItem;
                item->setData(0, idRole, document->id());
                item->setIcon(queryColumn, QIcon::fromTheme(QStringLiteral("system-search")));
                item->setTextAlignment(filesColumn, Qt::AlignRight | Qt::AlignVCenter);
                item->setTextAlignment(answersColumn, Qt::AlignRight | Qt::AlignVCenter);
            }
            // Past the end topLevelItem returns null, so this test also covers a new row at the
            // bottom. A row already in place is not touched.
            if (m_table->topLevelItem(row) != item)
                m_table->insertTopLevelItem(row, item);
            ++row;
            // Writes only text that differs, so an unchanged cell causes no item update when
            // results arrive often.
            const auto set = [item](int column, const QString &text) {
                if (item->text(column) != text)
                    item->setText(column, text);
            };
            set(queryColumn, document->title());
            item->setToolTip(queryColumn, document->title());
            set(whereColumn, m_center->title(document->scope()));
            item->setForeground(whereColumn, dim);
            // Until the document has a request the counts show a dash, which keeps "not sent yet"
            // apart from a search that found 0 files.
            const bool sent = document->request().has_value();
            set(filesColumn, sent ? QLocale().toString(qint64(document->results().groups.size())) : QStringLiteral("—"));
            set(answersColumn, sent ? QLocale().toString(qint64(document->results().sourceCount)) : QStringLiteral("—"));
            set(statusColumn, SearchStatusText::state(*document));
            item->setToolTip(statusColumn, SearchStatusText::progress(*document));
            item->setForeground(statusColumn, dim);
            const bool chosen = m_selection == document->id();
            // A row that was taken out and put back has lost its selected state, so it is set
            // again from the remembered id.
            if (item->isSelected() != chosen)
                item->setSelected(chosen);
            selectionKept = selectionKept || chosen;
        }
    }
    // takeTopLevelItem passes ownership to the caller, so the rows left over must be deleted here.
    while (m_table->topLevelItemCount() > row)
        delete m_table->takeTopLevelItem(row);
    // The selected search is no longer listed. Signals are blocked, so the handler cannot clear
    // the id and it is done here.
    if (!selectionKept)
        m_selection.reset();
    const bool empty = m_table->topLevelItemCount() == 0;
    m_table->setAlternatingRowColors(!empty);
    m_placeholder->show(empty ? L10n::tr(ru("Поиск файлов")) : QString(), L10n::tr(ru("Введите запрос в поле поиска.")));
}

SearchHomeStatusBar::SearchHomeStatusBar(SearchCenter *center, HubRegistry *registry, QWidget *parent)
    : QWidget(parent), m_center(center), m_searches(new QLabel(this)), m_hubs(new QLabel(this))
{
    setObjectName(QStringLiteral("search.home.status"));
    m_searches->setObjectName(QStringLiteral("search.home.status.searches"));
    m_hubs->setObjectName(QStringLiteral("search.home.status.hubs"));
    auto *row = new QHBoxLayout(this);
    row->addWidget(m_searches);
    row->addSpacing(8);
    row->addStretch(1);
    row->addWidget(m_hubs);
    WorkspaceStatusBar::workspaceStatusBar(this);
    if (center)
        connect(center, &SearchCenter::changed, this, &SearchHomeStatusBar::evaluate);
    // The registry is not stored: its signal only prompts a recount, since a hub change can alter
    // the targets the center reports.
    if (registry)
        connect(registry, &HubRegistry::changed, this, &SearchHomeStatusBar::evaluate);
    evaluate();
}

void SearchHomeStatusBar::evaluate()
{
    // m_center is a QPointer that turns null when the center is destroyed, and both counts then
    // read 0.
    const qsizetype searches = m_center ? qsizetype(m_center->documents().size()) : 0;
    const qsizetype hubs = m_center ? qsizetype(m_center->targets(SearchScope::connected()).size()) : 0;
    m_searches->setText(L10n::tr(ru("Поисков: {0}", QString::number(searches))));
    m_hubs->setText(L10n::tr(ru("Подключено хабов: {0}", QString::number(hubs))));
}
