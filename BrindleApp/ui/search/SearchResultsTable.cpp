/*
 * Shows the document's search rows as a tree and turns clicks and menu choices into calls on the
 * document and on SearchResultActions. setRows() rebuilds the items from the rows it gets; each
 * item carries its row id in column 0, and later look-ups go by that id, not by item. Selection
 * and sort order belong to the document: the table writes them there and reads them back. The
 * context menu is built anew for each request, and its actions keep copies of the ids and answers
 * found at that moment.
 */
#include "BrindleApp/ui/search/HubUserCommandMenus.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/search/center/SearchResultFolder.h"
#include "BrindleApp/ui/app/HeadElidedDelegate.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/downloads/DownloadPlaceItems.h"
#include "BrindleApp/ui/search/SearchFileIcons.h"

#include "BrindleApp/ui/search/UserMenuActions.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>

namespace {
// The id names the column in stored layouts and width settings, so changing one detaches what was
// saved under it. Widths are in pixels.
struct ColumnSpec {
    const char *id;
    int minimum;
    int ideal;
};
// The position in this array is the logical column number, so the order has to agree with the
// column constants and with titles().
constexpr ColumnSpec specs[] = {{"folder", 80, 200}, {"name", 150, 300},  {"size", 60, 85},
                                {"sources", 50, 70}, {"user", 70, 150},   {"userShare", 90, 145},
                                {"hub", 60, 150},    {"slots", 40, 55},   {"ownership", 70, 160}};

// Same order as `specs`, one title for each column, as retitle() indexes the list by column
// number. Built on each call so that the texts follow the current localization.
QStringList titles()
{
    return {L10n::tr(ru("Папка")), L10n::tr(ru("Имя")),  L10n::tr(ru("Размер")),
            L10n::tr(ru("Источники")), L10n::tr(ru("Пользователь")), L10n::tr(ru("Раздача пользователя")),
            L10n::tr(ru("Хаб")),   L10n::tr(ru("Слоты")), L10n::tr(ru("У меня"))};
}

// Taken from the palette when a row is filled; cells keep that colour until setRows() fills them
// again.
QColor secondary(const QWidget *w)
{
    return w->palette().color(QPalette::Disabled, QPalette::Text);
}
}

