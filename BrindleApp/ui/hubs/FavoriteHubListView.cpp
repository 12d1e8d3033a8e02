/*
 * Shows favourite and connected hubs in one sortable table and carries out what the user does with
 * them: connecting, disconnecting, grouping, editing and removing. Data flows one way: state()
 * gathers the registry and the favourites store into plain values, refresh() turns these into
 * rows, filters and sorts them into m_rows, and the model's cell functions read m_rows by row
 * number. User actions change the registry or the store, whose signals come back queued to
 * storesChanged(), which rebuilds when the rows or groups differ. Hubs are passed around by
 * address, not row number, since a refresh may reorder the table at any time. Failures of actions
 * go through setError() to the line above the table.
 */
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubScheme.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TrailingMarkDelegate.h"
#include "BrindleApp/ui/hubs/FavoriteHubEditor.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"
#include "BrindleApp/ui/hubs/HubTableModel.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include "BrindleApp/ui/app/ReturnKeyAction.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
using Status = FavoriteHubRow::Status;

// Reduces rows to the set of their addresses, the form in which the store and the registry take
// several hubs at once.
QSet<QString> ids(const std::vector<FavoriteHubRow> &rows)
{
    QSet<QString> out;
    for (const auto &r : rows)
        out.insert(r.id);
    return out;
}
}

