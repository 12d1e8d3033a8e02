/*
 * Mirrors a HubUserTable in a QTableView and passes the user's clicks back to it. The model is the
 * authority: its signals lead to toTable() and showSort(), while selection changes and header
 * clicks go through fromTable() and sortClicked() into the model. m_updating marks changes the
 * view makes itself, so that they are not reported back as user input. Rows shift as users come
 * and go, so the selection and the current user are carried by nick. Menus are built anew for a
 * click and act on copies of the users and actions taken at that moment.
 */
#include "BrindleApp/ui/hubsession/HubUserTableView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/UserCopyField.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"
#include "BrindleApp/ui/hubsession/HubUserCells.h"
#include "BrindleApp/ui/search/HubUserCommandMenus.h"
#include "BrindleApp/ui/search/UserMenuActions.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {
// The nick cell also carries a small lock for users who encrypt their connections.
class NickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem shrunk = option;
        const auto *cells = qobject_cast<const HubUserCells *>(index.model());
        const bool tls = cells && index.row() < cells->table().rows().size() && cells->table().rows().at(index.row()).speaksTLS;
        if (tls)
            shrunk.rect.setRight(option.rect.right() - 19);
        QStyledItemDelegate::paint(painter, shrunk, index);
        if (tls) {
            const QIcon lock = HubSheetParts::lockIcon();
            // With a right edge of 180 the cell content ends at 161 and the lock covers 165 to
            // 175, so a long nick is elided before the lock instead of running under it.
            const QRect box(option.rect.right() - 15, option.rect.center().y() - 5, 11, 11);
            lock.paint(painter, box, Qt::AlignCenter);
        }
    }
};
}

HubUserTableView::HubUserTableView(HubUserTable &table, UserDefaults &defaults, QWidget *parent)
    : QTableView(parent), m_table(table), m_cells(new HubUserCells(table, this))
{
    setObjectName(QStringLiteral("users.table"));
    setAccessibleName(L10n::tr(ru("Пользователи хаба")));
    // Comes before the selection and reset connections below: setModel() creates the selection
    // model they use, and connects the view's own reset handling first.
    setModel(m_cells);
    // The application's own texts switch without Qt's translators: a LanguageChange event comes
    // only when Qt's own catalogue is loaded or removed, so the switch itself is followed.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        QEvent change(QEvent::LanguageChange);
        changeEvent(&change);
    });
    // setItemDelegateForColumn() takes no ownership; the parent pointer is what deletes the
    // delegate.
    setItemDelegateForColumn(int(HubUserTable::Column::nick), new NickDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(24);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setIconSize(QSize(16, 16));
    QHeaderView *header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    // Defaults first; restore() comes last, so a kept layout wins over these widths and hidden
    // flags.
    for (const HubUserCells::ColumnFacts &facts : HubUserCells::columns()) {
        header->resizeSection(int(facts.key), facts.width);
        setColumnHidden(int(facts.key), facts.hidden);
    }
    m_layout = new NativeTableColumnLayout(header, layoutKey, QStringLiteral("nick"), defaults, true, this);
    m_layout->setMenuOrder(NativeTableColumnLayout::MenuOrder::definition);
    for (const HubUserCells::ColumnFacts &facts : HubUserCells::columns())
        m_layout->setBounds(HubUserTable::identifier(facts.key), facts.minimum, 10000);
    m_layout->restore();

    connect(header, &QHeaderView::sectionClicked, this, &HubUserTableView::sortClicked);
    connect(&m_table, &HubUserTable::selectionVersionChanged, this, &HubUserTableView::toTable);
    connect(&m_table, &HubUserTable::rowsVersionChanged, this, [this] {
        setAlternatingRowColors(!m_table.rows().isEmpty());
        toTable();
        showSort();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &HubUserTableView::fromTable);
    // A reload of the rows (their order changed) forgets the keyboard's place; it stays on its user.
    connect(m_cells, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Runs while the old rows are still in place, the last moment at which the current row can
        // be turned into a nick.
        const QModelIndex current = currentIndex();
        m_currentNick = current.isValid() && current.row() < m_table.rows().size() ? m_table.rows().at(current.row()).nick : QString();
    });
    connect(m_cells, &QAbstractItemModel::modelReset, this, [this] {
        // NoUpdate moves the keyboard's place without touching the selection, which toTable()
        // restores separately. A user who left during the reload has no row, and the current index
        // stays unset.
        if (const std::optional<int> row = m_currentNick.isEmpty() ? std::nullopt : m_table.rowOf(m_currentNick))
            selectionModel()->setCurrentIndex(m_cells->index(*row, 0), QItemSelectionModel::NoUpdate);
        m_currentNick.clear();
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { openRow(index.row()); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("users.menu"));
        menu.setTitle(L10n::tr(ru("Пользователь")));
        // The position is in viewport coordinates, as indexAt() expects. Below the last row it
        // gives an invalid index whose row is -1, and the menu then acts on the existing
        // selection.
        if (fillMenu(menu, indexAt(at).row()))
            menu.exec(viewport()->mapToGlobal(at));
    });
    // The table may hold rows, a sort and a selection already, and no signal will announce them;
    // this brings the view in line once.
    setAlternatingRowColors(!m_table.rows().isEmpty());
    showSort();
    toTable();
}

