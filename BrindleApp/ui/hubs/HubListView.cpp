/*
 * Shows hubs in a three-column table that keeps no cell text of its own: the model's lambdas read
 * m_rows by row number and ask the store for the live connection state. Store changes, a language
 * change and a new filter all lead to refresh(), which rebuilds m_rows and then tells the model
 * the new count, so the two must stay in step. Activating a row or using its menu turns the row
 * into an address, and connectTo() and remove() work from addresses alone. Connecting is handed to
 * the callback given at construction, while removal goes to the store.
 */
#include "BrindleApp/ui/hubs/HubListView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubwindow/HubListRows.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"
#include "BrindleApp/ui/hubs/HubTableModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

HubListView::HubListView(HubBrowserStore &store, UserDefaults &defaults, Connect connectAction, QWidget *parent)
    : QWidget(parent), m_store(store), m_connect(std::move(connectAction))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Asked anew for each status cell, so a repaint follows the current connection; nullopt means
    // that the store has no active address.
    auto activeAddress = [this]() -> std::optional<QString> {
        if (m_store.activeAddress())
            return m_store.activeAddress()->canonicalURL();
        return std::nullopt;
    };
    m_model = new HubTableModel(
        {{QStringLiteral("hub"), [] { return L10n::tr(ru("Хаб")); },
          [this](int row, int role) -> QVariant {
              const QString title = HubListRows::title(m_rows[std::size_t(row)]);
              if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                  return title;
              if (role == Qt::DecorationRole)
                  return HubSheetParts::themedIcon(QStringLiteral("network-workgroup"));
              return {};
          }},
         {QStringLiteral("address"), [] { return L10n::tr(ru("Адрес")); },
          [this](int row, int role) -> QVariant {
              if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                  return m_rows[std::size_t(row)].address;
              if (role == Qt::ForegroundRole)
                  return palette().brush(QPalette::PlaceholderText);
              return {};
          }},
         {QStringLiteral("status"), [] { return L10n::tr(ru("Состояние")); },
          [this, activeAddress](int row, int role) -> QVariant {
              const HubFavorite &hub = m_rows[std::size_t(row)];
              if (role == Qt::DisplayRole)
                  return HubListRows::state(hub, activeAddress(), m_store.hasSession(), m_store.snapshot());
              // The status is greyed unless the row is the active hub and the store is connected.
              // An active hub whose connection is not yet up therefore stays grey, as do the other
              // rows.
              if (role == Qt::ForegroundRole &&
                  !(HubListRows::isActive(hub, activeAddress()) && m_store.isConnected()))
                  return palette().brush(QPalette::PlaceholderText);
              return {};
          }}},
        this);
    m_table = HubTables::make(this, QStringLiteral("hub.list"), m_model, QAbstractItemView::SingleSelection, {250, 270});
    m_layout = HubTables::layout(m_table, QStringLiteral("table.hubList.columns.v1"), defaults,
                                 {{"hub", 160}, {"address", 170}, {"status", 125}});
    column->addWidget(m_table);
    m_placeholder = HubSheetParts::overlay(m_table->viewport());
    m_placeholder->setObjectName(QStringLiteral("hub.list.placeholder"));

    connect(m_table, &QTableView::activated, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < int(m_rows.size()))
            connectTo({m_rows[std::size_t(index.row())].address});
    });
    // The menu runs its own event loop, in which a queued refresh can replace m_rows. The set is
    // taken before that and holds addresses, not row numbers, so the chosen action still applies
    // to the hub that was clicked. Dismissing the menu yields null, which matches neither action.
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QSet<QString> set = menuSet(at);
        QMenu menu(this);
        QAction *open = menu.addAction(L10n::tr(ru("Подключиться…")));
        open->setEnabled(HubListRows::canConnect(m_store.canConnect(), set));
        QAction *remove = menu.addAction(L10n::tr(ru("Удалить из избранного")));
        remove->setEnabled(HubListRows::canRemove(m_store.favoriteHubs().hubs(), set));
        QAction *chosen = menu.exec(m_table->viewport()->mapToGlobal(at));
        if (chosen == open)
            connectTo(set);
        else if (chosen == remove)
            this->remove(set);
    });
    // Queued, so refresh() runs from the event loop after the emitting call has returned, not in
    // the middle of the announced change, when it could still read the old rows.
    connect(&m_store, &HubBrowserStore::aboutToChange, this, &HubListView::refresh, Qt::QueuedConnection);
    connect(&m_store.favoriteHubs(), &FavoriteHubStore::aboutToChange, this, &HubListView::refresh, Qt::QueuedConnection);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &HubListView::refresh);
    // The first fill comes last because refresh() uses the table, the model and the placeholder.
    refresh();
}

void HubListView::setFilter(const QString &filter)
{
    m_filter = filter;
    refresh();
}

std::optional<QString> HubListView::selection() const
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    // Qt can keep a current index after the selection is cleared, so both are checked; the current
    // index alone could report a row that is no longer highlighted.
    if (!m_table->selectionModel()->hasSelection() || !current.isValid() || current.row() >= int(m_rows.size()))
        return std::nullopt;
    return m_rows[std::size_t(current.row())].address;
}

QSet<QString> HubListView::menuSet(const QPoint &at) const
{
    const QModelIndex index = m_table->indexAt(at);
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    return {m_rows[std::size_t(index.row())].address};
}

void HubListView::connectTo(const QSet<QString> &addresses)
{
    // Checked again here because row activation arrives without passing through the menu's enabled
    // state.
    if (!HubListRows::canConnect(m_store.canConnect(), addresses))
        return;
    // The rows are built afresh from the store, so the callback gets the present favourite and not
    // a copy from the last refresh. If the address has gone or the filter now excludes it, the
    // callback still runs, with nullopt.
    const auto rows = HubListRows::rows(m_store, m_filter);
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const HubFavorite &h) { return addresses.contains(h.address); });
    if (m_connect)
        m_connect(found == rows.end() ? std::nullopt : std::optional<HubFavorite>(*found));
}

void HubListView::remove(const QSet<QString> &addresses) { HubListRows::remove(m_store, addresses.values()); }

void HubListView::refresh()
{
    // Must be read before m_rows is replaced, since selection() looks the address up by row
    // number. If the selected hub moves from row 2 to row 0, the loop below finds its address
    // there and selects row 0.
    const std::optional<QString> selected = selection();
    m_rows = HubListRows::rows(m_store, m_filter);
    m_model->setRowCount(int(m_rows.size()));
    m_table->setAlternatingRowColors(!m_rows.empty());
    for (std::size_t i = 0; selected && i < m_rows.size(); ++i) {
        if (m_rows[i].address == *selected)
            m_table->selectRow(int(i));
    }
    if (m_rows.empty()) {
        // An empty table has two messages: without a filter it explains how to connect, and with
        // one it quotes the filter that matched nothing.
        m_placeholder->setText(m_filter.isEmpty()
                                   ? QStringLiteral("<b>%1</b><br>%2").arg(L10n::tr(ru("Нет добавленных хабов")).toHtmlEscaped(),
                                                                          L10n::tr(ru("Чтобы подключиться к хабу, нажмите Ctrl+K.")).toHtmlEscaped())
                                   : L10n::tr(ru("Нет результатов для «{0}»", m_filter)).toHtmlEscaped());
    }
    m_placeholder->setVisible(m_rows.empty());
}