// Builds the widgets from top to bottom, then connects signals, and calls refresh() last because
// it writes to the picker, table, placeholder, count and progress widgets, which must exist by
// then. Captions that depend on the language are mostly left to refresh(), so a language change
// can set them again.
FavoriteHubListView::FavoriteHubListView(HubRegistry &registry, FavoriteHubStore &favorites, UserDefaults &defaults,
                                         std::function<void(const QString &)> show, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_favorites(favorites), m_show(std::move(show))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    auto *controls = HubSheetParts::controlBar(bar);
    m_scopePicker = new QComboBox(bar);
    m_scopePicker->setObjectName(QStringLiteral("hubs.scope"));
    m_scopePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    controls->addWidget(m_scopePicker);
    controls->addStretch(1);
    m_progressText = new QLabel(bar);
    m_progressText->setObjectName(QStringLiteral("hubs.autoConnect"));
    m_progressBar = new QProgressBar(bar);
    m_progressBar->setFixedWidth(120);
    m_progressBar->setTextVisible(false);
    m_progressButton = new QPushButton(bar);
    m_progressButton->setObjectName(QStringLiteral("hubs.autoConnect.button"));
    controls->addWidget(m_progressText);
    controls->addWidget(m_progressBar);
    controls->addWidget(m_progressButton);
    // One button has two jobs. During a run it stops the run; afterwards it dismisses the finished
    // result. If the shown progress is finished but the registry still reports a run, the click
    // does nothing, so the progress is not cleared under a running pass.
    connect(m_progressButton, &QPushButton::clicked, this, [this] {
        const auto &progress = m_registry.autoConnectProgress();
        if (progress && progress->isRunning)
            m_registry.stopAutoConnect();
        else if (!m_registry.autoConnectRunning())
            m_registry.clearAutoConnectProgress();
    });
    controls->addSpacing(8);
    m_actions = new QToolButton(bar);
    m_actions->setObjectName(QStringLiteral("hubs.actions"));
    m_actions->setPopupMode(QToolButton::InstantPopup);
    m_actions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *actionsMenu = new QMenu(m_actions);
    m_actions->setMenu(actionsMenu);
    // Filled at the moment of opening, so the numbers, enabled states and group entries match the
    // stores and the scope as they are then.
    connect(actionsMenu, &QMenu::aboutToShow, this, [this, actionsMenu] { fillActions(*actionsMenu); });
    controls->addWidget(m_actions);
    column->addWidget(bar);
    // activated comes from a user's choice and not from setCurrentIndex, so refresh() can set the
    // current item without calling itself through this handler.
    connect(m_scopePicker, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_scopePicker->itemData(index);
        const QStringList parts = data.toStringList();
        // A real choice carries two strings, the kind as a number and the group name, which is
        // empty for kinds other than a group. The separator carries no data, gives an empty list
        // and is ignored here.
        if (parts.size() != 2)
            return;
        m_scope = {FavoriteHubScope::Kind(parts[0].toInt()), parts[1]};
        refresh();
    });

    m_errorLine = HubSheetParts::errorLine(this);
    m_errorLine->setContentsMargins(20, 6, 20, 6);
    column->addWidget(m_errorLine);

    // Makes a cell function for a plain text column from a function that picks the text. f and
    // dimmed are captured by value because the cell function is used long after this constructor
    // has returned.
    auto text = [this](std::function<QString(const FavoriteHubRow &)> f, bool dimmed) {
        return [this, f, dimmed](int row, int role) -> QVariant {
            // No bounds check here or in the other cell functions: they rely on the model's row
            // count matching m_rows, which refresh() sees to.
            const FavoriteHubRow &r = m_rows[std::size_t(row)];
            if (role == Qt::DisplayRole)
                return f(r);
            if (role == Qt::ForegroundRole && dimmed)
                return palette().brush(QPalette::PlaceholderText);
            return {};
        };
    };
    // Column order matters: refresh() sorts by position, with auto as 0, hub 1, status 2, users 3,
    // group 4, nick 5 and address 6. Inserting or moving a column here means changing that switch
    // and the list of widths too. Titles are functions rather than strings, so they can be asked
    // for again in another language.
    m_model = new HubTableModel(
        {{QStringLiteral("auto"), [] { return L10n::tr(ru("Авто")); },
          [this](int row, int role) -> QVariant {
              const FavoriteHubRow &r = m_rows[std::size_t(row)];
              if (role == Qt::CheckStateRole)
                  return r.autoConnect ? Qt::Checked : Qt::Unchecked;
              // True for a hub outside the favourites. These are the same rows whose toggling is
              // ignored below, since there is no stored record to hold the mark.
              if (role == Qt::UserRole)
                  return !r.isFavorite;
              if (role == Qt::ToolTipRole)
                  return r.isFavorite ? L10n::tr(ru("Подключать при запуске")) : L10n::tr(ru("Хаб не в избранном"));
              return {};
          }},
         {QStringLiteral("hub"), [] { return L10n::tr(ru("Хаб")); },
          [this](int row, int role) -> QVariant {
              const FavoriteHubRow &r = m_rows[std::size_t(row)];
              switch (role) {
              case Qt::DisplayRole:
                  return r.name;
              case Qt::ToolTipRole: {
                  QString tip = r.isFavorite ? r.id : r.id + L10n::tr(ru("\nНе в избранном"));
                  // The row holds its address as text, so it is parsed again to learn the scheme.
                  // An address that fails to parse just gets no line about encryption.
                  const auto address = HubAddress::validating(r.id);
                  if (address.ok() && isSecure(address.value().scheme()))
                      tip += QLatin1Char('\n') + L10n::tr(ru("Соединение с хабом шифруется (TLS)"));
                  return tip;
              }
              case Qt::ForegroundRole:
                  return r.isFavorite ? QVariant() : QVariant(palette().brush(QPalette::PlaceholderText));
              case Qt::DecorationRole:
                  return HubSheetParts::themedIcon(QStringLiteral("network-workgroup"));
              // A padlock after the name marks a hub reached through TLS.
              case TrailingMarkDelegate::markRole:
              // Both roles rest on the same test, so the padlock and the description read out by
              // assistive tools cannot disagree.
              case Qt::AccessibleDescriptionRole: {
                  const auto address = HubAddress::validating(r.id);
                  if (!address.ok() || !isSecure(address.value().scheme()))
                      return {};
                  return role == Qt::AccessibleDescriptionRole ? QVariant(L10n::tr(ru("С шифрованием")))
                                                               : QVariant(HubSheetParts::lockIcon());
              }
              default:
                  return {};
              }
          }},
         {QStringLiteral("status"), [] { return L10n::tr(ru("Состояние")); },
          [this](int row, int role) -> QVariant {
              const FavoriteHubRow &r = m_rows[std::size_t(row)];
              if (role == Qt::DisplayRole)
                  return r.statusTitle();
              if (role == Qt::ToolTipRole)
                  return r.statusHelp();
              if (role == Qt::ForegroundRole && r.status != Status::connected)
                  return palette().brush(QPalette::PlaceholderText);
              return {};
          }},
         {QStringLiteral("users"), [] { return L10n::tr(ru("Пользователи")); },
          [this](int row, int role) -> QVariant {
              const FavoriteHubRow &r = m_rows[std::size_t(row)];
              // The number is shown for connected hubs alone; otherwise the cell is blank rather
              // than showing 0. Sorting still uses the number held in the row.
              if (role == Qt::DisplayRole)
                  return r.status == Status::connected ? L10n::locale().toString(r.users) : QString();
              if (role == Qt::TextAlignmentRole)
                  return int(Qt::AlignRight | Qt::AlignVCenter);
              return {};
          }},
         {QStringLiteral("group"), [] { return L10n::tr(ru("Группа")); }, text([](const FavoriteHubRow &r) { return r.group; }, true)},
         {QStringLiteral("nick"), [] { return L10n::tr(ru("Ник")); }, text([](const FavoriteHubRow &r) { return r.nickname; }, false)},
         {QStringLiteral("address"), [] { return L10n::tr(ru("Адрес")); }, text([](const FavoriteHubRow &r) { return r.id; }, true)}},
        this);
    // Handles a click on the check box. The row is copied, so the rest does not depend on m_rows
    // staying unchanged. A success passes nullopt to setError() and thereby clears the message of
    // an earlier failed action.
    m_model->toggled = [this](int row, int, bool on) {
        const FavoriteHubRow r = m_rows[std::size_t(row)];
        if (!r.isFavorite)
            return;
        const auto done = m_favorites.setAutoConnect(on, {r.id});
        setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
    };
    // The seven widths follow the column order above, from 44 for auto to 190 for address.
    m_table = HubTables::make(this, QStringLiteral("hub.list"), m_model, QAbstractItemView::ExtendedSelection,
                              {44, 220, 120, 100, 110, 120, 190});
    QHeaderView *h = m_table->horizontalHeader();
    h->setSortIndicatorShown(true);
    // Set before sortIndicatorChanged is connected below, so this initial mark on the hub column
    // does not start a refresh while the window is half built.
    h->setSortIndicator(1, Qt::AscendingOrder);
    // The column is found by its identifier, so the padlock stays with the hub name even if
    // columns are added before it.
    m_table->setItemDelegateForColumn(m_model->columnOf(QStringLiteral("hub")), new TrailingMarkDelegate(m_table));
    m_layout = HubTables::layout(m_table, QStringLiteral("table.favoriteHubs.columns.v1"), defaults,
                                 {{"hub", 150}, {"status", 90}, {"users", 96}, {"group", 80}, {"nick", 90}, {"address", 140}},
                                 {{"auto", 44}});
    HubTables::widths(m_table, *m_model, QStringLiteral("table.favoriteHubs.columns.v1"),
                      QStringLiteral("table.favoriteHubs.widths.v1"), defaults, {{"nick", "nickname"}});
    column->addWidget(m_table, 1);
    // Placed on the viewport, so the text covers the area of the rows and leaves the column
    // headers free.
    m_placeholder = HubSheetParts::overlay(m_table->viewport());
    m_placeholder->setObjectName(QStringLiteral("hubs.placeholder"));

    auto *status = new QWidget(this);
    auto *statusRow = new QHBoxLayout(status);
    m_count = new QLabel(status);
    m_count->setObjectName(QStringLiteral("hubs.count"));
    statusRow->addWidget(m_count);
    statusRow->addStretch(1);
    WorkspaceStatusBar::workspaceStatusBar(status);
    column->addWidget(status);

    // The section is the logical column number, which stays the same when the user drags columns
    // about, so the switch in refresh() keeps its meaning.
    connect(h, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        m_sortColumn = section;
        m_sortOrder = order;
        refresh();
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < int(m_rows.size()))
            open({m_rows[std::size_t(index.row())].id});
    });
    // A right click inside the selection acts on the whole selection; one outside it acts on the
    // clicked hub alone. With A and B selected, clicking B gives A and B, while clicking C gives
    // just C. A click below the last row gives an empty set, and the menu opens with its hub
    // actions disabled.
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        QSet<QString> set;
        if (index.isValid() && index.row() < int(m_rows.size())) {
            const QString clicked = m_rows[std::size_t(index.row())].id;
            const QSet<QString> selected = selection();
            set = selected.contains(clicked) ? selected : QSet<QString>{clicked};
        }
        QMenu menu(this);
        fillMenu(menu, set);
        menu.exec(m_table->viewport()->mapToGlobal(at));
    });
    // Return opens the chosen hubs; with none chosen the key passes on.
    new ReturnKeyAction(m_table, [this] {
        if (selection().isEmpty())
            return false;
        open(selection());
        return true;
    });
    // The widget context limits the key to when the table itself has the focus, so Delete in a
    // text field elsewhere in the window still deletes text.
    auto *deleteKey = new QShortcut(QKeySequence::Delete, m_table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] {
        QSet<QString> removal;
        // Connected hubs that are not favourites may be part of the selection. They are left out,
        // and if nothing remains no question is asked.
        for (const auto &r : targets(selection())) {
            if (r.isFavorite)
                removal.insert(r.id);
        }
        if (!removal.isEmpty())
            confirmRemoval(removal);
    });

    // Queued, so the handler runs from the event loop after the emitting call has returned. A
    // signal sent ahead of a change is thus answered by reading the new state, and no rows are
    // replaced in the middle of the registry's or the store's own work.
    connect(&m_registry, &HubRegistry::changed, this, &FavoriteHubListView::storesChanged, Qt::QueuedConnection);
    connect(&m_favorites, &FavoriteHubStore::aboutToChange, this, &FavoriteHubListView::storesChanged, Qt::QueuedConnection);
    watchStores();
    // Titles, tooltips and counts are set in refresh(), so running it again is enough to show them
    // in the new language.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &FavoriteHubListView::refresh);
    refresh();
}