void HubUserTableView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The cells fetch their texts while painting, so a viewport repaint is enough for them;
        // header titles need the signal from retitle().
        m_cells->retitle();
        setAccessibleName(L10n::tr(ru("Пользователи хаба")));
        viewport()->update();
    }
    QTableView::changeEvent(event);
}

void HubUserTableView::showSort()
{
    m_updating = true;
    // Column values double as logical section numbers, so this also holds after the user has moved
    // columns.
    horizontalHeader()->setSortIndicator(int(m_table.sort()), m_table.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_updating = false;
}

void HubUserTableView::sortClicked(int section)
{
    if (m_updating || section < 0 || section >= HubUserTable::columnCount_)
        return;
    // Sorted by nick, a click on the share gives descending, a second click ascending; a click
    // back on the nick starts ascending again.
    const auto column = HubUserTable::Column(section);
    // A new column starts in its natural direction: sizes and slot counts largest first.
    const bool ascending = column == m_table.sort()
                               ? !m_table.ascending()
                               : !(column == HubUserTable::Column::share || column == HubUserTable::Column::slotCount);
    m_table.setSort(column, ascending);
    // On a click the header flips its arrow by its own rule, which starts ascending; the arrow is
    // set again from the model's choice.
    showSort();
}

void HubUserTableView::toTable()
{
    // Keeps the selectionChanged signal raised below from writing the same selection back through
    // fromTable().
    m_updating = true;
    QItemSelection wanted;
    for (const QString &nick : m_table.selection()) {
        // Nicks without a row are skipped. The range spans the first to the last column because
        // selectedRows() counts a row only when it is selected across all columns.
        if (const std::optional<int> row = m_table.rowOf(nick))
            wanted.select(m_cells->index(*row, 0), m_cells->index(*row, m_cells->columnCount() - 1));
    }
    QSet<int> want;
    for (const QModelIndex &index : wanted.indexes())
        want.insert(index.row());
    QSet<int> have;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        have.insert(index.row());
    // Comparing row sets first leaves a matching selection alone: rows {2, 5} on both sides change
    // nothing, while after a reset the view has none and gets both back.
    if (want != have)
        selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_updating = false;
}

void HubUserTableView::fromTable()
{
    if (m_updating)
        return;
    QSet<QString> nicks;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        if (index.row() < m_table.rows().size())
            nicks.insert(m_table.rows().at(index.row()).nick);
    }
    m_updating = true;
    m_table.select(nicks);
    m_updating = false;
}

void HubUserTableView::openRow(int row)
{
    if (row < 0 || row >= m_table.rows().size())
        return;
    // A copy, because the action may change the table while the user is still in use.
    const HubUser user = m_table.rows().at(row);
    if (!m_actions.canBrowse(user))
        return;
    if (m_actions.fetchFileList)
        m_actions.fetchFileList(user);
    else
        m_actions.openFileList(user);
}

QList<HubUser> HubUserTableView::chosen(int clickedRow) const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    // With rows 5 and 2 selected, a click on row 2 or below the rows gives the users of rows 2 and
    // 5, and a click on row 7 gives that user alone.
    if (clickedRow >= 0 && !rows.contains(clickedRow))
        rows = {clickedRow};
    std::sort(rows.begin(), rows.end());
    QList<HubUser> users;
    for (int row : rows) {
        if (row >= 0 && row < m_table.rows().size())
            users.append(m_table.rows().at(row));
    }
    return users;
}

