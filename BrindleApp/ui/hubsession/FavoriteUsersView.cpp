/*
 * Shows the store's users in a sortable table with a placeholder laid over it, above a bar with
 * the counts and a message. Model resets, data changes, store errors and presence changes end in
 * refresh(), which derives the labels anew. Double clicks, Return and the context menu turn rows
 * into user keys, since row numbers do not outlive a reset; openPrimary() and fillMenu() work on
 * those keys through the menu context and the fetch hook. The favourites store must outlive the
 * view, whose destructor still calls it.
 */
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersModel.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The note is saved as it is typed, not only when the editor closes, so a note being written
// is never lost to a window closing or the list changing under it.
class NoteDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Adds a commit per edit to the stock editor. textEdited fires for typing but not for
    // setText(), so a note that setEditorData() writes into the editor is not committed straight
    // back.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            auto *self = const_cast<NoteDelegate *>(this);
            connect(line, &QLineEdit::textEdited, self, [self, line] { emit self->commitData(line); });
        }
        return editor;
    }
    // Closes the round trip of a live commit: typing writes the model, and when the model reports
    // the change the view calls this for the open editor, whose text by then already matches.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // The saved note coming back must not move the caret of the one being typed.
        if (auto *line = qobject_cast<QLineEdit *>(editor); line && line->text() == index.data(Qt::EditRole).toString())
            return;
        QStyledItemDelegate::setEditorData(editor, index);
    }
};
}

FavoriteUsersView::FavoriteUsersView(FavoriteUserStore &favorites, FavoriteHubStore *hubs, UserDefaults &defaults,
                                     UserMenuContext context, StoreNick fetchFileList, QWidget *parent)
    : QWidget(parent), m_favorites(favorites), m_context(std::move(context)), m_fetch(std::move(fetchFileList)),
      m_model(new FavoriteUsersModel(favorites, hubs, this)), m_table(new QTableView(this)), m_placeholder(new QLabel(this)),
      m_counts(new QLabel), m_trailing(new QLabel)
{
    setObjectName(QStringLiteral("favorite-users"));
    // A comparison with the queue reports when its lists have come, maybe after the window closed.
    m_context.report = [view = QPointer<FavoriteUsersView>(this)](const QString &text) {
        if (view)
            view->setNotice(text);
    };
    m_context.copy = [](const QString &text) { UserMenuActions::copy(text); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *over = new QGridLayout;
    m_table->setObjectName(QStringLiteral("favorite-users.table"));
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        m_model->retitle();
        refresh();
    });
    // Set before the reset handlers below are connected. Slots run in the order of connection, so
    // the table clears its selection first and the restored one survives.
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(FavoriteUsersModel::note, new NoteDelegate(m_table));
    // A change of the listed people keeps selected those still listed.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_keptSelection = selectedKeys(); });
    // Restores by key, as row numbers shift: with bob selected at row 1 of alice, bob, carol, a
    // filter that leaves just bob finds his key at row 0 and selects that row.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        QItemSelection kept;
        for (int row = 0; row < m_model->rows().size(); ++row) {
            if (m_keptSelection.contains(m_model->rows().at(row).key()))
                kept.select(m_model->index(row, 0), m_model->index(row, FavoriteUsersModel::columnCount_ - 1));
        }
        m_keptSelection.clear();
        if (!kept.isEmpty())
            m_table->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(FavoriteUsersModel::nick, Qt::AscendingOrder);
    QHeaderView *header = m_table->horizontalHeader();
    header->setStretchLastSection(true);
    header->setSectionsMovable(true);
    // One width per column, in model order. A new column needs an entry here and in minimums, as
    // both loops index up to columnCount_ - 1.
    const int widths[] = {150, 150, 120, 45, 200, 100};
    for (int c = 0; c < FavoriteUsersModel::columnCount_; ++c)
        header->resizeSection(c, widths[c]);
    auto *layout = new NativeTableColumnLayout(header, columnsKey, QStringLiteral("nick"), defaults, true, this);
    const int minimums[] = {110, 90, 90, 40, 100, 80};
    for (int c = 0; c < FavoriteUsersModel::columnCount_; ++c)
        layout->setBounds(FavoriteUsersModel::identifier(c), minimums[c], 10000);
    layout->restore();
    TableColumnWidthConfiguration widthsConfig{widthsKey, {}};
    for (int c = 0; c < FavoriteUsersModel::columnCount_; ++c)
        widthsConfig.titles.append({FavoriteUsersModel::identifier(c), FavoriteUsersModel::title(c)});
    new TableColumnWidthMemory(header, widthsConfig, defaults, this);
    over->addWidget(m_table, 0, 0);
    m_placeholder->setObjectName(QStringLiteral("favorite-users.placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    // The label shares the grid cell of the table and lies on top, so the mouse must pass through
    // it to reach the table.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    HubSessionLook::dim(m_placeholder);
    over->addWidget(m_placeholder, 0, 0, Qt::AlignCenter);
    column->addLayout(over, 1);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("favorite-users.status"));
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(12);
    row->addWidget(m_counts);
    row->addStretch(1);
    row->addWidget(m_trailing);
    WorkspaceStatusBar::workspaceStatusBar(bar);
    column->addWidget(bar);

    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point is in viewport coordinates, so it fits indexAt() as it is and reaches the screen
    // through the viewport. Below the last row the index is invalid, its row is -1, and fillMenu()
    // falls back to the selection.
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        if (fillMenu(menu, m_table->indexAt(at).row()))
            menu.exec(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The switch and the note are edited in place; elsewhere the row opens its list.
        if (index.column() == FavoriteUsersModel::note || index.column() == FavoriteUsersModel::grantsSlot)
            return;
        if (index.row() < m_model->rows().size())
            openPrimary({m_model->rows().at(index.row()).key()});
    });
    // WidgetShortcut limits this to the table itself having the focus, so Return in an open note
    // editor, a child widget, ends the edit and does not open a file list.
    auto *open = new QShortcut(QKeySequence(Qt::Key_Return), m_table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(open, &QShortcut::activated, this, [this] { openPrimary(selectedKeys()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &FavoriteUsersView::refresh);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &FavoriteUsersView::refresh);
    connect(&m_favorites, &FavoriteUserStore::errorChanged, this, &FavoriteUsersView::refresh);
    connect(&m_favorites, &FavoriteUserStore::onlineChanged, this, &FavoriteUsersView::refresh);
    refresh();
}

// The base class deletes the table and the model after members such as m_keptSelection are gone,
// and QObject drops connections later still. A signal sent in between would run a lambda on
// destroyed members, so the connections are cut here.
FavoriteUsersView::~FavoriteUsersView()
{
    // Nothing that the table, the model or the store do as they go reaches this view after this
    // body (a note still being typed is dropped, see PendingEdits).
    m_model->disconnect(this);
    m_favorites.disconnect(this);
    LanguageSelection::shared().disconnect(this);
    m_table->disconnect(this);
}

void FavoriteUsersView::setFilter(const QString &filter) { m_model->setFilter(filter); }

// The hook hears of the notice before the label changes. While the store has an error refresh()
// shows that instead, and the notice waits in m_notice.
void FavoriteUsersView::setNotice(std::optional<QString> notice)
{
    m_notice = std::move(notice);
    if (noticeChanged)
        noticeChanged(m_notice);
    refresh();
}

QString FavoriteUsersView::statusText() const { return m_counts->text(); }
QString FavoriteUsersView::trailingText() const { return m_trailing->text(); }
QString FavoriteUsersView::placeholderText() const { return m_placeholder->isVisibleTo(this) ? m_placeholder->text() : QString(); }

void FavoriteUsersView::refresh()
{
    // Counted from the store, not the filtered model: with five friends, two of them online, and a
    // filter matching one, the bar still says 5 and 2.
    const qint64 all = qint64(m_favorites.users().size());
    qint64 online = 0;
    for (const FavoriteUser &user : m_favorites.users())
        online += m_favorites.online().contains(user.key()) ? 1 : 0;
    m_counts->setText(L10n::tr(ru("Друзей: {0}, в сети: {1}", L10n::locale().toString(all), L10n::locale().toString(online))));
    QPalette colours = m_trailing->palette();
    if (m_favorites.error()) {
        colours.setColor(QPalette::WindowText, Qt::red);
        m_trailing->setText(*m_favorites.error());
        m_trailing->setToolTip(*m_favorites.error());
    } else {
        // The label keeps the red of an earlier error, so the normal colour is fetched from
        // m_counts, which is not recoloured here.
        colours.setColor(QPalette::WindowText, m_counts->palette().color(QPalette::WindowText));
        m_trailing->setText(m_notice.value_or(QString()));
        m_trailing->setToolTip(m_notice.value_or(QString()));
    }
    m_trailing->setPalette(colours);

    // The row count decides whether the placeholder shows, the filter just its wording; a filter
    // of blanks counts as none.
    const bool empty = m_model->rows().isEmpty();
    m_table->setAlternatingRowColors(!empty);
    const QString filter = m_model->filter();
    if (!filter.trimmed().isEmpty())
        m_placeholder->setText(L10n::tr(ru("Нет результатов для «{0}»", filter)));
    else
        m_placeholder->setText(L10n::tr(ru("Друзей нет")) + QStringLiteral("\n\n")
                               + L10n::tr(ru("Добавить друга можно в меню пользователя на хабе.")));
    m_placeholder->setVisible(empty);
}

// selectedRows() promises no order, which is why fillMenu() sorts the keys. The range check drops
// an index past the model's current rows.
QList<FavoriteUserKey> FavoriteUsersView::selectedKeys() const
{
    QList<FavoriteUserKey> keys;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        if (index.row() < m_model->rows().size())
            keys.append(m_model->rows().at(index.row()).key());
    }
    return keys;
}