// Collects what the rows depend on into plain values. The result can then be compared and turned
// into rows without going back to the live stores, and callers use one result for both the rows
// and the error line so that the two agree.
FavoriteHubListState FavoriteHubListView::state(HubRegistry &registry, FavoriteHubStore &favorites)
{
    FavoriteHubListState state;
    state.favorites = favorites.hubs();
    // Kept in a local so that both iterators belong to one container throughout the loop. The
    // status is carried over by its number below, so the registry's enum and the row's enum must
    // keep the same values in the same order.
    const auto statuses = registry.statuses();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        state.statuses.insert(it.key(), Status(int(it.value())));
    for (HubBrowserStore *store : registry.connectedStores()) {
        // An open hub is identified by its address, so a store without one has nothing to be
        // matched by and is skipped.
        if (!store->activeAddress())
            continue;
        FavoriteHubListState::OpenHub hub;
        hub.address = store->activeAddress()->canonicalURL();
        hub.host = store->activeAddress()->host();
        hub.nickname = store->activeNickname();
        // Without a snapshot the hub is still listed, with the name and the user count left at
        // their defaults.
        if (store->snapshot()) {
            hub.hubName = store->snapshot()->hubName;
            hub.userCount = store->snapshot()->userCount;
        }
        state.openHubs.push_back(hub);
    }
    for (auto it = registry.retries().cbegin(); it != registry.retries().cend(); ++it)
        state.retries.push_back({it.key(), {it.value().attempt, it.value().due}});
    for (auto it = registry.problems().cbegin(); it != registry.problems().cend(); ++it)
        state.problems.insert(it.key(), it.value());
    for (auto it = registry.redirectedTo().cbegin(); it != registry.redirectedTo().cend(); ++it)
        state.redirectedTo.insert(it.key(), it.value());
    if (registry.requested())
        state.requested = registry.requested()->address;
    return state;
}

// Takes effect at once; hubs hidden by the new filter lose their selection, as select() can mark
// only rows that are shown.
void FavoriteHubListView::setFilter(const QString &filter)
{
    m_filter = filter;
    refresh();
}

// The scope need not be valid: refresh() replaces a group that the store does not know with the
// scope of all hubs.
void FavoriteHubListView::setScope(const FavoriteHubScope &scope)
{
    m_scope = scope;
    refresh();
}

// Translates selected row numbers into addresses through m_rows. It must be called while m_rows
// still matches the model, so refresh() takes the selection before replacing the rows. The bounds
// check covers a model that has more rows than m_rows.
QSet<QString> FavoriteHubListView::selection() const
{
    QSet<QString> out;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        if (index.row() < int(m_rows.size()))
            out.insert(m_rows[std::size_t(index.row())].id);
    }
    return out;
}