SearchResultsTable::SearchResultsTable(SearchDocument *document, SearchResultActions *actions, UserDefaults *defaults,
                                       QWidget *parent)
    : QTreeWidget(parent), m_document(document), m_actions(actions)
{
    setObjectName(QStringLiteral("hub.search.results"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view measure one row and use its height for the others, so cells must not need
    // different heights.
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setColumnCount(columnCount);
    setTextElideMode(Qt::ElideRight);
    // After a move the visual position and the logical number of a column differ. The column
    // constants and `specs` are logical numbers throughout.
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setMinimumSectionSize(40);
    for (int c = 0; c < columnCount; ++c) {
        headerItem()->setData(c, TableColumns::idRole, QString::fromLatin1(specs[c].id));
        header()->resizeSection(c, specs[c].ideal);
    }
    // A deep folder keeps its last components in view: its text is cut at the head.
    setItemDelegateForColumn(folderColumn, new HeadElidedDelegate(this));
    // So is the ownership cell's download folder.
    setItemDelegateForColumn(ownershipColumn, new HeadElidedDelegate(this));
    retitle();
    // Without defaults no layout object exists, and the ideal widths set above stay in force.
    if (defaults) {
        m_layout = new NativeTableColumnLayout(header(), columnsKey, QStringLiteral("name"), *defaults, true, this);
        // Each column gets its own minimum, above the general 40 of the header; QWIDGETSIZE_MAX
        // leaves the width practically unlimited.
        for (int c = 0; c < columnCount; ++c)
            m_layout->setBounds(QString::fromLatin1(specs[c].id), specs[c].minimum, QWIDGETSIZE_MAX);
        m_layout->restore();
    }
    // The disclosure control sits in whichever column is shown first.
    setTreePosition(header()->logicalIndex(0));
    // If the hub column is dragged to the front, logicalIndex(0) becomes 6 and the control moves
    // there. The first call comes after restore(), which may already have changed the order.
    connect(header(), &QHeaderView::sectionMoved, this, [this] { setTreePosition(header()->logicalIndex(0)); });
    connect(header(), &QHeaderView::sectionClicked, this, &SearchResultsTable::headerClicked);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &SearchResultsTable::selectFromTable);
    // Activation passes the whole selection, not the activated item; primaryAction() then does
    // nothing unless exactly one row is selected.
    connect(this, &QTreeWidget::itemActivated, this, [this] { primaryAction(selectedIDs()); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QTreeWidgetItem *clicked = itemAt(at);
        QSet<QString> ids;
        if (clicked) {
            const QSet<QString> selected = selectedIDs();
            const QString id = clicked->data(0, idRole).toString();
            // A click inside the selection applies to the whole selection, a click outside it to
            // that row alone: with A and B selected, B gives {A, B} and C gives {C}. A click on
            // empty space leaves the set empty, and the menu still opens.
            ids = selected.contains(id) ? selected : QSet<QString>{id};
        }
        // `shown` owns the menu, and exec() returns only when it closes, so the menu outlives the
        // choice made in it.
        auto shown = menu(ids);
        shown->exec(viewport()->mapToGlobal(at));
    });
}

SearchResultsTable::~SearchResultsTable()
{
    // A match started from the user menu may still be running; it is given up along with the
    // table.
    if (m_match)
        m_match->abandon();
}

std::optional<SearchDocument::SortKey> SearchResultsTable::sortKey(int column)
{
    using K = SearchDocument::SortKey;
    switch (column) {
    case folderColumn: return K::folder;
    case nameColumn: return K::name;
    case sizeColumn: return K::size;
    case sourcesColumn: return K::sources;
    case userColumn: return K::user;
    case userShareColumn: return K::userShare;
    case hubColumn: return K::hub;
    case slotsColumn: return K::freeSlots;
    // The ownership column ends up here: it has no sort key, so a click on its header changes
    // nothing.
    default: return std::nullopt;
    }
}

void SearchResultsTable::headerClicked(int column)
{
    const auto key = sortKey(column);
    if (!m_document || !key)
        return;
    auto order = m_document->sortOrder();
    // A click on the leading column flips its direction; any other column moves to the front,
    // ascending, and the older keys remain as tie-breakers. From [name, size], a click on size
    // gives [size, name], and another click gives [size descending, name].
    if (!order.empty() && order.front().key == *key) {
        order.front().ascending = !order.front().ascending;
    } else {
        // The key may already stand further back; removing it first keeps each key in the order
        // once.
        std::erase_if(order, [&](const SearchDocument::SortComparator &c) { return c.key == *key; });
        order.insert(order.begin(), {*key, true});
    }
    // The items are not sorted here. The new order takes effect in the table when sorted rows
    // arrive through setRows().
    m_document->setSortOrder(order);
}

TableColumnWidthConfiguration SearchResultsTable::widthConfiguration() const
{
    // Titles are read from the header, so the configuration shows whatever retitle() set last.
    TableColumnWidthConfiguration configuration{widthsKey, {}};
    for (int c = 0; c < columnCount; ++c)
        configuration.titles.append({QString::fromLatin1(specs[c].id), headerItem()->text(c)});
    return configuration;
}

void SearchResultsTable::retitle()
{
    const QStringList t = titles();
    for (int c = 0; c < columnCount; ++c)
        headerItem()->setText(c, t[c]);
    headerItem()->setToolTip(slotsColumn, L10n::tr(ru("Свободно / всего")));
    if (m_document && !m_document->sortOrder().empty()) {
        const auto &first = m_document->sortOrder().front();
        // The header can mark a single column, so only the first key gets the arrow. A column
        // without a sort key yields nullopt, which never equals a key.
        for (int c = 0; c < columnCount; ++c) {
            if (sortKey(c) == first.key)
                header()->setSortIndicator(c, first.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
    }
}

void SearchResultsTable::refreshOwnership()
{
    // Visits child rows as well as top-level ones and rewrites one column in place, so expansion,
    // selection and scroll position survive, which a rebuild through setRows() would have to
    // restore.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        const auto [text, help] = ownershipCell((*it)->data(0, idRole).toString());
        (*it)->setText(ownershipColumn, text);
        (*it)->setToolTip(ownershipColumn, help);
    }
}

std::pair<QString, QString> SearchResultsTable::ownershipCell(const QString &id) const
{
    if (!m_document || !m_actions)
        return {};
    // Ownership depends on the file and not on a connection, so an answer from a hub that has gone
    // will do; a live one is tried only when this finds none.
    auto answer = m_document->results().source(id);
    if (!answer)
        answer = m_actions->liveSource(id);
    if (!answer)
        return {};
    // Sharing takes precedence: a file that is both shared and queued shows only as shared.
    if (const auto path = m_actions->sharedPath(*answer))
        return {L10n::tr(ru("В раздаче")), L10n::tr(ru("Уже есть у вас: ")) + *path};
    const QStringList places = m_actions->queuedPlaces(*answer);
    if (places.isEmpty())
        return {};
    if (places.size() == 1)
        return {places.front(), L10n::tr(ru("Уже в очереди: ")) + places.front()};
    // The cell has room for one place, so the first stands there and the tooltip lists them all.
    // With two places the tooltip has a heading with the number 2 and then two lines.
    return {places.front(), L10n::tr(ru("Уже в очереди, мест: {0}\n", QString::number(places.size()))) +
                                places.join(u'\n')};
}

// Serves group rows and their children alike. It runs before the item joins the tree, so it must
// not rely on the item's view.
void SearchResultsTable::fill(QTreeWidgetItem *item, const SearchRow &row) const
{
    const QColor dim = secondary(this);
    // Stored under column 0 whichever column is shown first; the other methods read it back from
    // there.
    item->setData(0, idRole, row.id);
    item->setText(folderColumn, row.folder());
    item->setToolTip(folderColumn, row.folder());
    item->setText(nameColumn, row.name);
    item->setIcon(nameColumn, SearchFileIcons::icon(row.name, row.isDirectory));
    item->setToolTip(nameColumn, row.path);
    item->setText(sizeColumn, row.isDirectory ? QStringLiteral("—") : FileSize::text(row.size));
    item->setTextAlignment(sizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    // A row that counts no sources shows an empty cell instead of 0.
    item->setText(sourcesColumn, row.sources >= 1 ? QLocale().toString(row.sources) : QString());
    item->setTextAlignment(sourcesColumn, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(sourcesColumn, L10n::tr(ru("Различных ников в ответах поиска. ")) + row.usersHelp);
    item->setText(userColumn, row.user);
    item->setToolTip(userColumn, row.usersHelp);
    // A negative share means there is no figure and shows a dash, whereas 0 is a real value and is
    // shown as a size.
    item->setText(userShareColumn, row.userShare >= 0 ? FileSize::text(row.userShare) : QStringLiteral("—"));
    item->setTextAlignment(userShareColumn, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(userShareColumn, L10n::tr(ru("Объём раздачи, объявленный пользователем на момент ответа поиска. Для "
                                            "группы разных пользователей раскройте строку.")));
    item->setText(hubColumn, row.hub);
    item->setToolTip(hubColumn, row.hub);
    item->setForeground(hubColumn, dim);
    // Two free slots of five read "2/5".
    item->setText(slotsColumn, QStringLiteral("%1/%2").arg(row.freeSlots).arg(row.totalSlots));
    item->setToolTip(slotsColumn, L10n::tr(ru("Свободно / всего")));
    const auto [text, help] = ownershipCell(row.id);
    item->setText(ownershipColumn, text);
    item->setToolTip(ownershipColumn, help);
    item->setForeground(ownershipColumn, dim);
}

void SearchResultsTable::setRows(const std::vector<SearchRow> &rows)
{
    m_filling = true;
    // clear() drops the selection; with signals let through, selectFromTable() would see that and
    // could write an empty set into the document. m_filling guards the same path a second time.
    const QSignalBlocker quiet(this);
    // Collected before clear(), which deletes the items. Ids are kept, not pointers, so a group
    // stays open when it is rebuilt from new rows.
    QSet<QString> expanded;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->isExpanded())
            expanded.insert(topLevelItem(i)->data(0, idRole).toString());
    }
    clear();
    m_rows = rows;
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(rows.size()));
    for (const SearchRow &row : rows) {
        auto *item = new QTreeWidgetItem;
        fill(item, row);
        if (row.children) {
            // Making the group item the parent attaches the child at once, so only top-level items
            // need adding below. One level of children is built.
            for (const SearchRow &child : *row.children)
                fill(new QTreeWidgetItem(item), child);
        }
        items << item;
    }
    addTopLevelItems(items);
    // Expansion is a state of the view, so it has no effect on an item until the item has been
    // added to the tree.
    for (QTreeWidgetItem *item : items) {
        if (expanded.contains(item->data(0, idRole).toString()))
            item->setExpanded(true);
    }
    setAlternatingRowColors(!rows.empty());
    // Restored from the document and not from the old items. Selected ids that have no row now are
    // simply not matched, and the document's set stays unchanged.
    if (m_document)
        select(m_document->selection());
    m_filling = false;
}

void SearchResultsTable::select(const QSet<QString> &ids)
{
    // Applying the document's selection item by item would otherwise send each half-finished state
    // back to the document.
    const QSignalBlocker quiet(this);
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        (*it)->setSelected(ids.contains((*it)->data(0, idRole).toString()));
}

QSet<QString> SearchResultsTable::selectedIDs() const
{
    QSet<QString> ids;
    // selectedItems() gives an item once, however many of its columns are selected.
    for (QTreeWidgetItem *item : selectedItems())
        ids.insert(item->data(0, idRole).toString());
    return ids;
}

void SearchResultsTable::selectFromTable()
{
    if (m_filling || !m_document)
        return;
    const QSet<QString> ids = selectedIDs();
    // An equal set is not written back, which stops the document and the table from answering each
    // other's changes in a circle.
    if (ids != m_document->selection())
        m_document->setSelection(ids);
}

// Each group is followed directly by its children, the order in which an expanded tree shows them.
// Returns copies of the rows.
std::vector<SearchRow> SearchResultsTable::flattened() const
{
    std::vector<SearchRow> all;
    for (const SearchRow &row : m_rows) {
        all.push_back(row);
        if (row.children)
            all.insert(all.end(), row.children->begin(), row.children->end());
    }
    return all;
}

QString SearchResultsTable::copyText(const QSet<QString> &ids, const std::function<QString(const SearchRow &)> &field) const
{
    QStringList values;
    // Lines follow the order of the table, not the unordered set of ids. Empty values and repeats
    // are left out: a group and its child selected together with the same TTH give one line.
    for (const SearchRow &row : flattened()) {
        if (!ids.contains(row.id))
            continue;
        const QString value = field(row);
        if (!value.isEmpty() && !values.contains(value))
            values << value;
    }
    return values.join(u'\n');
}

void SearchResultsTable::copy(const QSet<QString> &ids, const std::function<QString(const SearchRow &)> &field) const
{
    const QString text = copyText(ids, field);
    // With nothing to copy, the clipboard keeps what it had.
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(text);
}

void SearchResultsTable::primaryAction(const QSet<QString> &ids)
{
    if (ids.size() != 1 || !m_actions || !m_document)
        return;
    const QString id = *ids.begin();
    // Prefers an answer whose user can be reached, but also accepts an offline one, which the
    // host's callback then receives as it is.
    auto target = m_actions->listSource(id);
    if (!target)
        target = m_actions->liveSource(id);
    if (!target)
        return;
    m_document->setSelection(ids);
    if (m_actions->host().openUserFileList)
        m_actions->host().openUserFileList(*target);
}

// The caller owns the menu. m_actions must be set, and the object behind it has to outlive the
// menu, since several actions hold a reference to it.
std::unique_ptr<QMenu> SearchResultsTable::menu(const QSet<QString> &ids)
{
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("hub.search.results.menu"));
    SearchResultActions &actions = *m_actions;
    const SearchResultActions::Host &host = actions.host();
    // Commands about one answer work from this and are disabled or left out for several rows;
    // download and copy commands work from the whole set.
    const std::optional<QString> single = ids.size() == 1 ? std::optional(*ids.begin()) : std::nullopt;
    const auto live = actions.liveSource(single);
    auto target = actions.listSource(single);
    // `target` may be offline and serves the file list only; the folder, source search and hub
    // commands use `live`.
    if (!target)
        target = live;
    std::vector<SearchSource> chosen;
    for (const QString &id : ids) {
        if (auto s = actions.liveSource(id))
            chosen.push_back(std::move(*s));
    }
    // One usable answer is enough to enable the download commands.
    const bool canAct = std::any_of(chosen.begin(), chosen.end(), [&](const SearchSource &s) {
        return s.result.isDirectory || actions.canDownload(s);
    });
    // all_of is true for an empty range, so without the first test a menu with no live answers
    // would offer to add a source.
    const bool allQueued = !chosen.empty() && std::all_of(chosen.begin(), chosen.end(), [&](const SearchSource &s) {
        return actions.isQueued(s);
    });
    const QStringList folderPath = live ? SearchResultFolder::path(live->result) : QStringList{};
    const bool downloadsRows = bool(host.download);
    const auto reselect = [this, ids] {
        if (m_document)
            m_document->setSelection(ids);
    };
    const auto places = [&actions] {
        return actions.downloads() ? actions.downloads()->placeMenu() : DownloadPlaceMenu{};
    };

    QAction *open = menu->addAction(target && !actions.hubConnected(*target, false)
                                        ? L10n::tr(ru("Подключиться и получить список файлов"))
                                        : L10n::tr(ru("Открыть список файлов пользователя")));
    // The handler below dereferences `target` and calls the callback without testing either; it
    // relies on the action being disabled when one is missing.
    open->setEnabled(target && host.openUserFileList);
    connect(open, &QAction::triggered, this, [reselect, target, host] {
        reselect();
        host.openUserFileList(*target);
    });
    menu->addSeparator();
    QAction *download =
        menu->addAction(allQueued ? L10n::tr(ru("Добавить источник")) : L10n::tr(ru("Скачать")));
    download->setObjectName(QStringLiteral("menu.download"));
    // Depends on the host's plain download callback as well, and the submenu of places is left out
    // when that is absent.
    download->setEnabled(canAct && downloadsRows);
    connect(download, &QAction::triggered, this,
            [&actions, ids] { actions.queueRows(ids, DownloadPlace::proposed()); });
    if (downloadsRows) {
        QMenu *into = menu->addMenu(L10n::tr(ru("Скачать в")));
        into->setEnabled(canAct);
        DownloadPlaceItems::fill(*into, places(), [&actions, ids](DownloadPlace p) { actions.queueRows(ids, p); });
    }
    if (host.downloadFolder) {
        QAction *folderDownload = menu->addAction(L10n::tr(ru("Скачать папку")));
        folderDownload->setToolTip(
            L10n::tr(ru("Скачать всю папку, в которой лежит найденное: список пользователя будет получен")));
        folderDownload->setEnabled(!folderPath.isEmpty());
        // `live` and `host` are copied into the handler, so the folder comes from the answer the
        // menu was built for, even if the results have changed since.
        connect(folderDownload, &QAction::triggered, this, [reselect, live, host] {
            if (!live)
                return;
            reselect();
            host.downloadFolder(*live, DownloadPlace::proposed());
        });
        QMenu *folderInto = menu->addMenu(L10n::tr(ru("Скачать папку в")));
        folderInto->setEnabled(!folderPath.isEmpty());
        DownloadPlaceItems::fill(*folderInto, places(), [reselect, live, host](DownloadPlace p) {
            if (!live)
                return;
            reselect();
            host.downloadFolder(*live, p);
        });
    }
    QAction *more = menu->addAction(L10n::tr(ru("Искать другие источники")));
    more->setObjectName(QStringLiteral("menu.searchTTH"));
    more->setEnabled(live && live->result.tth && !live->result.tth->isEmpty());
    connect(more, &QAction::triggered, this, [this, single, live, &actions] {
        std::optional<QString> tth;
        if (single) {
            // Looks through the top-level rows only. A child row that is not found there takes the
            // root of its live answer below.
            for (const SearchRow &row : m_rows) {
                if (row.id == *single)
                    tth = row.tth;
            }
        }
        if (!tth && live && live->result.tth)
            tth = *live->result.tth;
        if (tth && !tth->isEmpty())
            actions.searchTTH(*tth);
    });
    menu->addSeparator();
    // Holds `ids` by reference, which is enough because it is called only while the menu is being
    // built; the handlers that run later copy the set.
    const auto any = [this, &ids](const std::function<QString(const SearchRow &)> &field) {
        return !copyText(ids, field).isEmpty();
    };
    // These std::function objects are shared: the enabling test and the copy handler use the same
    // field, so an enabled command has text to copy.
    const std::function<QString(const SearchRow &)> path = [](const SearchRow &r) { return r.path; };
    const std::function<QString(const SearchRow &)> tth = [](const SearchRow &r) { return r.tth; };
    const std::function<QString(const SearchRow &)> magnet = [](const SearchRow &r) { return r.magnet(); };
    QAction *copyPath = menu->addAction(L10n::tr(ru("Скопировать путь")));
    copyPath->setEnabled(!ids.isEmpty());
    connect(copyPath, &QAction::triggered, this, [this, ids, path] { copy(ids, path); });
    QAction *copyTTH = menu->addAction(L10n::tr(ru("Скопировать TTH")));
    copyTTH->setEnabled(any(tth));
    connect(copyTTH, &QAction::triggered, this, [this, ids, tth] { copy(ids, tth); });
    QAction *copyMagnet = menu->addAction(L10n::tr(ru("Скопировать magnet-ссылку")));
    copyMagnet->setEnabled(any(magnet));
    connect(copyMagnet, &QAction::triggered, this, [this, ids, magnet] { copy(ids, magnet); });
    QAction *details = menu->addAction(L10n::tr(ru("Сведения")));
    details->setEnabled(!ids.isEmpty());
    connect(details, &QAction::triggered, this, [this, reselect] {
        reselect();
        if (inspect)
            inspect();
    });
    // The answering users, each nickname once per hub, by nickname.
    QList<UserMenuPerson> people;
    for (const SearchSource &source : chosen) {
        const UserMenuPerson person{source.result.nick, source.hub.address};
        if (!people.contains(person))
            people.append(person);
    }
    // Normalization makes composed and decomposed spellings of one nickname compare as equal. The
    // stable sort then leaves equal names, such as one nickname on two hubs, in the order they
    // were collected.
    std::stable_sort(people.begin(), people.end(), [](const UserMenuPerson &a, const UserMenuPerson &b) {
        return a.nick.normalized(QString::NormalizationForm_C) < b.nick.normalized(QString::NormalizationForm_C);
    });
    if (userMenu && !people.isEmpty()) {
        menu->addSeparator();
        // The callback can arrive after the table has gone, so it goes through a weak pointer
        // instead of `this`.
        QPointer<SearchResultsTable> self = this;
        UserMenuActions::fill(menu.get(), people, *userMenu, false, [self](std::shared_ptr<UserMenuMatch> running) {
            if (!self)
                return;
            // The table keeps one running match at a time: a new one replaces the old, which is
            // told to stop first. The destructor deals with the last.
            if (self->m_match)
                self->m_match->abandon();
            self->m_match = std::move(running);
        });
    }
    // The hub's own commands for the one answer, grouped into submenus by their path.
    const auto commands = live ? actions.hubCommands(*live) : std::vector<HubUserCommand>{};
    // A non-empty list implies that `live` is set, which allows `*live` to be copied into the
    // handler below. The command then runs for that answer, whatever the selection has become.
    if (!commands.empty()) {
        menu->addSeparator();
        // The same tree of submenus as every other menu of hub commands.
        HubUserCommandMenu::fill(*menu, HubUserCommandTree::build(commands, 0),
                                 [reselect, &actions, source = *live](const HubUserCommand &command) {
                                     reselect();
                                     actions.runHubCommand(command, source);
                                 });
    }
    return menu;
}