// A click inside the selection acts on all of it, a click outside on that row alone: with alice
// and bob selected, a click on carol gives carol. False means there are no keys and the menu was
// left unfilled.
bool FavoriteUsersView::fillMenu(QMenu &menu, int row)
{
    QList<FavoriteUserKey> keys = selectedKeys();
    if (row >= 0 && row < m_model->rows().size()) {
        const FavoriteUserKey clicked = m_model->rows().at(row).key();
        if (!keys.contains(clicked))
            keys = {clicked};
    }
    if (keys.isEmpty())
        return false;
    std::stable_sort(keys.begin(), keys.end(), [](const FavoriteUserKey &a, const FavoriteUserKey &b) { return a.nick < b.nick; });
    QList<UserMenuPerson> people;
    for (const FavoriteUserKey &key : keys)
        people.append({key.nick, key.hub});
    UserMenuActions::fill(&menu, people, m_context, true);
    return true;
}

// Works for exactly one key; with none, several or no registry it does nothing.
void FavoriteUsersView::openPrimary(const QList<FavoriteUserKey> &keys)
{
    if (keys.size() != 1 || !m_context.registry)
        return;
    // If several stores have this person, the first is used. The fetch hook from the constructor
    // goes before the openFileList hook of the menu context; with neither set, nothing happens.
    const QList<HubBrowserStore *> stores = m_context.registry->stores(keys.front().nick, keys.front().hub);
    if (stores.isEmpty())
        return;
    if (m_fetch)
        m_fetch(stores.front(), keys.front().nick);
    else if (m_context.openFileList)
        m_context.openFileList(stores.front(), keys.front().nick);
}