// Replaces the selection with the given hubs as far as they are shown; other addresses are dropped
// silently. For example, with A and B selected, a filter that hides B leaves A selected, and
// clearing the filter does not bring B's selection back.
void FavoriteHubListView::select(const QSet<QString> &addresses)
{
    m_table->clearSelection();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (addresses.contains(m_rows[i].id))
            m_table->selectionModel()->select(m_model->index(int(i), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Stores the outcome of the latest action. Passing nullopt does not always empty the line: a
// failure of the hub last asked for, hidden until then by the action's error, may now show
// through. The state is gathered anew because this is called outside a refresh.
void FavoriteHubListView::setError(const std::optional<QString> &error)
{
    m_error = error;
    showError(state(m_registry, m_favorites));
}

void FavoriteHubListView::showError(const FavoriteHubListState &now)
{
    // An action's own failure first; else why the hub the user asked for is not joined, which
    // goes when the hub is joined, asked for again or another hub is asked for.
    const std::optional<QString> shown = m_error ? m_error : FavoriteHubRows::requestFailure(now);
    HubSheetParts::showError(m_errorLine, shown.value_or(QString()));
}

// Listens to the stores that exist now. As stores can appear later, this is called again on each
// change and refresh; the unique connection type keeps repeated calls from stacking up handlers.
// Qt can recognise duplicates here because the slot is a member function, so replacing it by a
// lambda would break that.
void FavoriteHubListView::watchStores()
{
    for (HubBrowserStore *store : m_registry.stores())
        connect(store, &HubBrowserStore::aboutToChange, this, &FavoriteHubListView::storesChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

// The common answer to signals from the registry, the favourites and the single hub stores. New
// stores are watched first, so that their later changes are heard even when this call finds
// nothing to redraw.
void FavoriteHubListView::storesChanged()
{
    watchStores();
    // A busy hub announces every chat line and every status change; the rows and the scope
    // picker are made again only when something they show has changed.
    const FavoriteHubListState now = state(m_registry, m_favorites);
    // Compared with the unfiltered rows, since the picker's counts include hubs that the filter or
    // scope hides. Automatic connection progress and the error line are not covered by this
    // comparison, so they are updated even when the table stays as it is.
    if (FavoriteHubRows::allRows(now) == m_all && m_favorites.groups() == m_shownGroups) {
        showAutoConnect();
        showError(now);
        return;
    }
    refresh();
}

// Rebuilds everything visible from the current stores. The order matters: read the selection,
// replace m_rows, tell the model the row count, then select again by address. The picker, the
// placeholder and the counts come after that because they are worked out from m_all and m_rows.
void FavoriteHubListView::refresh()
{
    watchStores();
    // A group that went away leaves the list on all hubs.
    if (m_scope.kind == FavoriteHubScope::Kind::group && !m_favorites.groups().contains(m_scope.group))
        m_scope = {};
    const QSet<QString> selected = selection();
    const FavoriteHubListState now = state(m_registry, m_favorites);
    // Kept unfiltered for two uses: the counts in the scope picker and the comparison in
    // storesChanged() that decides whether a rebuild is needed.
    m_all = FavoriteHubRows::allRows(now);
    m_shownGroups = m_favorites.groups();
    std::vector<FavoriteHubRow> rows;
    for (const auto &r : m_all) {
        if (FavoriteHubRows::matches(r, m_scope, m_filter))
            rows.push_back(r);
    }
    const int column = m_sortColumn;
    // Rows that compare equal keep the order in which allRows() gave them. Descending order turns
    // the comparison round instead of reversing the result, so that holds both ways: with user
    // counts 5, 9, 5 the 9 comes first and the two fives stay in their given order. Equal rows
    // must give false here, as the sort requires.
    std::stable_sort(rows.begin(), rows.end(), [&](const FavoriteHubRow &a, const FavoriteHubRow &b) {
        int c = 0;
        switch (column) {
        case 0: c = a.autoConnectOrder() - b.autoConnectOrder(); break;
        case 2: c = a.statusOrder() - b.statusOrder(); break;
        case 3: c = a.users < b.users ? -1 : a.users > b.users ? 1 : 0; break;
        case 4: c = HubTableSort::compare(a.group, b.group); break;
        case 5: c = HubTableSort::compare(a.nickname, b.nickname); break;
        case 6: c = HubTableSort::compare(a.id, b.id); break;
        // The hub column, number 1, ends up here, as does a column number that has no case of its
        // own.
        default: c = HubTableSort::compare(a.name, b.name); break;
        }
        return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    m_rows = std::move(rows);
    showError(now);
    // Must follow the assignment of m_rows, because the cell functions index it unchecked as soon
    // as the model asks for data.
    m_model->setRowCount(int(m_rows.size()));
    m_table->setAlternatingRowColors(!m_rows.empty());
    select(selected);

    // The scope picker: every choice with its count.
    auto count = [this](const FavoriteHubScope &scope) {
        // Counts over the unfiltered rows, so the picker ignores the text filter. With 12 hubs and
        // a filter that leaves 3, the choice of all hubs still says 12 while the line at the
        // bottom says 3 of 12.
        return std::count_if(m_all.begin(), m_all.end(), [&](const FavoriteHubRow &r) { return r.isIn(scope); });
    };
    auto titled = [&](const FavoriteHubScope &scope) {
        return scope.title() + QStringLiteral(" (") + L10n::locale().toString(qlonglong(count(scope))) + QLatin1Char(')');
    };
    // All, connected, a separator, ungrouped, then the groups; none stands for the separator.
    std::vector<std::optional<FavoriteHubScope>> choices{FavoriteHubScope{FavoriteHubScope::Kind::all, {}},
                                                         FavoriteHubScope{FavoriteHubScope::Kind::connected, {}}, std::nullopt,
                                                         FavoriteHubScope{FavoriteHubScope::Kind::ungrouped, {}}};
    // With two groups the list has six entries: all at 0, connected at 1, the separator at 2,
    // ungrouped at 3 and the groups at 4 and 5.
    for (const QString &g : m_favorites.groups())
        choices.push_back(FavoriteHubScope::named(g));
    // The data stored with a picker entry, which the activated handler reads back as kind and
    // group. The separator gets an invalid value, equal to what the picker reports for an item
    // without data, so it compares as unchanged below.
    const auto data = [](const std::optional<FavoriteHubScope> &scope) {
        return scope ? QVariant(QStringList{QString::number(int(scope->kind)), scope->group}) : QVariant();
    };
    // The picker is unchanged if it has the same entries in the same order. Titles are left out of
    // the test on purpose: a different count or language should be written in place and not cause
    // a rebuild.
    bool same = m_scopePicker->count() == int(choices.size());
    for (int i = 0; same && i < int(choices.size()); ++i)
        same = m_scopePicker->itemData(i) == data(choices[std::size_t(i)]);
    if (same) {
        // The same choices (a busy hub's rows change with every user who comes or goes): only a
        // count that changed is set, in place, so a list the user has open stays open on its choice.
        for (int i = 0; i < int(choices.size()); ++i)
            if (const std::optional<FavoriteHubScope> &scope = choices[std::size_t(i)]; scope && m_scopePicker->itemText(i) != titled(*scope))
                m_scopePicker->setItemText(i, titled(*scope));
    } else {
        m_scopePicker->clear();
        // Entries are added in the order of choices, the separator included, so an index into one
        // is valid for the other in the loops before and after this.
        for (const std::optional<FavoriteHubScope> &scope : choices) {
            if (scope)
                m_scopePicker->addItem(titled(*scope), data(scope));
            else
                m_scopePicker->insertSeparator(m_scopePicker->count());
        }
    }
    // Needed after a rebuild, when the first entry has become current, and after setScope() or a
    // lost group. The separator cannot match, since an empty optional is unequal to any scope.
    for (int i = 0; i < int(choices.size()); ++i)
        if (choices[std::size_t(i)] == m_scope && m_scopePicker->currentIndex() != i)
            m_scopePicker->setCurrentIndex(i);
    m_scopePicker->setToolTip(L10n::tr(ru("Показать")));
    showAutoConnect();
    m_actions->setText(L10n::tr(ru("Действия")));
    m_actions->setToolTip(L10n::tr(ru("Подключение отмеченных хабов и группы")));

    // The cases go from general to special. With no favourites and no connections the user is told
    // how to add a hub, even if a filter is typed; next comes a filter without matches, and last
    // an empty scope.
    if (m_rows.empty()) {
        if (m_favorites.hubs().empty() && m_registry.connectedStores().empty())
            m_placeholder->setText(QStringLiteral("<b>%1</b><br>%2")
                                       .arg(L10n::tr(ru("Нет избранных хабов")).toHtmlEscaped(),
                                            L10n::tr(ru("Добавьте хаб из публичного списка или по адресу (Ctrl+K).")).toHtmlEscaped()));
        else if (!m_filter.isEmpty())
            m_placeholder->setText(L10n::tr(ru("Нет результатов для «{0}»", m_filter)).toHtmlEscaped());
        else
            m_placeholder->setText(QStringLiteral("<b>%1</b>").arg(L10n::tr(ru("В группе нет хабов")).toHtmlEscaped()));
    }
    m_placeholder->setVisible(m_rows.empty());
    const QLocale locale = L10n::locale();
    // A single total when nothing is hidden, otherwise shown out of total: 12 of 12 rows gives
    // just 12, while 3 of 12 gives both numbers.
    QString counts = m_rows.size() == m_all.size()
                         ? L10n::tr(ru("Хабов: {0}", locale.toString(qlonglong(m_all.size()))))
                         : L10n::tr(ru("Показано: {0} из {1}", locale.toString(qlonglong(m_rows.size())),
                                       locale.toString(qlonglong(m_all.size()))));
    // Then the registry's own counts: hubs connected, being connected and waiting to reconnect.
    qlonglong connected = 0, connecting = 0, retrying = 0;
    // These counts cover the registry as a whole, whatever the filter hides. Connected is shown
    // even at 0, the other two only above it: 3 connected, 0 connecting and 1 retrying gives the
    // parts for 3 and 1, with nothing about connecting.
    const auto statuses = m_registry.statuses();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        connected += it.value() == HubRegistry::Status::connected ? 1 : 0;
        connecting += it.value() == HubRegistry::Status::connecting ? 1 : 0;
        retrying += it.value() == HubRegistry::Status::retrying ? 1 : 0;
    }
    counts += QStringLiteral(" · ") + L10n::tr(ru("Подключено: {0}", locale.toString(connected)));
    if (connecting > 0)
        counts += QStringLiteral(" · ") + L10n::tr(ru("Подключаются: {0}", locale.toString(connecting)));
    if (retrying > 0)
        counts += QStringLiteral(" · ") + L10n::tr(ru("Ждут переподключения: {0}", locale.toString(retrying)));
    m_count->setText(counts);
}

// Shows one of three states: no progress, where the widgets are hidden; a run, either counting or
// waiting for something; and a finished run with its result. It is separate from refresh() so that
// progress can advance without rebuilding the table.
void FavoriteHubListView::showAutoConnect()
{
    const auto &progress = m_registry.autoConnectProgress();
    m_progressText->setVisible(progress.has_value());
    m_progressButton->setVisible(progress.has_value());
    // The bar is hidden while the run waits, as the text then names what is being waited for
    // instead of giving a count.
    m_progressBar->setVisible(progress && progress->isRunning && !progress->waitingFor);
    if (!progress)
        return;
    // Cleared first because a finished run with failures leaves red text and a tooltip behind,
    // which would otherwise carry over into the next run.
    m_progressText->setStyleSheet(QString());
    m_progressText->setToolTip(QString());
    if (progress->isRunning) {
        m_progressButton->setText(L10n::tr(ru("Остановить")));
        if (progress->waitingFor) {
            m_progressText->setText(L10n::tr(ru("Подключение отмеченных ждёт: {0}", *progress->waitingFor)));
            m_progressText->setToolTip(*progress->waitingFor);
        } else {
            m_progressText->setText(L10n::tr(ru("Подключение отмеченных: {0} из {1}", QString::number(progress->started),
                                                QString::number(progress->total))));
            // The upper end is at least 1, because Qt shows a range of 0 to 0 as an endless busy
            // animation. A total of 0 gives an empty bar from 0 to 1.
            m_progressBar->setRange(0, std::max(1, progress->total));
            // Capped at the upper end, since QProgressBar ignores a value outside its range: 7
            // started of 5 would give 5, a full bar.
            m_progressBar->setValue(std::min(progress->started, std::max(1, progress->total)));
        }
        return;
    }
    m_progressButton->setText(L10n::tr(ru("Скрыть")));
    const QString started = QString::number(progress->started);
    const QString total = QString::number(progress->total);
    if (progress->failed < 1) {
        m_progressText->setText(L10n::tr(ru("Обработано хабов: {0} из {1}", started, total)));
        m_progressText->setForegroundRole(QPalette::PlaceholderText);
    } else {
        m_progressText->setText(L10n::tr(ru("Обработано хабов: {0} из {1}, не удалось: {2}", started, total,
                                            QString::number(progress->failed))));
        m_progressText->setStyleSheet(QStringLiteral("color: #c62828;"));
    }
    // Only the first reason is kept in the tooltip; without one the tooltip is empty.
    m_progressText->setToolTip(progress->firstFailure.value_or(QString()));
}

// Looks up addresses among the rows shown now and returns copies in table order, whatever the
// order of the set. Hubs that have gone or are filtered out are left out, so an action cannot
// reach a hub the user does not see.
std::vector<FavoriteHubRow> FavoriteHubListView::targets(const QSet<QString> &addresses) const
{
    std::vector<FavoriteHubRow> out;
    for (const auto &r : m_rows) {
        if (addresses.contains(r.id))
            out.push_back(r);
    }
    return out;
}

// Builds the menu for the given hubs. Handlers capture their rows and addresses by value: the
// lists here are gone by the time an entry is chosen, and the table may have been rebuilt while
// the menu was open. What an entry acts on is therefore what was listed when the menu was filled.
void FavoriteHubListView::fillMenu(QMenu &menu, const QSet<QString> &addresses)
{
    const std::vector<FavoriteHubRow> all = targets(addresses);
    std::vector<FavoriteHubRow> favorites, connectable, disconnectable, strangers;
    for (const auto &r : all) {
        if (r.isFavorite)
            favorites.push_back(r);
        else
            strangers.push_back(r);
        // These lists overlap. A favourite waiting to reconnect is both connectable and
        // disconnectable, so the user can try at once or give up; a disabled one is in neither
        // list and has to be enabled first. A hub outside the favourites is not connectable, as
        // connectRows() needs its stored record.
        if (r.isFavorite && (r.status == Status::retrying || r.status == Status::offline))
            connectable.push_back(r);
        if (r.status == Status::connected || r.status == Status::connecting || r.status == Status::retrying)
            disconnectable.push_back(r);
    }
    const QSet<QString> favoriteIDs = ids(favorites);
    auto many = [](std::size_t n) { return QString::number(n); };

    // The number appears from two hubs on. None and one share the singular caption, and with none
    // the entry is disabled.
    QAction *connectItem = menu.addAction(connectable.size() < 2 ? L10n::tr(ru("Подключиться"))
                                                                : L10n::tr(ru("Подключить {0}", many(connectable.size()))));
    connectItem->setObjectName(QStringLiteral("connect"));
    connectItem->setEnabled(!connectable.empty());
    connect(connectItem, &QAction::triggered, this, [this, connectable] { connectRows(connectable); });
    QAction *disconnectItem = menu.addAction(disconnectable.size() < 2 ? L10n::tr(ru("Отключиться"))
                                                                      : L10n::tr(ru("Отключить {0}", many(disconnectable.size()))));
    disconnectItem->setObjectName(QStringLiteral("disconnect"));
    disconnectItem->setToolTip(L10n::tr(ru("Отключает хаб и отменяет повтор")));
    disconnectItem->setEnabled(!disconnectable.empty());
    connect(disconnectItem, &QAction::triggered, this, [this, disconnectable] { m_registry.disconnect(ids(disconnectable)); });
    menu.addSeparator();
    QAction *editItem = menu.addAction(L10n::tr(ru("Изменить…")));
    editItem->setObjectName(QStringLiteral("edit"));
    editItem->setEnabled(favorites.size() == 1);
    if (favorites.size() == 1) {
        // Just the address is captured; edit() looks the record up again, so the sheet opens with
        // what is stored at that moment.
        const QString id = favorites.front().id;
        connect(editItem, &QAction::triggered, this, [this, id] { edit(id); });
    }
    QMenu *groups = menu.addMenu(L10n::tr(ru("Группа")));
    groups->setObjectName(QStringLiteral("group"));
    groups->setEnabled(!favorites.empty());
    // An empty name means taking the hubs out of their group, so it skips the check for a valid
    // name. The lambda is copied into each group entry, which keeps its addresses alive after this
    // function returns.
    auto setGroup = [this, favoriteIDs](const QString &name) {
        if (!name.isEmpty() && !HubFavoritesRepository::isValidGroup(name)) {
            setError(FavoriteHubStore::message(FavoriteHubStore::Failure::invalidGroup));
            return;
        }
        const auto done = m_favorites.setGroup(name, favoriteIDs);
        setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
    };
    connect(groups->addAction(L10n::tr(ru("Без группы"))), &QAction::triggered, this, [setGroup] { setGroup(QString()); });
    for (const QString &g : m_favorites.groups())
        connect(groups->addAction(g), &QAction::triggered, this, [setGroup, g] { setGroup(g); });
    groups->addSeparator();
    QAction *newGroup = groups->addAction(L10n::tr(ru("Новая группа…")));
    newGroup->setObjectName(QStringLiteral("newGroup"));
    // Queued so that the dialog opens from the event loop, once the trigger of the menu entry has
    // been dealt with.
    connect(newGroup, &QAction::triggered, this, [this, favoriteIDs] { promptGroup(favoriteIDs, std::nullopt); }, Qt::QueuedConnection);

    auto anyOf = [&](auto test) { return std::any_of(favorites.begin(), favorites.end(), test); };
    // The first flag picks the setting, share or connecting at launch, and the second is its new
    // value for the favourites in the menu. The share is published after the store has been
    // changed, so that the registry can work from the new setting.
    auto apply = [this, favoriteIDs](bool share, bool on) {
        const auto done = share ? m_favorites.setHidesShare(on, favoriteIDs) : m_favorites.setAutoConnect(on, favoriteIDs);
        setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
        if (share)
            m_registry.publishShare();
    };
    // A mixed choice gets both entries: with one hub marked and one not, the user can mark both or
    // unmark both. The same goes for the share and for switching hubs on and off. Without
    // favourites the tests are false and these entries are absent.
    if (anyOf([](const FavoriteHubRow &r) { return !r.autoConnect; }))
        connect(menu.addAction(L10n::tr(ru("Подключать при запуске"))), &QAction::triggered, this, [apply] { apply(false, true); });
    if (anyOf([](const FavoriteHubRow &r) { return r.autoConnect; }))
        connect(menu.addAction(L10n::tr(ru("Не подключать при запуске"))), &QAction::triggered, this, [apply] { apply(false, false); });
    if (anyOf([](const FavoriteHubRow &r) { return !r.hidesShare; })) {
        QAction *hide = menu.addAction(L10n::tr(ru("Не раздавать на этом хабе")));
        hide->setToolTip(L10n::tr(ru("Хаб увидит нулевую раздачу, и поиски его пользователей останутся без ответа")));
        connect(hide, &QAction::triggered, this, [apply] { apply(true, true); });
    }
    if (anyOf([](const FavoriteHubRow &r) { return r.hidesShare; }))
        connect(menu.addAction(L10n::tr(ru("Раздавать на этом хабе"))), &QAction::triggered, this, [apply] { apply(true, false); });
    if (anyOf([](const FavoriteHubRow &r) { return r.status != Status::disabled; })) {
        QAction *off = menu.addAction(L10n::tr(ru("Выключить")));
        off->setToolTip(L10n::tr(ru("Выключенный хаб не подключается, пока его не включат")));
        // The hubs are marked as disabled before their connections are dropped, so that anything
        // reacting to the disconnection already finds them switched off.
        connect(off, &QAction::triggered, this, [this, favorites, favoriteIDs] {
            for (const auto &r : favorites) {
                if (r.status != Status::disabled)
                    m_registry.setDisabled(r.id, true);
            }
            m_registry.disconnect(favoriteIDs);
        });
    }
    if (anyOf([](const FavoriteHubRow &r) { return r.status == Status::disabled; })) {
        // Only lifts the mark; this handler does not ask for a connection.
        connect(menu.addAction(L10n::tr(ru("Включить"))), &QAction::triggered, this, [this, favorites] {
            for (const auto &r : favorites) {
                if (r.status == Status::disabled)
                    m_registry.setDisabled(r.id, false);
            }
        });
    }
    if (!strangers.empty()) {
        // The records are made from the live connections at the time of the click. A hub whose
        // store has gone, or that yields no record, is skipped, and the rest are added in one call
        // with one result to report.
        connect(menu.addAction(L10n::tr(ru("Добавить в избранное"))), &QAction::triggered, this, [this, strangers] {
            std::vector<HubFavorite> records;
            for (const auto &r : strangers) {
                HubBrowserStore *store = m_registry.store(r.id);
                if (!store)
                    continue;
                if (auto f = store->favoriteForCurrentConnection())
                    records.push_back(*f);
            }
            const auto done = m_favorites.add(records);
            setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
        });
    }
    menu.addSeparator();
    QAction *copy = menu.addAction(L10n::tr(ru("Копировать адрес")));
    copy->setObjectName(QStringLiteral("copy"));
    copy->setEnabled(!all.empty());
    // Takes in hubs outside the favourites as well, with one address per line in table order.
    connect(copy, &QAction::triggered, this, [all] {
        QStringList lines;
        for (const auto &r : all)
            lines << r.id;
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    });
    QAction *remove = menu.addAction(favorites.size() < 2 ? L10n::tr(ru("Удалить из избранного"))
                                                          : L10n::tr(ru("Удалить {0} из избранного", many(favorites.size()))));
    remove->setObjectName(QStringLiteral("remove"));
    remove->setEnabled(!favorites.empty());
    connect(remove, &QAction::triggered, this, [this, favoriteIDs] { confirmRemoval(favoriteIDs); }, Qt::QueuedConnection);
}

// Fills the menu of the actions button. The same menu object is used for each opening, so the old
// entries have to be cleared or they would pile up.
void FavoriteHubListView::fillActions(QMenu &menu)
{
    menu.clear();
    const auto marked = m_favorites.autoConnectHubs().size();
    const auto &progress = m_registry.autoConnectProgress();
    QAction *connectMarked = menu.addAction(L10n::tr(ru("Подключить отмеченные ({0})", QString::number(marked))));
    // Disabled when nothing is marked or a run is already going, so a second run cannot be started
    // from here.
    connectMarked->setEnabled(marked > 0 && !(progress && progress->isRunning));
    connect(connectMarked, &QAction::triggered, this, [this] { m_registry.startAutoConnect(false); });
    QAction *noRetry = menu.addAction(L10n::tr(ru("Не переподключать ({0})", QString::number(m_registry.retries().size()))));
    noRetry->setToolTip(L10n::tr(ru("Хабы, ждущие повтора, останутся отключёнными")));
    noRetry->setEnabled(!m_registry.retries().isEmpty());
    connect(noRetry, &QAction::triggered, this, [this] { m_registry.cancelRetries(); });
    menu.addSeparator();
    connect(menu.addAction(L10n::tr(ru("Новая группа…"))), &QAction::triggered, this,
            [this] { promptGroup({}, std::nullopt); }, Qt::QueuedConnection);
    // Renaming and deleting act on the group chosen in the picker, so they are offered only while
    // one is chosen. Its name is copied, since m_scope may change before the handler runs.
    if (m_scope.kind == FavoriteHubScope::Kind::group) {
        const QString name = m_scope.group;
        connect(menu.addAction(L10n::tr(ru("Переименовать «{0}»…", name))), &QAction::triggered, this,
                [this, name] { promptGroup({}, name); }, Qt::QueuedConnection);
        connect(menu.addAction(L10n::tr(ru("Удалить группу «{0}»", name))), &QAction::triggered, this, [this, name] {
            const auto done = m_favorites.removeGroup(name);
            setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
            // Refreshed directly and not through the queued signal, so the list goes back to all
            // hubs at once when its group has gone.
            refresh();
        });
    }
}

// Connects the favourites behind the given rows, using the stored records because a row does not
// carry everything a connection takes. Rows whose record has gone are skipped. The shown hub
// changes only when a single hub was asked for without failure; for several, the user stays in the
// list.
void FavoriteHubListView::connectRows(const std::vector<FavoriteHubRow> &rows)
{
    std::vector<HubFavorite> chosen;
    for (const auto &r : rows) {
        if (auto f = m_favorites.hub(r.id))
            chosen.push_back(*f);
    }
    if (chosen.empty())
        return;
    const auto failures = m_registry.connect(chosen, true);
    // One failure is reported with the hub's name and reason. With several, say three, the message
    // gives the number and the first reason, since there is one line for the lot.
    if (failures.empty())
        setError(std::nullopt);
    else if (failures.size() == 1)
        setError(failures.front().favorite.displayName() + QStringLiteral(": ") + failures.front().reason);
    else
        setError(L10n::tr(ru("Не удалось подключить {0} хабов. {1}", QString::number(failures.size()), failures.front().reason)));
    if (chosen.size() == 1 && failures.empty()) {
        if (HubBrowserStore *store = m_registry.store(chosen.front().address)) {
            m_registry.select(store);
            // The callback is optional, and an empty std::function throws when called. Without an
            // active address there is nothing to pass to it, so the store is selected but not
            // shown.
            if (store->activeAddress() && m_show)
                m_show(store->activeAddress()->canonicalURL());
        }
    }
}

// Opens hubs from a double click or Return: a single one that is already in use is brought up,
// otherwise those that can be connected are.
void FavoriteHubListView::open(const QSet<QString> &addresses)
{
    // The table applies its own selection change first.
    QTimer::singleShot(0, this, [this, addresses] {
        // Looked up when the timer fires and not when the user clicked, so the decision rests on
        // the present status of each hub.
        const std::vector<FavoriteHubRow> picked = targets(addresses);
        // A single hub that is not offline and has a store is shown as it is, even if it is
        // waiting to reconnect. In a larger choice that same waiting hub is connected again below,
        // while connected ones are left alone. A disabled hub without a store falls through both
        // steps and nothing happens.
        if (picked.size() == 1 && picked.front().status != Status::offline) {
            if (HubBrowserStore *store = m_registry.store(picked.front().id)) {
                m_registry.select(store);
                if (m_show)
                    m_show(picked.front().id);
                return;
            }
        }
        std::vector<FavoriteHubRow> connectable;
        for (const auto &r : picked) {
            if (r.isFavorite && (r.status == Status::retrying || r.status == Status::offline))
                connectable.push_back(r);
        }
        connectRows(connectable);
    });
}

// Names a single hub by its display name, or by its address if the record has gone in the
// meantime; several are given as a number.
QString FavoriteHubListView::removalTitle(const QSet<QString> &addresses) const
{
    if (addresses.size() == 1) {
        const QString address = *addresses.cbegin();
        const auto f = m_favorites.hub(address);
        return L10n::tr(ru("Удалить «{0}» из избранного?", f ? f->displayName() : address));
    }
    return L10n::tr(ru("Удалить из избранного хабов: {0}?", L10n::locale().toString(qlonglong(addresses.size()))));
}

// Asks before removing and returns at once; the work is done in the handler when a button is
// clicked. The addresses are captured by value, so the answer applies to the hubs that were asked
// about even if the selection has changed since.
void FavoriteHubListView::confirmRemoval(const QSet<QString> &addresses)
{
    auto *box = new QMessageBox(QMessageBox::Question, removalTitle(addresses), removalTitle(addresses), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("hubs.removal"));
    box->setInformativeText(L10n::tr(ru("Ник, группа и подключение при запуске забудутся. Подключённый хаб останется подключённым.")));
    QPushButton *remove = box->addButton(L10n::tr(ru("Удалить")), QMessageBox::DestructiveRole);
    box->addButton(L10n::tr(ru("Отмена")), QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, addresses](QAbstractButton *button) {
        if (button != remove)
            return;
        const auto done = m_favorites.remove(addresses);
        setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
    });
    // The box is made on the heap because it outlives this call, and it deletes itself when
    // closed. A receiver of dialogOpened must not keep the pointer beyond that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    emit dialogOpened(box);
}

// One dialog for two jobs. With a name in renaming it renames that group and ignores target;
// without one it creates a group and moves the hubs in target there. An empty target, as the
// actions menu passes, creates the group alone.
void FavoriteHubListView::promptGroup(const QSet<QString> &target, const std::optional<QString> &renaming)
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("hubs.groupName"));
    dialog->setWindowTitle(renaming ? L10n::tr(ru("Переименовать группу")) : L10n::tr(ru("Новая группа")));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(HubSheetParts::headline(dialog->windowTitle(), dialog));
    column->addWidget(HubSheetParts::note(renaming ? L10n::tr(ru("Хабы группы останутся в ней."))
                                                   : L10n::tr(ru("Выбранные хабы перейдут в новую группу.")),
                                          dialog));
    auto *name = new QLineEdit(renaming.value_or(QString()), dialog);
    name->setObjectName(QStringLiteral("hubs.groupName.field"));
    name->setPlaceholderText(L10n::tr(ru("Название")));
    column->addWidget(name);
    const auto buttons = HubSheetParts::buttons(dialog, renaming ? L10n::tr(ru("Переименовать")) : L10n::tr(ru("Создать")));
    column->addLayout(buttons.row);
    dialog->setMinimumWidth(360);
    // The dialog is the context object, so the connection ends with it and the handler cannot use
    // a field that has been deleted.
    connect(buttons.confirm, &QPushButton::clicked, dialog, [this, dialog, name, target, renaming] {
        const QString typed = name->text();
        if (renaming) {
            const auto done = m_favorites.renameGroup(*renaming, typed);
            setError(done.ok() ? std::nullopt : std::optional<QString>(done.error()));
            // Makes the list follow the group to its new name. Otherwise the refresh below would
            // find the old name gone and fall back to all hubs. Blanks at the ends are trimmed so
            // that the scope can match the name as listed.
            m_scope = FavoriteHubScope::named(TrimBlanks::spacesAndTabs(typed).toString());
        } else {
            std::optional<QString> failure;
            // The group is created first and the hubs are moved after it. If creation fails no hub
            // is moved, and whichever step fails first supplies the one message reported below.
            const auto added = m_favorites.addGroup(typed);
            if (!added.ok()) {
                failure = added.error();
            } else if (!target.isEmpty()) {
                const QString group = TrimBlanks::spacesAndTabs(typed).toString();
                if (!group.isEmpty() && !HubFavoritesRepository::isValidGroup(group)) {
                    failure = FavoriteHubStore::message(FavoriteHubStore::Failure::invalidGroup);
                } else {
                    const auto moved = m_favorites.setGroup(group, target);
                    if (!moved.ok())
                        failure = moved.error();
                }
            }
            setError(failure);
        }
        // The dialog closes whether or not the change worked; a failure is read in the error line
        // above the table, not in the dialog.
        dialog->accept();
        refresh();
    });
    HubSheetParts::present(dialog);
    emit dialogOpened(dialog);
}

// Opens the editor on the record as stored now, and does nothing if the favourite has been removed
// since the menu was filled. Saving goes through the store's update(), whose result is handed back
// to the editor and not to setError(). The callback uses this view, which is also given to the
// editor as its parent.
void FavoriteHubListView::edit(const QString &address)
{
    const auto favorite = m_favorites.hub(address);
    if (!favorite)
        return;
    auto *editor = new FavoriteHubEditor(*favorite, m_favorites.groups(),
                                         [this](const HubFavorite &f) { return m_favorites.update(f); }, this);
    HubSheetParts::present(editor);
    emit dialogOpened(editor);
}
