/*
 * Shows the feed's log as a table with a status bar below it. A new filter, a new sort direction,
 * a change in the feed and a language switch all end in refresh(), which rebuilds m_rows from the
 * log and gives the model the entries' ids as row keys. The column functions then read m_rows by
 * row number, so the rows and the keys must stay in the same order. Selection, context menu and
 * copying work with ids, because row numbers shift as searches arrive.
 */
#include "BrindleApp/ui/sharing/SearchSpyView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/ui/sharing/SharingTableModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

SearchSpyView::SearchSpyView(SearchSpyFeed *searches, UserDefaults &defaults, const QString &filter, QWidget *parent)
    : QWidget(parent), m_searches(searches), m_filter(filter), m_table(new QTableView(this))
{
    // Does no bounds check: it relies on refresh() replacing m_rows just before it sets the
    // matching keys on the model.
    auto at = [this](int row) -> const SeenSearch & { return m_rows[row]; };
    // The first string of a column is its fixed identifier, which columnOf() and setBounds() look
    // up, even where it reads like a Russian title. The visible title comes from the function
    // beside it, so it can be fetched again in another language.
    m_model = new SharingTableModel(
        {
            {QStringLiteral("query"), [] { return L10n::tr(ru("Запрос")); }, [at](int r) { return SearchSpyRows::query(at(r)); }},
            {QStringLiteral("Ответов"), [] { return L10n::tr(ru("Ответов")); }, [at](int r) { return SearchSpyRows::answers(at(r)); }},
            {QStringLiteral("Кто искал"), [] { return L10n::tr(ru("Кто искал")); }, [at](int r) { return SearchSpyRows::who(at(r)); }},
            {QStringLiteral("hub"), [] { return L10n::tr(ru("Хаб")); },
             [at](int r) { return SharingText{at(r).hub, SharingTone::secondary, at(r).hub}; }},
            {QStringLiteral("Когда"), [] { return L10n::tr(ru("Когда")); },
             [at](int r) { return SharingText{SearchSpyRows::time(at(r).at), SharingTone::secondary, {}}; }},
        },
        this);
    styleSharingTable(m_table);
    m_table->setModel(m_model);
    m_table->setObjectName(QStringLiteral("sharing.spy"));
    m_table->setAccessibleName(QStringLiteral("sharing.spy"));
    QHeaderView *header = m_table->horizontalHeader();
    // One width per column, in the order declared above. Adding a column means extending this
    // array and the loop's bound too.
    const int widths[] = {260, 70, 110, 120, 90};
    for (int i = 0; i < 5; ++i)
        header->resizeSection(i, widths[i]);
    // A floor for the header as a whole; it also covers "Ответов", which gets no bounds of its own
    // below.
    header->setMinimumSectionSize(60);
    m_layout = new NativeTableColumnLayout(header, columnsKey, QStringLiteral("query"), defaults, true, this);
    m_layout->setBounds(QStringLiteral("query"), 140, QWIDGETSIZE_MAX);
    m_layout->setBounds(QStringLiteral("Кто искал"), 70, QWIDGETSIZE_MAX);
    m_layout->setBounds(QStringLiteral("hub"), 70, QWIDGETSIZE_MAX);
    m_layout->setBounds(QStringLiteral("Когда"), 70, QWIDGETSIZE_MAX);
    // Called after the default widths and the bounds are set, so that the restored layout has the
    // last word.
    m_layout->restore();
    header->setSortIndicatorShown(true);
    // Only the time column sorts. The signal carries the logical index, which stays with a column
    // when it is dragged elsewhere and so can be compared with columnOf().
    connect(header, &QHeaderView::sectionClicked, this, [this](int logical) {
        if (logical == m_model->columnOf(QStringLiteral("Когда")))
            setAscending(!m_ascending);
    });
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *m = menu(menuIDs(pos), this);
        // popup() returns at once, so the menu cannot be deleted here; it deletes itself on
        // closing.
        m->setAttribute(Qt::WA_DeleteOnClose);
        m->popup(m_table->viewport()->mapToGlobal(pos));
    });

    m_placeholder = new PlaceholderView(QStringLiteral("sharing.spy.placeholder"), QString(), {});
    m_placeholder->overlay(m_table);


    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sharing.spy.status"));
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(12);
    m_count = new QLabel(bar);
    m_popular = new QLabel(bar);
    m_popular->setForegroundRole(QPalette::PlaceholderText);
    m_answered = new QLabel(bar);
    m_answered->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_count);
    row->addWidget(m_popular);
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(m_answered);
    WorkspaceStatusBar::workspaceStatusBar(bar);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_table, 1);
    column->addWidget(sharingDivider(this));
    column->addWidget(bar);

    // Without a feed there is nothing to listen to, and the view keeps showing an empty log.
    if (m_searches)
        connect(m_searches, &SearchSpyFeed::changed, this, &SearchSpyView::refresh);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        // retitle() handles the column headings; the placeholder and the status bar get their new
        // texts from refresh().
        m_model->retitle();
        refresh();
    });
    refresh();
}

