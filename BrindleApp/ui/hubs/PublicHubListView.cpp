/*
 * Shows the public hub list of a chosen source as a sortable table, with buttons to connect to a
 * hub or add hubs to the favourites. The store's changed signal enters storeChanged(), which
 * compares it with what was last seen; updateRows() then copies, sorts and installs the rows, and
 * refreshChrome() brings buttons, texts and the placeholder up to date. The cell functions read
 * m_rows by row number, so m_rows and the model's row count must change together. The selection is
 * kept as a set of addresses, not rows, and so survives sorting, filtering and reloading.
 */
#include "BrindleApp/ui/hubs/PublicHubListView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubdirectory/Utf8Prefix.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"
#include "BrindleApp/ui/hubs/HubTableModel.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include "BrindleApp/ui/app/ButtonLabels.h"
#include "BrindleApp/ui/app/ReturnKeyAction.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The picker's "Изменить списки…" entry: a value no source can have.
const QString editValue = QString(QChar(0)) + QStringLiteral("edit");
}

PublicHubListView::PublicHubListView(PublicHubListStore &store, HubRegistry &registry, UserDefaults &defaults,
                                     Connect connectAction, std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent), m_store(store), m_registry(registry), m_defaults(defaults), m_connect(std::move(connectAction)),
      m_openSettings(std::move(openSettings))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    auto *controls = HubSheetParts::controlBar(bar);
    m_sourceLabel = new QLabel(bar);
    m_source = new QComboBox(bar);
    m_source->setObjectName(QStringLiteral("hubs.public.source"));
    m_source->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_reload = new QPushButton(bar);
    m_connectButton = new QPushButton(bar);
    m_connectButton->setObjectName(QStringLiteral("hubs.public.connect"));
    m_favoriteButton = new QPushButton(bar);
    m_favoriteButton->setObjectName(QStringLiteral("hubs.public.favorite"));
    controls->addWidget(m_sourceLabel);
    controls->addWidget(m_source);
    controls->addWidget(m_reload);
    controls->addStretch(1);
    controls->addWidget(m_connectButton);
    controls->addWidget(m_favoriteButton);
    column->addWidget(bar);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("hubs.public.banner"));
    m_banner->setWordWrap(true);
    m_banner->setContentsMargins(20, 8, 20, 8);
    m_banner->setForegroundRole(QPalette::PlaceholderText);
    m_banner->hide();
    column->addWidget(m_banner);

    // Reads the palette at each call, so a changed colour scheme takes effect when the cells are
    // next asked. It is copied into the cell functions that use it.
    auto dimmed = [this]() -> QVariant { return palette().brush(QPalette::PlaceholderText); };
    m_model = new HubTableModel(
        {{QStringLiteral("hub"), [] { return L10n::tr(ru("Хаб")); },
          [this](int row, int role) -> QVariant {
              // No range test here: the model has compared the row with its row count, which
              // updateRows() sets from m_rows.
              const PublicHubEntry &e = m_rows[std::size_t(row)];
              if (role == Qt::DisplayRole)
                  return e.displayName();
              // The cell shows the display name, so the address is given in the tooltip.
              if (role == Qt::ToolTipRole)
                  return e.address;
              return {};
          }},
         {QStringLiteral("Описание"), [] { return L10n::tr(ru("Описание")); },
          [this, dimmed](int row, int role) -> QVariant {
              const PublicHubEntry &e = m_rows[std::size_t(row)];
              if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                  return e.description;
              if (role == Qt::ForegroundRole)
                  return dimmed();
              return {};
          }},
         {QStringLiteral("users"), [] { return L10n::tr(ru("Пользователи")); },
          [this](int row, int role) -> QVariant {
              if (role == Qt::DisplayRole)
                  return L10n::locale().toString(m_rows[std::size_t(row)].users);
              if (role == Qt::TextAlignmentRole)
                  return int(Qt::AlignRight | Qt::AlignVCenter);
              return {};
          }},
         {QStringLiteral("address"), [] { return L10n::tr(ru("Адрес")); },
          [this](int row, int role) -> QVariant {
              if (role == Qt::DisplayRole)
                  return m_rows[std::size_t(row)].address;
              return {};
          }},
         {QStringLiteral("Страна"), [] { return L10n::tr(ru("Страна")); },
          [this](int row, int role) -> QVariant {
              if (role == Qt::DisplayRole)
                  return m_rows[std::size_t(row)].country;
              return {};
          }},
         {QStringLiteral("Расшарено"), [] { return L10n::tr(ru("Объём файлов")); },
          [this](int row, int role) -> QVariant {
              // A size of zero or less leaves the cell blank rather than showing 0. 1536 bytes
              // read as 1.5 KiB, with the locale's own decimal sign.
              const qint64 bytes = m_rows[std::size_t(row)].sharedBytes;
              if (role == Qt::DisplayRole)
                  return bytes < 1 ? QString() : L10n::locale().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
              if (role == Qt::TextAlignmentRole)
                  return int(Qt::AlignRight | Qt::AlignVCenter);
              return {};
          }},
         {QStringLiteral("status"), [] { return L10n::tr(ru("Состояние")); },
          [this, dimmed](int row, int role) -> QVariant {
              if (role == Qt::ForegroundRole)
                  return dimmed();
              if (role != Qt::DisplayRole)
                  return {};
              // Looked up by the address as the list spells it, in the copy refreshChrome() made
              // of the registry's statuses. A hub the registry does not know has an empty cell.
              const auto it = m_statuses.constFind(m_rows[std::size_t(row)].address);
              if (it == m_statuses.cend())
                  return QString();
              switch (HubRegistry::Status(*it)) {
              case HubRegistry::Status::connected: return L10n::tr(ru("Подключён"));
              case HubRegistry::Status::connecting: return L10n::tr(ru("Подключение"));
              case HubRegistry::Status::retrying: return L10n::tr(ru("Ждёт повтора"));
              case HubRegistry::Status::disabled: return L10n::tr(ru("Выключен"));
              case HubRegistry::Status::offline: return QString();
              }
              return QString();
          }}},
        this);
    m_table = HubTables::make(this, QStringLiteral("hubs.public.table"), m_model, QAbstractItemView::ExtendedSelection,
                              {240, 260, 110, 200, 110, 110, 110});
    QHeaderView *h = m_table->horizontalHeader();
    h->setSortIndicatorShown(true);
    // Set before sortIndicatorChanged is connected below, so this does not start a sort; the rows
    // are first sorted by the updateRows() call that ends the constructor.
    h->setSortIndicator(2, Qt::DescendingOrder);
    // Country and share size are there for those who ask for them.
    h->setSectionHidden(4, true);
    h->setSectionHidden(5, true);
    // These names are the columns' identifiers and not their titles, even where they are Russian
    // words: they do not pass through L10n. Stored layouts are matched by them, so renaming one
    // would lose the user's saved width for that column.
    m_layout = HubTables::layout(m_table, QStringLiteral("table.publicHubs.columns.v1"), defaults,
                                 {{"hub", 150}, {"Описание", 120}, {"users", 105}, {"address", 130}},
                                 {{"Страна", 110}, {"Расшарено", 110}, {"status", 110}});
    // The returned object can be ignored, as the table owns it.
    HubTables::widths(m_table, *m_model, QStringLiteral("table.publicHubs.columns.v1"),
                      QStringLiteral("table.publicHubs.widths.v1"), defaults);
    column->addWidget(m_table, 1);
    // Laid over the viewport and not the whole table, so the column headers stay visible and
    // usable above it.
    m_placeholder = HubSheetParts::overlay(m_table->viewport());
    m_placeholder->setObjectName(QStringLiteral("hubs.public.placeholder"));

    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("hubs.public.status"));
    auto *statusRow = new QHBoxLayout(status);
    m_count = new QLabel(status);
    m_count->setObjectName(QStringLiteral("hubs.public.count"));
    m_updated = new QLabel(status);
    m_updated->setObjectName(QStringLiteral("hubs.public.updated"));
    statusRow->addWidget(m_count);
    statusRow->addStretch(1);
    statusRow->addWidget(m_updated);
    WorkspaceStatusBar::workspaceStatusBar(status);
    column->addWidget(status);

    // Sorting is done by updateRows() on the view's own rows, not by Qt, so the handler records
    // the choice and rebuilds. A click on the state column while users is the sort column puts the
    // arrow back on users.
    connect(h, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        // The state column has no order of its own.
        if (section == 6) {
            // Putting the arrow back would emit this same signal, so the header is silenced
            // meanwhile.
            m_table->horizontalHeader()->blockSignals(true);
            m_table->horizontalHeader()->setSortIndicator(m_sortColumn, m_sortOrder);
            m_table->horizontalHeader()->blockSignals(false);
            return;
        }
        m_sortColumn = section;
        m_sortOrder = order;
        updateRows();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // select() clears the table's selection and adds rows one at a time. Without this test the
        // first of those steps would overwrite m_selection with an empty set.
        if (m_updatingSelection)
            return;
        m_selection.clear();
        for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
            if (index.row() < int(m_rows.size()))
                m_selection.insert(m_rows[std::size_t(index.row())].address);
        }
        refreshChrome();
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        // Goes by the row under the pointer, not by the selection. entry() looks the hub up in the
        // store again, so nothing happens if it has left the list.
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return;
        if (const auto e = entry({m_rows[std::size_t(index.row())].address}); e && m_connect)
            m_connect(*e);
    });
    // Return connects the chosen hub; with nothing to connect the key passes on.
    new ReturnKeyAction(m_table, [this] {
        const auto e = entry(m_selection);
        if (!e || !m_registry.canConnect(e->address) || !m_connect)
            return false;
        m_connect(*e);
        return true;
    });
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        // A click inside the selection acts on all of it, a click outside on the clicked hub
        // alone: with A and B selected, C gives {C}. A click below the rows leaves the set empty,
        // and fillMenu() then disables its items.
        QSet<QString> set;
        if (index.isValid() && index.row() < int(m_rows.size())) {
            const QString clicked = m_rows[std::size_t(index.row())].address;
            set = m_selection.contains(clicked) ? m_selection : QSet<QString>{clicked};
        }
        QMenu menu(this);
        fillMenu(menu, set);
        menu.exec(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_reload, &QPushButton::clicked, this, [this] {
        // One button does both jobs. refreshChrome() picks its title from the same isLoading(), so
        // the text and the action agree.
        if (m_store.isLoading())
            m_store.cancel();
        else
            m_store.refresh();
    });
    connect(m_connectButton, &QPushButton::clicked, this, [this] {
        if (const auto e = entry(m_selection); e && m_connect)
            m_connect(*e);
    });
    connect(m_favoriteButton, &QPushButton::clicked, this, [this] { addFavourites(chosen(m_selection)); });
    // activated is emitted when the user picks an entry and not when code changes the index.
    // rebuildSources() can therefore refill the box without calling setSource().
    connect(m_source, &QComboBox::activated, this, [this](int index) {
        const QString value = m_source->itemData(index).toString();
        // This entry is a command, not a source. The pane is stored before the settings open, and
        // rebuildSources() puts the current source back into the box, which would otherwise go on
        // showing the command.
        if (value == editValue) {
            m_defaults.set(QStringLiteral("settings.pane"), QStringLiteral("hubs"));
            rebuildSources();
            if (m_openSettings)
                m_openSettings();
            return;
        }
        m_store.setSource(value);
    });
    connect(&m_store, &PublicHubListStore::changed, this, &PublicHubListView::storeChanged);
    // A registry change affects statuses and what can be connected, not the list, so the rows are
    // neither sorted nor reset.
    connect(&m_registry, &HubRegistry::changed, this, &PublicHubListView::refreshChrome);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        rebuildSources();
        refreshChrome();
    });
    // The seen values are taken from the store now, so the first changed signal is compared with
    // what the table already shows.
    m_seenSource = m_store.source();
    rebuildSources();
    m_seenEntries = m_store.entries();
    m_seenFilter = m_store.filter();
    updateRows();
}