bool HubUserTableView::fillMenu(QMenu &menu, int clickedRow)
{
    menu.clear();
    // Selecting goes through the selection model, so fromTable() passes the new choice on to the
    // table as well.
    if (clickedRow >= 0 && clickedRow < m_table.rows().size() && !selectionModel()->isRowSelected(clickedRow, QModelIndex())) {
        selectionModel()->select(QItemSelection(m_cells->index(clickedRow, 0), m_cells->index(clickedRow, m_cells->columnCount() - 1)),
                                 QItemSelectionModel::ClearAndSelect);
    }
    const QList<HubUser> users = chosen(clickedRow);
    if (users.isEmpty())
        return false;
    const std::optional<HubUser> single = users.size() == 1 ? std::optional(users.front()) : std::nullopt;
    QList<HubUser> browsable;
    for (const HubUser &user : users) {
        if (m_actions.canBrowse(user))
            browsable.append(user);
    }
    // The handlers capture this copy, so they keep the actions the menu was built with even if
    // setActions() is called meanwhile.
    const HubUserActions actions = m_actions;
    menu.setToolTipsVisible(true);

    QAction *open = menu.addAction(L10n::tr(ru("Открыть список файлов")));
    open->setEnabled(single && actions.canBrowse(*single));
    connect(open, &QAction::triggered, &menu, [actions, single] {
        if (single)
            actions.openFileList(*single);
    });
    if (actions.matchQueue) {
        QAction *match = menu.addAction(L10n::tr(ru("Сравнить с очередью")));
        match->setToolTip(L10n::tr(ru("Получить список и сделать пользователя источником для всех файлов очереди, что в нём есть")));
        match->setEnabled(!browsable.isEmpty());
        connect(match, &QAction::triggered, &menu, [actions, browsable] { actions.matchQueue(browsable); });
    }
    QAction *write = menu.addAction(L10n::tr(ru("Написать сообщение")));
    write->setEnabled(single && actions.canMessage(*single));
    connect(write, &QAction::triggered, &menu, [actions, single] {
        if (single)
            actions.writeMessage(*single);
    });
    menu.addMenu(copyMenu(users, menu));
    menu.addSeparator();

    // A mixed choice counts as not yet added: with two friends among three users the entry reads
    // as adding and sets all three; it removes when all three are friends. The list is not empty
    // here, so all_of() cannot be true for lack of users.
    const bool allFriends = std::all_of(users.begin(), users.end(), [&](const HubUser &u) { return actions.isFavorite(u); });
    QAction *friends = menu.addAction(allFriends ? L10n::tr(ru("Убрать из друзей")) : L10n::tr(ru("Добавить в друзья")));
    connect(friends, &QAction::triggered, &menu, [actions, users, allFriends] { actions.setFavorite(users, !allFriends); });
    const bool allIgnored = std::all_of(users.begin(), users.end(), [&](const HubUser &u) { return actions.isIgnored(u); });
    QAction *ignore = menu.addAction(allIgnored ? L10n::tr(ru("Не игнорировать")) : L10n::tr(ru("Игнорировать")));
    connect(ignore, &QAction::triggered, &menu, [actions, users, allIgnored] { actions.setIgnored(users, !allIgnored); });
    menu.addMenu(slotMenu(users, browsable, menu));
    if (actions.removeFromQueue) {
        menu.addSeparator();
        QAction *remove = menu.addAction(L10n::tr(ru("Убрать из источников очереди")));
        remove->setToolTip(L10n::tr(ru("Больше не качать у пользователя: он перестаёт быть источником файлов очереди")));
        connect(remove, &QAction::triggered, &menu, [actions, users] { actions.removeFromQueue(users); });
    }
    if (single) {
        const std::vector<HubUserCommandTree> tree = HubUserCommandTree::build(actions.hubCommands(), 0);
        if (!tree.empty()) {
            menu.addSeparator();
            const HubUser user = *single;
            HubUserCommandMenu::fill(menu, tree, [actions, user](const HubUserCommand &command) { actions.runHubCommand(command, user); });
        }
    }
    return true;
}

QMenu *HubUserTableView::copyMenu(const QList<HubUser> &users, QMenu &parent)
{
    auto *copy = new QMenu(L10n::tr(ru("Копировать")), &parent);
    const std::vector<HubUser> list(users.begin(), users.end());
    for (UserCopyField field : UserCopyFields::allCases()) {
        if (field == UserCopyField::all)
            copy->addSeparator();
        // The text is made now and captured, so the copy holds the values from when the menu was
        // built, even if the user changes or leaves before the click. A field that is empty for
        // the choice is disabled.
        const QString text = UserCopyFields::text(field, list);
        QAction *action = copy->addAction(UserCopyFields::title(field));
        action->setEnabled(!text.isEmpty());
        connect(action, &QAction::triggered, copy, [text] { UserMenuActions::copy(text); });
    }
    return copy;
}

QMenu *HubUserTableView::slotMenu(const QList<HubUser> &users, const QList<HubUser> &grantable, QMenu &parent)
{
    // The trailing underscore avoids Qt's slots keyword, which is a macro.
    auto *slots_ = new QMenu(L10n::tr(ru("Дать слот")), &parent);
    const HubUserActions actions = m_actions;
    std::optional<QDateTime> latest;
    for (const HubUser &user : users) {
        // Keeps the latest end: grants until 14:00 and 15:30 give 15:30. Users without a grant do
        // not count, and latest stays empty when nobody has one.
        if (const std::optional<QDateTime> until = actions.grantedUntil(user); until && (!latest || *until > *latest))
            latest = until;
    }
    if (users.size() == 1 && latest) {
        QAction *line = slots_->addAction(L10n::tr(ru("Дан до {0}", L10n::locale().toString(latest->toLocalTime(), QLocale::ShortFormat))));
        line->setEnabled(false);
        slots_->addSeparator();
    }
    for (SlotGrant period : SlotGrants::allCases()) {
        QAction *grant = slots_->addAction(SlotGrants::title(period));
        grant->setEnabled(!grantable.isEmpty());
        connect(grant, &QAction::triggered, slots_, [actions, grantable, period] { actions.grantSlot(grantable, period); });
    }
    // One granted user is enough for this entry, and the whole choice is passed to revokeSlot(),
    // while granting above takes the browsable users.
    if (latest) {
        slots_->addSeparator();
        QAction *revoke = slots_->addAction(L10n::tr(ru("Забрать слот")));
        connect(revoke, &QAction::triggered, slots_, [actions, users] { actions.revokeSlot(users); });
    }
    return slots_;
}