// m_searches is a QPointer, so a feed destroyed during the view's lifetime also gives an empty
// list.
QList<SeenSearch> SearchSpyView::seen() const { return m_searches ? m_searches->seen() : QList<SeenSearch>(); }

void SearchSpyView::setFilter(const QString &filter)
{
    m_filter = filter;
    refresh();
}

void SearchSpyView::setAscending(bool ascending)
{
    // Set before refresh(), which takes both the row order and the header arrow from this field.
    m_ascending = ascending;
    m_table->horizontalHeader()->setSortIndicator(m_model->columnOf(QStringLiteral("Когда")),
                                                  ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    refresh();
}

QSet<int> SearchSpyView::selection() const
{
    QSet<int> ids;
    // selectedRows() returns a row only if all its columns are selected, which is why refresh()
    // restores complete rows.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        ids.insert(index.data(SharingTableModel::keyRole).toInt());
    return ids;
}

void SearchSpyView::refresh()
{
    const QList<SeenSearch> log = seen();
    // Has to be read while the model still holds the old keys, as setKeys() may drop the
    // selection.
    const QSet<int> selected = selection();
    m_rows = SearchSpyRows::rows(log, m_filter, m_ascending);
    QList<QVariant> keys;
    for (const SeenSearch &entry : m_rows)
        keys.append(entry.id);
    // Compared before setKeys() overwrites the old keys. If ids and order are unchanged, the
    // selection is left alone.
    const bool reset = keys != m_model->keys();
    m_model->setKeys(keys);
    if (reset) {
        // Finds the selected ids at their new rows: with 8 and 7 listed and 7 selected, the
        // arrival of 9 on top moves the selection from row 1 to row 2. Ids that are no longer
        // listed drop out.
        QItemSelection restored;
        for (int r = 0; r < m_rows.size(); ++r) {
            if (selected.contains(m_rows[r].id))
                restored.select(m_model->index(r, 0), m_model->index(r, m_model->columnCount() - 1));
        }
        m_table->selectionModel()->select(restored, QItemSelectionModel::ClearAndSelect);
    }
    stripeSharingTable(m_table, !m_rows.isEmpty());
    m_table->horizontalHeader()->setSortIndicator(m_model->columnOf(QStringLiteral("Когда")),
                                                  m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);

    // Three cases: there are rows to show, the log has entries but the filter hides them, or the
    // log is empty.
    if (!m_rows.isEmpty())
        m_placeholder->hide();
    else if (SearchSpyRows::filterHidesAll(log, m_filter))
        m_placeholder->show(QStringLiteral("edit-find"), L10n::tr(ru("Ничего не найдено по запросу «{0}»", m_filter)), {});
    else
        m_placeholder->show(QStringLiteral("view-visible"), L10n::tr(ru("Запросов пока нет")),
                            L10n::tr(ru("Здесь будут поиски других пользователей.")));

    // Counts the full log and not m_rows, so with 40 searches logged and 3 passing the filter it
    // is given 40. The popular words ignore the filter too.
    m_count->setText(SearchSpyRows::countText(log.size()));
    const auto popular = SearchSpyRows::popularText(SearchSpyRows::popularTerms(log, 5));
    m_popular->setVisible(popular.has_value());
    m_popular->setText(popular.value_or(QString()));
    m_popular->setToolTip(SearchSpyRows::popularHelp());
    m_answered->setText(SearchSpyRows::answeredText(m_searches ? m_searches->counters().answered : 0));
}

// A click inside the selection acts on all of it, a click elsewhere on that row alone: with 3 and
// 5 selected, clicking 5 gives both and clicking 8 gives only 8. Empty space gives an empty set,
// for which menu() disables copying.
QSet<int> SearchSpyView::menuIDs(const QPoint &pos) const
{
    const QModelIndex index = m_table->indexAt(pos);
    if (!index.isValid())
        return {};
    const int id = index.data(SharingTableModel::keyRole).toInt();
    const QSet<int> selected = selection();
    return selected.contains(id) ? selected : QSet<int>{id};
}

QMenu *SearchSpyView::menu(const QSet<int> &ids, QWidget *parent)
{
    auto *m = new QMenu(parent);
    QAction *copyAction = m->addAction(SearchSpyRows::copyTitle(int(ids.size())));
    copyAction->setEnabled(!ids.isEmpty());
    // The ids are captured by value, so the action keeps its targets if the selection changes
    // while the menu is open.
    connect(copyAction, &QAction::triggered, this, [this, ids] { copy(ids); });
    return m;
}

// Looks in the current log and not in m_rows, so a row that the filter has hidden since can still
// be copied.
void SearchSpyView::copy(const QSet<int> &ids) { sharingCopy(SearchSpyRows::copyText(seen(), ids)); }