// Makes one line out of text from a hub list, for storing in a favourite. Control and format
// characters each become a space, so "My" and "Hub" split by a line break are joined by a space.
QString PublicHubListView::line(const QString &text, qsizetype bytes)
{
    QString out;
    out.reserve(text.size());
    // Goes by whole code points, so a character made of two UTF-16 units is classified and copied
    // as one.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            out += QLatin1Char(' ');
        else
            out += QString::fromUcs4(&c, 1);
    }
    // Blanks are trimmed before the cut, so they do not use up the limit. The limit counts UTF-8
    // bytes: 512 hold 256 Cyrillic letters of two bytes each.
    return utf8Prefix(TrimBlanks::horizontalSpace(out).toString(), bytes);
}

void PublicHubListView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A list that was loaded (or failed) before is not fetched again just by showing it.
    if (!m_store.hasAttemptedLoad())
        m_store.refresh();
}

// The store has one signal for everything, so the cause is found by comparison. A new source is
// handled first and the checks below still run after it. New entries or a new filter rebuild the
// rows; anything else, such as loading or an error, needs refreshChrome() alone.
void PublicHubListView::storeChanged()
{
    if (m_store.source() != m_seenSource) {
        // Recorded before the rest, so a changed signal raised by the refresh() below does not
        // enter this branch again.
        m_seenSource = m_store.source();
        m_selection.clear();
        rebuildSources();
        // A hidden view does not fetch; showEvent() makes up for it when the view appears.
        if (isVisible() && !m_store.hasAttemptedLoad())
            m_store.refresh();
    }
    if (m_store.entries() != m_seenEntries) {
        // m_seenFilter is left alone in this branch. If the filter changed too, the rows are right
        // all the same, because updateRows() asks for the filtered list; the next signal then
        // merely rebuilds them once more.
        m_seenEntries = m_store.entries();
        QSet<QString> listed;
        for (const auto &e : m_seenEntries)
            listed.insert(e.address);
        // Hubs gone from the list leave the selection: {A, B} with a new list of B and C becomes
        // {B}.
        m_selection.intersect(listed);
        updateRows();
    } else if (m_store.filter() != m_seenFilter) {
        // The selection is not narrowed here. A selected hub that the filter hides stays selected
        // and is highlighted again when the filter lets it through.
        m_seenFilter = m_store.filter();
        updateRows();
    } else {
        refreshChrome();
    }
}

void PublicHubListView::updateRows()
{
    std::vector<PublicHubEntry> rows = m_store.filtered();
    const int column = m_sortColumn;
    // Stable, so equal rows keep the store's order. Descending asks for c > 0 instead of reversing
    // the result, so ties keep that order in both directions: users A 5, B 5, C 9 sort down to C,
    // A, B. Equal rows answer false either way, as the sort requires.
    std::stable_sort(rows.begin(), rows.end(), [&](const PublicHubEntry &a, const PublicHubEntry &b) {
        int c = 0;
        switch (column) {
        case 1: c = HubTableSort::compare(a.description, b.description); break;
        // Compared and not subtracted, since a difference might overflow or not fit the int.
        case 2: c = a.users < b.users ? -1 : a.users > b.users ? 1 : 0; break;
        // Addresses go by plain character codes, unlike the text columns, which use the language's
        // order.
        case 3: c = a.address < b.address ? -1 : a.address > b.address ? 1 : 0; break;
        case 4: c = HubTableSort::compare(a.country, b.country); break;
        case 5: c = a.sharedBytes < b.sharedBytes ? -1 : a.sharedBytes > b.sharedBytes ? 1 : 0; break;
        // The name column, 0, and also whatever other number m_sortColumn may hold.
        default: c = HubTableSort::compare(a.displayName(), b.displayName()); break;
        }
        return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    // Must come before setRowCount(): the reset makes the table ask for cells, and a count larger
    // than m_rows would read past its end.
    m_rows = std::move(rows);
    m_model->setRowCount(int(m_rows.size()));
    // The reset has emptied the table's selection without a selectionChanged signal, so
    // m_selection still holds the addresses to mark again.
    select(m_selection);
    refreshChrome();
}

// Makes the given addresses the selection and marks those that have a row. Addresses without one
// stay in m_selection, so entry() and chosen() still find them while the filter hides them.
void PublicHubListView::select(const QSet<QString> &addresses)
{
    m_updatingSelection = true;
    m_selection = addresses;
    m_table->clearSelection();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (addresses.contains(m_rows[i].address))
            m_table->selectionModel()->select(m_model->index(int(i), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    m_updatingSelection = false;
    refreshChrome();
}

// Refills the picker from the store, on a new source, a new language, or after the edit command.
// Each item shows a title and carries the source itself as data.
void PublicHubListView::rebuildSources()
{
    m_source->clear();
    for (const QString &s : m_store.sources())
        m_source->addItem(PublicHubListStore::sourceTitle(s), s);
    // The active source may be missing from the store's list. It is then added, so that findData()
    // below has an item to find and the box does not go blank.
    if (!m_store.sources().contains(m_store.source()))
        m_source->addItem(PublicHubListStore::sourceTitle(m_store.source()), m_store.source());
    m_source->insertSeparator(m_source->count());
    m_source->addItem(L10n::tr(ru("Изменить списки…")), editValue);
    m_source->setCurrentIndex(m_source->findData(m_store.source()));
    m_source->setToolTip(m_store.source());
}

// Recomputes all that depends on the present state, without touching the rows or their order. Its
// callers need not know which part changed, and texts are set anew each time, which also covers a
// language change.
void PublicHubListView::refreshChrome()
{
    // Emptied first, so a hub that left the registry loses its status. The copy must be complete
    // before m_model->refresh(), because the status cells read it.
    m_statuses.clear();
    const auto statuses = m_registry.statuses();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        m_statuses.insert(it.key(), int(it.value()));
    m_model->refresh();
    m_table->setAlternatingRowColors(!m_rows.empty());
    m_sourceLabel->setText(L10n::tr(ru("Источник")));
    m_source->setAccessibleName(L10n::tr(ru("Источник")));
    if (m_store.isLoading()) {
        // The object name changes with the job, so a lookup by name finds the button under its
        // current action.
        m_reload->setObjectName(QStringLiteral("hubs.public.cancel"));
        ButtonLabels::setButtonTitle(m_reload, L10n::tr(ru("Отменить")), QStringLiteral("process-stop"));
        m_reload->setToolTip(L10n::tr(ru("Отменить загрузку каталога хабов")));
    } else {
        m_reload->setObjectName(QStringLiteral("hubs.public.refresh"));
        ButtonLabels::setButtonTitle(m_reload, L10n::tr(ru("Обновить")), QStringLiteral("view-refresh"));
        m_reload->setToolTip(L10n::tr(ru("Обновить каталог выбранного источника")));
    }
    // Empty unless exactly one hub is selected, which disables connecting for none or several.
    // Adding to the favourites takes any number from one up.
    const auto one = entry(m_selection);
    ButtonLabels::setButtonTitle(m_connectButton, L10n::tr(ru("Подключиться")), QStringLiteral("network-connect"));
    m_connectButton->setToolTip(L10n::tr(ru("Подключиться к выбранному хабу")));
    m_connectButton->setEnabled(one && m_registry.canConnect(one->address));
    ButtonLabels::setButtonTitle(m_favoriteButton, L10n::tr(ru("Добавить в избранные")), QStringLiteral("bookmark-new"));
    m_favoriteButton->setToolTip(L10n::tr(ru("Добавить выбранные хабы в «Мои хабы»")));
    m_favoriteButton->setEnabled(!chosen(m_selection).empty());

    // The banner is for an error while an earlier list is still on show. With no entries the error
    // goes into the placeholder instead.
    const bool banner = m_store.error() && !m_store.entries().empty();
    m_banner->setText(QStringLiteral("⚠ ") + m_store.error().value_or(QString()));
    m_banner->setVisible(banner);

    if (m_store.entries().empty()) {
        QString label, description;
        // Tested in this order because the states overlap: an empty list may be loading, have
        // failed or never have been fetched, and just what remains is a list that came back empty.
        if (m_store.isLoading())
            label = L10n::tr(ru("Загрузка списка…"));
        else if (m_store.error())
            label = L10n::tr(ru("Не удалось загрузить список"));
        else if (!m_store.updatedAt())
            label = L10n::tr(ru("Список не загружен"));
        else
            label = L10n::tr(ru("Список пуст"));
        if (m_store.error())
            description = *m_store.error();
        else if (m_store.isLoading())
            description = PublicHubListStore::sourceTitle(m_store.source());
        else
            description = L10n::tr(ru("Обновите список или выберите другой источник."));
        // The label reads this as HTML, so both parts are escaped: an error or a source title with
        // "<" in it must appear as text.
        m_placeholder->setText(QStringLiteral("<b>%1</b><br>%2").arg(label.toHtmlEscaped(), description.toHtmlEscaped()));
        m_placeholder->show();
    } else if (m_rows.empty() && !m_store.filter().isEmpty()) {
        // Reached when the store has entries but the filter lets none of them through.
        m_placeholder->setText(L10n::tr(ru("Нет результатов для «{0}»", m_store.filter())).toHtmlEscaped());
        m_placeholder->show();
    } else {
        m_placeholder->hide();
    }
    const QLocale locale = L10n::locale();
    // One number when nothing is filtered out, two otherwise: 12 rows of 340 entries read
    // "Показано: 12 из 340".
    if (m_store.isLoading())
        m_count->setText(L10n::tr(ru("Загрузка списка…")));
    else if (m_rows.size() == m_store.entries().size())
        m_count->setText(L10n::tr(ru("Хабов: {0}", locale.toString(qlonglong(m_store.entries().size())))));
    else
        m_count->setText(L10n::tr(ru("Показано: {0} из {1}", locale.toString(qlonglong(m_rows.size())),
                                     locale.toString(qlonglong(m_store.entries().size())))));
    if (const auto at = m_store.updatedAt()) {
        // The label gives the local time alone; the date is in the tooltip.
        m_updated->setText(L10n::tr(ru("Обновлено в {0}", locale.toString(at->toLocalTime().time(), QLocale::ShortFormat))));
        m_updated->setToolTip(locale.toString(at->toLocalTime(), QLocale::ShortFormat));
        m_updated->show();
    } else {
        m_updated->hide();
    }
}

// Answers for exactly one address; none or several give nullopt. The search covers the store's
// whole list and not the filtered rows, and the result is a copy that stays valid when the list is
// replaced.
std::optional<PublicHubEntry> PublicHubListView::entry(const QSet<QString> &ids) const
{
    if (ids.size() != 1)
        return std::nullopt;
    const QString id = *ids.cbegin();
    for (const auto &e : m_store.entries()) {
        if (e.address == id)
            return e;
    }
    return std::nullopt;
}

// The result follows the store's order, not the table's sorting, and addresses no longer listed
// are left out.
std::vector<PublicHubEntry> PublicHubListView::chosen(const QSet<QString> &ids) const
{
    std::vector<PublicHubEntry> out;
    for (const auto &e : m_store.entries()) {
        if (ids.contains(e.address))
            out.push_back(e);
    }
    return out;
}

void PublicHubListView::addFavourites(const std::vector<PublicHubEntry> &entries)
{
    const QString nickname = m_registry.favorites().defaultNickname();
    std::vector<HubFavorite> records;
    for (const auto &e : entries) {
        const auto address = HubAddress::validating(e.address);
        // An entry whose address does not validate is skipped without a message, and the others
        // are still added.
        if (!address.ok())
            continue;
        HubFavorite f;
        // The canonical form is stored, not the spelling the list used.
        f.address = address.value().canonicalURL();
        f.nickname = nickname;
        // An entry that gives no encoding is stored as UTF-8.
        f.encoding = rawValue(e.connectionEncoding().value_or(HubTextEncoding::utf8));
        f.name = line(e.name, 512);
        f.description = line(e.description, 1024);
        records.push_back(f);
    }
    // All records go in one call, an empty batch included if no address was valid. A failure
    // becomes the store's error, the one refreshChrome() shows in the banner or the placeholder.
    const auto added = m_registry.favorites().add(records);
    if (!added.ok())
        m_store.setError(added.error());
}

// Works on the given set and not on m_selection, because the menu may be for a hub outside the
// selection.
void PublicHubListView::fillMenu(QMenu &menu, const QSet<QString> &ids)
{
    const auto one = entry(ids);
    QAction *connectItem = menu.addAction(L10n::tr(ru("Подключиться")));
    connectItem->setObjectName(QStringLiteral("connect"));
    connectItem->setEnabled(one && m_registry.canConnect(one->address));
    // Captures the entry by value: the list can be replaced while the menu is open, and the action
    // then still means the hub it was opened for.
    connect(connectItem, &QAction::triggered, this, [this, one] {
        if (one && m_connect)
            m_connect(*one);
    });
    const auto many = chosen(ids);
    // The count appears from two hubs on: three give "Добавить 3 в избранные", one or none the
    // plain title.
    QAction *add = menu.addAction(many.size() < 2 ? L10n::tr(ru("Добавить в избранные"))
                                                  : L10n::tr(ru("Добавить {0} в избранные", QString::number(many.size()))));
    add->setObjectName(QStringLiteral("add"));
    add->setEnabled(!many.empty());
    connect(add, &QAction::triggered, this, [this, many] { addFavourites(many); });
    menu.addSeparator();
    QAction *copy = menu.addAction(L10n::tr(ru("Копировать адрес")));
    copy->setObjectName(QStringLiteral("copy"));
    copy->setEnabled(one.has_value());
    connect(copy, &QAction::triggered, this, [one] {
        if (one)
            QApplication::clipboard()->setText(one->address);
    });
}
