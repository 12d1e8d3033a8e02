/*
 * Joins a folder outline, a table, an inspector pane, a toolbar and a footer over one queue store,
 * which holds the filter, the sort order and the file selection. User actions write to the store,
 * its announcement queues one refresh() for the next event loop turn, and refresh() rereads the
 * store and updates the child widgets. Table rows are folders first, then files; selected folders
 * are kept in this view, selected files in the store. While m_updating is set, the view's own
 * writes to the table are not taken for user input. Showing and hiding the view count it in and
 * out as a watcher of the store.
 */
#include "BrindleApp/ui/queue/DownloadQueueView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/queue/DownloadQueueFooter.h"
#include "BrindleApp/ui/queue/DownloadQueueInspector.h"
#include "BrindleApp/ui/queue/DownloadQueueToolbar.h"
#include "BrindleApp/ui/queue/QueueFolderOutline.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "BrindleApp/ui/queue/QueueFreeSpaceWatch.h"
#include "BrindleApp/ui/queue/QueueRemoval.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/queue/QueueTableView.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"
#include "BrindleApp/ui/queue/model/QueuePageCache.h"
#include "BrindleApp/downloads/frontend/DownloadPreview.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Ids other than the three tested fall back to name, so sortChanged() has to reject columns
// without an order before it calls this.
QueueSort sortOf(const QString &column)
{
    if (column == QLatin1String("size"))
        return QueueSort::size;
    if (column == QLatin1String("priority"))
        return QueueSort::priority;
    if (column == QLatin1String("progress"))
        return QueueSort::progress;
    return QueueSort::name;
}

// The inverse of sortOf() for the four orders. The id places the header's sort indicator and is
// part of the list key in syncList().
QString columnOf(QueueSort sort)
{
    switch (sort) {
    case QueueSort::size: return QStringLiteral("size");
    case QueueSort::priority: return QStringLiteral("priority");
    case QueueSort::progress: return QStringLiteral("progress");
    case QueueSort::name: break;
    }
    return QStringLiteral("name");
}

// Pages of the store's continuous list. Not the loader lambda itself: a lambda's captures die
// with the function object, which may go while a page is on its way.
QCoro::Task<QList<DownloadQueueRowModel>> storeRows(QPointer<DownloadQueueStore> store, qint64 offset, QuerySnapshot snapshot)
{
    if (!store)
        co_return {};
    co_return co_await store->listRows(offset, snapshot);
}

// Sorted positions as runs of consecutive rows, shifted by `shift`.
QList<std::pair<qint64, qint64>> runs(const QList<qint64> &positions, qint64 shift)
{
    // Positions must be ascending and free of duplicates. For example 0, 1, 4 with shift 2 give
    // (2, 3) and (6, 6). A repeated position would open a second run, and the comparison with the
    // table's merged ranges in syncList() would then fail.
    QList<std::pair<qint64, qint64>> out;
    for (const qint64 p : positions) {
        if (!out.isEmpty() && out.last().second + 1 == p + shift)
            out.last().second = p + shift;
        else
            out.append({p + shift, p + shift});
    }
    return out;
}
}

// The children are built first and refresh() comes last, because it uses the outline, table,
// inspector, labels, toolbar and footer without null checks. An embedded view gets no title,
// filter field or minimum size, so code that uses m_filter tests it first.
DownloadQueueView::DownloadQueueView(DownloadQueueStore &store, UserDefaults &defaults, bool embedded, QWidget *parent)
    : QWidget(parent), m_store(store), m_defaults(defaults), m_embedded(embedded),
      m_cache(new QueuePageCache(
          [store = QPointer<DownloadQueueStore>(&store)](qint64 offset, QuerySnapshot snapshot) {
              return storeRows(store, offset, snapshot);
          },
          this)),
      m_model(new QueueTableModel(*m_cache, this)),
      m_freeSpace(new QueueFreeSpaceWatch(store, this))
{
    setObjectName(QStringLiteral("downloads"));
    // From now on the store keeps the list's selection as jobs across every new snapshot.
    store.useContinuousList();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!embedded) {
        auto *head = new QHBoxLayout;
        head->setContentsMargins(12, 8, 12, 4);
        auto *title = new QLabel(L10n::tr(ru("Загрузки")), this);
        title->setObjectName(QStringLiteral("downloads.title"));
        QFont big = title->font();
        big.setBold(true);
        big.setPointSizeF(big.pointSizeF() * 1.2);
        title->setFont(big);
        m_filter = new QLineEdit(this);
        m_filter->setObjectName(QStringLiteral("downloads.filter"));
        m_filter->setPlaceholderText(L10n::tr(ru("Фильтр по имени")));
        m_filter->setClearButtonEnabled(true);
        m_filter->setMaximumWidth(260);
        connect(m_filter, &QLineEdit::textChanged, this, &DownloadQueueView::setFilterText);
        head->addWidget(title);
        head->addStretch(1);
        head->addWidget(m_filter);
        column->addLayout(head);
    }
    // These hooks use m_inspector, which is created further down; they run on a click, when
    // construction is over.
    m_toolbar = new DownloadQueueToolbar(
        store, {[this] { return actionIDs(); }, [this](const QSet<QUuid> &ids) { askToRemove(ids); },
                [this] {
                    // Visibility changes first because showInspector() fills the pane only while
                    // it is visible.
                    m_inspector->setVisible(!m_inspector->isVisible());
                    showInspector();
                }},
        this);
    column->addWidget(m_toolbar);

    auto *split = new GripSplitter(Qt::Horizontal, this);
    m_outline = new QueueFolderOutline(store, defaults, split);
    m_outline->installEventFilter(this);
    // Folders taken in the outline replace the folder selection of the table; syncList(), reached
    // through refresh(), then drops those that are not rows of the current list.
    connect(m_outline, &QueueFolderOutline::selectionTaken, this, [this](const QStringList &folders) {
        m_selectedFolders = folders;
        refresh();
    });
    connect(m_outline, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex clicked = m_outline->indexAt(at);
        const auto clickedKind = clicked.isValid() ? std::optional(m_outline->outlineModel()->kind(clicked)) : std::nullopt;
        QMenu *menu = nullptr;
        // A row's actions only for a row clicked (not the "Показать ещё…" row): the clicked row
        // alone unless it is among the selected ones.
        if (clickedKind && *clickedKind != QueueFolderOutlineModel::Kind::more) {
            QModelIndexList rows = m_outline->selectionModel()->selectedRows();
            // selectedRows() returns indexes of column 0, so a lone clicked row is moved to column
            // 0 too before its file or folder is looked up.
            if (!m_outline->selectionModel()->isRowSelected(clicked.row(), clicked.parent()))
                rows = {clicked.siblingAtColumn(0)};
            QSet<QUuid> files;
            QStringList folders;
            for (const QModelIndex &index : std::as_const(rows)) {
                if (const QueueRow *row = m_outline->outlineModel()->file(index)) {
                    // A file row for which no job is found is skipped; if nothing else was
                    // clicked, only the order submenu remains.
                    if (const auto id = m_outline->jobOf(*row))
                        files.insert(*id);
                } else if (m_outline->outlineModel()->kind(index) == QueueFolderOutlineModel::Kind::folder) {
                    folders.append(m_outline->outlineModel()->folder(index));
                }
            }
            if (!folders.isEmpty() || !files.isEmpty())
                menu = folders.isEmpty() ? rowMenu(files, this) : folderMenu(folders, this);
        }
        // The order submenu is offered on empty space as well, so a menu is needed even when no
        // row gave one.
        if (!menu)
            menu = new QMenu(this);
        if (!menu->isEmpty())
            menu->addSeparator();
        menu->addMenu(m_outline->orderMenu(menu));
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_outline->viewport()->mapToGlobal(at));
    });

    m_table = new QueueTableView(m_model, defaults, split);
    m_table->installEventFilter(this);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A click beside every row asks about nothing: the selection goes first.
        if (!m_table->indexAt(at).isValid())
            m_table->clearSelection();
        // If clearSelection() dropped rows, tableSelectionChanged() has already run inside that
        // call, so m_selectedFolders is up to date for this choice.
        QMenu *menu = m_selectedFolders.isEmpty() ? rowMenu(std::nullopt, this) : folderMenu(m_selectedFolders, this);
        if (!m_selectedFolders.isEmpty()) {
            // Folder rows open as a double click opens them: one folder and no file alone.
            QAction *first = menu->actions().value(0);
            auto *open = new QAction(L10n::tr(ru("Открыть папку")), menu);
            open->setObjectName(QStringLiteral("downloads.openFolder"));
            open->setEnabled(m_selectedFolders.size() == 1 && m_store.continuousJobs().isEmpty());
            // The folder is captured by value because m_selectedFolders can change while the menu
            // is open.
            connect(open, &QAction::triggered, this, [this, folder = m_selectedFolders.first()] { m_store.showFolder(folder); });
            // For a menu without entries first is null, and both inserts append instead.
            menu->insertAction(first, open);
            menu->insertSeparator(first);
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The first press of the double click has already changed the selection, so the selection
        // decides what opens and the index only tells a folder row from a file row.
        const QSet<QUuid> files = m_store.continuousJobs();
        if (index.row() < m_model->folderCount() || !m_selectedFolders.isEmpty()) {
            // One folder alone opens it; folders with anything else do nothing.
            if (m_selectedFolders.size() == 1 && files.isEmpty())
                m_store.showFolder(m_selectedFolders.first());
            return;
        }
        // One file: look for more sources of it; anything else does nothing.
        if (files.size() == 1 && m_searchSources && !m_store.resolvingSelection())
            m_searchSources(*files.cbegin());
    });
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &DownloadQueueView::sortChanged);
    // Qt creates a new selection model whenever a view is given another model, so this connection
    // holds only as long as the table keeps m_model.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadQueueView::tableSelectionChanged);

    m_inspector = new DownloadQueueInspector(store, split);
    m_inspector->setMinimumWidth(260);
    m_inspector->setMaximumWidth(400);
    m_inspector->hide();
    m_outline->setMinimumWidth(210);
    m_table->setMinimumWidth(420);
    split->addWidget(m_outline);
    split->addWidget(m_table);
    split->addWidget(m_inspector);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    // The outline's share of the width is remembered.
    const double fraction = std::clamp(defaults.doubleValue(foldersFractionKey).value_or(0.26), 0.05, 0.95);
    // The numbers are proportions that the splitter scales to its real width: 0.26 gives about 260
    // to 740, with 296 for the inspector. The clamp to 0.05 to 0.95 keeps an odd stored value from
    // squeezing either part to nothing.
    split->setSizes({int(1000 * fraction), int(1000 * (1 - fraction)), 296});
    connect(split, &QSplitter::splitterMoved, this, [this, split] {
        // Only the outline and the table count, so the stored share does not depend on the
        // inspector being open. Widths of 300 and 900 store 0.25; if both are zero nothing is
        // stored, which also avoids a division by zero.
        const QList<int> sizes = split->sizes();
        const int both = sizes.value(0) + sizes.value(1);
        if (both > 0)
            m_defaults.set(foldersFractionKey, double(sizes.value(0)) / double(both));
    });
    column->addWidget(split, 1);
    // Over everything while the queue is restored or first listed.
    m_loading = new QLabel(L10n::tr(ru("Загрузка очереди…")), split);
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setAutoFillBackground(true);
    m_loading->setForegroundRole(QPalette::PlaceholderText);
    m_loading->hide();
    // Over the table when nothing is listed.
    m_empty = new QLabel(m_table->viewport());
    m_empty->setObjectName(QStringLiteral("downloads.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_empty->hide();
    // These two filters feed the resize branch of eventFilter(), which fits the covering labels to
    // the areas beneath them.
    m_table->viewport()->installEventFilter(this);
    split->installEventFilter(this);
    if (!embedded)
        setMinimumSize(760, 360);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    m_footer = new DownloadQueueFooter(store, this);
    column->addWidget(m_footer);

    // The store announces each change before making it; the view looks once on the next turn,
    // after all the changes of this one (a folder's files ending together) have been made.
    connect(&store, &DownloadQueueStore::willChange, this, [this] {
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        // The flag is cleared before refresh(), so a change announced during the refresh queues
        // another pass. With this view as the timer's context, the call is dropped if the view is
        // destroyed first.
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    });
    connect(m_freeSpace, &QueueFreeSpaceWatch::changed, this, &DownloadQueueView::updateFooter);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        // The title label is not kept in a member, so it is found by its object name; an embedded
        // view has none.
        if (auto *title = findChild<QLabel *>(QStringLiteral("downloads.title")))
            title->setText(L10n::tr(ru("Загрузки")));
        if (m_filter)
            m_filter->setPlaceholderText(L10n::tr(ru("Фильтр по имени")));
        m_model->reloadRows();
        showInspector();
        m_outline->viewport()->update();
        // This also renews the button texts, since DownloadQueueToolbar::update() sets them on
        // each call.
        updateToolbar();
        updateFooter();
    });
    // The folder order is chosen in the menu bar too: follow the setting.
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QueueFolderTree::orderKey)
            m_outline->setOrder(QueueWindowCommands::storedOrder(m_defaults));
    });
    refresh();
}

// Null detaches the current preview. The old one is disconnected first, so it no longer reaches
// the footer, and setting the same preview twice still leaves one connection.
void DownloadQueueView::setPreview(DownloadPreview *preview)
{
    if (m_preview)
        disconnect(m_preview, nullptr, this, nullptr);
    m_preview = preview;
    if (preview)
        connect(preview, &DownloadPreview::changed, this, &DownloadQueueView::updateFooter);
    updateFooter();
}

void DownloadQueueView::setScheduler(DownloadQueueScheduler *scheduler)
{
    if (m_scheduler)
        disconnect(m_scheduler, nullptr, this, nullptr);
    m_scheduler = scheduler;
    if (scheduler) {
        // A disk that filled or was freed, a folder blocked or written again: the notice follows
        // at once, and the free figure beside it is read again so the two agree.
        connect(scheduler, &DownloadQueueScheduler::storageChanged, this, [this] {
            // A hidden view does not measure: its watch is stopped in hideEvent() and started
            // again in showEvent().
            if (m_shown)
                m_freeSpace->measure();
            updateFooter();
        });
    }
    updateFooter();
}

// Without a filter field of its own, as when embedded, the view passes the request on by signal.
void DownloadQueueView::find()
{
    if (m_filter) {
        m_filter->setFocus(Qt::ShortcutFocusReason);
        m_filter->selectAll();
    } else {
        emit findRequested();
    }
}

namespace {
// Shown sections per store: the store counts watchers as a number it is told, not raised.
QHash<const DownloadQueueStore *, int> &watchers()
{
    // Shared by all views in the process and used without a lock, so it belongs to the GUI thread.
    static QHash<const DownloadQueueStore *, int> counts;
    return counts;
}

void watch(DownloadQueueStore &store, int change)
{
    // A store not seen before starts at 0. With two views shown on one store the count is 2, and
    // hiding one tells the store 1, so the other keeps its updates.
    int &count = watchers()[&store];
    count = std::max(0, count + change);
    store.setListWatchers(count);
    store.setFolderWatchers(count);
    // Dropping the entry at zero keeps no pointer to a store that may be destroyed later. It must
    // come last, because count refers into the hash and is invalid afterwards.
    if (count == 0)
        watchers().remove(&store);
}
}

// Once this destructor has finished, this class's hideEvent() can no longer run, so a view that is
// still counted gives its watch back here. The store must therefore outlive the view.
DownloadQueueView::~DownloadQueueView()
{
    if (m_shown)
        watch(m_store, -1);
}

void DownloadQueueView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt also sends a show event when a minimized window is restored; m_shown keeps the view from
    // being counted twice.
    if (m_shown)
        return;
    m_shown = true;
    watch(m_store, +1);
    m_store.project(true);
    m_freeSpace->start();
    // m_shown is already set, so this pass also lets the free-space watch follow the root.
    refresh();
}

void DownloadQueueView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimizing the window sends a hide event while isVisible() stays true; the view then remains
    // counted and its watch keeps running.
    if (!m_shown || isVisible())
        return;
    m_shown = false;
    watch(m_store, -1);
    m_freeSpace->stop();
}

void DownloadQueueView::setFilterText(const QString &text)
{
    // setText() emits textChanged, which calls this method again with equal texts, so the
    // recursion ends after one step. The comparison also leaves the cursor alone while the user
    // types.
    if (m_filter && m_filter->text() != text)
        m_filter->setText(text);
    m_store.setSearch(text);
}

void DownloadQueueView::refresh()
{
    // This comes first because it brings the model and the folder selection up to date, and the
    // later steps read both.
    syncList();
    m_outline->syncWithStore();
    m_outline->outlineModel()->setEntryCount(m_store.queue().count());
    if (m_shown)
        m_freeSpace->followRoot();
    showInspector();
    updatePlaceholders();
    updateToolbar();
    updateFooter();
}

void DownloadQueueView::showInspector()
{
    if (m_inspector->isVisible())
        m_inspector->show(selectedFiles());
}

void DownloadQueueView::updatePlaceholders()
{
    const bool restoring = m_store.restoring();
    // A cache without a snapshot counts as preparing, so the text for an empty queue does not show
    // before a first list has arrived.
    const bool preparing = !restoring && (m_store.preparingList() || !m_cache->snapshot());
    m_loading->setObjectName(restoring ? QStringLiteral("downloads.restoring") : QStringLiteral("downloads.preparingList"));
    m_loading->setText(L10n::tr(ru("Загрузка очереди…")));
    m_loading->setVisible(restoring || preparing);
    // Inside a hidden window the label is not visible even after setVisible(true); its size is
    // then set by the refresh() that showEvent() makes.
    if (m_loading->isVisible()) {
        m_loading->resize(m_loading->parentWidget()->size());
        m_loading->raise();
    }
    const bool empty = !restoring && !preparing && m_model->rowCount() == 0;
    // The search is tested before the folder filter, so a search without hits inside a folder
    // reports no results rather than an empty folder.
    if (!m_store.search().trimmed().isEmpty())
        m_empty->setText(L10n::tr(ru("Нет результатов для «{0}»", m_store.search())));
    else if (!m_store.folderFilter())
        m_empty->setText(L10n::tr(ru("Очередь пуста")) + QStringLiteral("\n") + L10n::tr(ru("Файлы добавляются из поиска и списков файлов.")));
    else
        m_empty->setText(L10n::tr(ru("В этой папке ничего нет")));
    m_empty->setVisible(empty);
    m_empty->resize(m_table->viewport()->size());
}

// Gives the folder rows for the table. Inside a folder these are its children whose names contain
// the search text; at the top they are the roots, but only without a search, so a search over the
// whole queue lists files alone.
QList<QueueFolder> DownloadQueueView::childFolders() const
{
    QList<QueueFolder> folders;
    const QString &search = m_store.search();
    if (const auto &shown = m_store.folderFilter()) {
        for (const QueueFolder &folder : m_store.folderChildren(*shown)) {
            if (search.isEmpty() || folder.name.contains(search, Qt::CaseInsensitive))
                folders.append(folder);
        }
    } else if (search.isEmpty()) {
        for (const QueueFolder &top : m_store.folderRoots()) {
            // The file-system root is no folder of its own here: its children are the tops.
            if (top.name == QLatin1String("/"))
                folders.append(m_store.folderChildren(top.id));
            else
                folders.append(top);
        }
    }
    const bool bySize = m_store.sort() == QueueSort::size;
    // Folders are ordered by size or name only; under priority and progress they stay in ascending
    // name order whatever the direction. Equal sizes also fall back to ascending names: b with 5,
    // a with 5 and c with 9, sorted by size descending, come out as c, a, b.
    const bool descending = !m_store.ascending() && (bySize || m_store.sort() == QueueSort::name);
    std::stable_sort(folders.begin(), folders.end(), [&](const QueueFolder &a, const QueueFolder &b) {
        if (bySize && a.totalBytes != b.totalBytes)
            return descending ? a.totalBytes > b.totalBytes : a.totalBytes < b.totalBytes;
        const int names = QueueFolderTree::compareNames(a.name, b.name);
        return descending && !bySize ? names > 0 : names < 0;
    });
    return folders;
}

void DownloadQueueView::syncList()
{
    // While this is set, tableSelectionChanged() and sortChanged() return at once, so the writes
    // below do not go back to the store as user choices. The previous value returns when the scope
    // ends.
    const QScopedValueRollback quiet(m_updating, true);
    // Names the list being shown, by search, folder, column and direction. With no search and no
    // folder, size descending gives "||size|false". A new key means another list, which starts at
    // the top; the same key keeps the scroll position.
    const QString key = QStringList{m_store.search(), m_store.folderFilter().value_or(QString()), columnOf(m_store.sort()),
                                    m_store.ascending() ? QStringLiteral("true") : QStringLiteral("false")}
                            .join(QLatin1Char('|'));
    const QList<QueueFolder> folders = childFolders();
    const auto &snapshot = m_store.listSnapshot();
    const std::optional<QUuid> snapshotID = snapshot ? std::optional<QUuid>(snapshot->id) : std::nullopt;
    const auto idsOf = [](const QList<QueueFolder> &list) {
        QStringList ids;
        for (const QueueFolder &folder : list)
            ids.append(folder.id);
        return ids;
    };
    const bool sameFolders = folders == m_model->folders();
    // This looks at the snapshot and at the folder ids in order, while sameFolders compares the
    // whole folder values. A folder that differs in something other than its id therefore makes
    // sameFolders false without counting as changed contents.
    const bool contentsChanged = snapshotID != m_snapshotID || idsOf(folders) != idsOf(m_model->folders());
    const QStringList shownIDs = idsOf(folders);
    // Folders that have left the list must not stay selected, or toolbar actions would still reach
    // their jobs through actionIDs().
    m_selectedFolders.removeIf([&](const QString &id) { return !shownIDs.contains(id); });
    const bool sameKey = m_listKey == key;
    if (!sameKey)
        m_selectedFolders.clear();
    if (m_store.listGeneration() != m_generation || !sameFolders) {
        m_generation = m_store.listGeneration();
        m_snapshotID = snapshotID;
        // Both positions are read before apply(), since a change of the model can move the scroll
        // bars.
        const int x = m_table->horizontalScrollBar()->value();
        const int y = m_table->verticalScrollBar()->value();
        {
            // m_updating silences only sortChanged(); the blocker keeps the header's signal from
            // other listeners as well.
            const QSignalBlocker block(m_table->horizontalHeader());
            m_table->horizontalHeader()->setSortIndicator(int(QueueTableModel::columnIDs().indexOf(columnOf(m_store.sort()))),
                                                          m_store.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
        m_model->apply(folders, snapshot, contentsChanged, sameKey && sameFolders);
        if (sameKey) {
            m_table->horizontalScrollBar()->setValue(x);
            m_table->verticalScrollBar()->setValue(y); // the bar limits it to the new height
        } else {
            m_table->scrollToTop();
        }
        // The key is stored only when the model is applied. If the key changes before the store
        // has its new list, the mismatch stays, and the jump to the top comes with that next
        // apply.
        m_listKey = key;
    }
    // The table keeps no file selection of its own: it shows the store's.
    if (!m_store.resolvingSelection()) {
        // Folder rows get negative positions so that one ascending list covers both kinds. With 3
        // folders, row 1 becomes -2 and file 0 stays 0; runs() adds 3 again, giving rows 1 and 3.
        // A selected last folder and first file join into one run this way.
        const qint64 shift = m_model->folderCount();
        QList<qint64> wanted;
        for (int row = 0; row < m_model->folderCount(); ++row) {
            if (m_selectedFolders.contains(m_model->folders()[row].id))
                wanted.append(row - shift);
        }
        wanted.append(m_store.listSelection());
        const auto wantedRuns = runs(wanted, shift);
        // The view's selection as runs too: never row by row (it may hold millions).
        QList<std::pair<qint64, qint64>> current;
        for (const QItemSelectionRange &range : m_table->selectionModel()->selection())
            current.append({range.top(), range.bottom()});
        // Qt gives the ranges in no fixed order, and they may touch or overlap. Sorting and
        // merging puts them in the same form as wantedRuns: (5, 6), (0, 2), (3, 4) become (0, 6).
        std::sort(current.begin(), current.end());
        QList<std::pair<qint64, qint64>> merged;
        for (const auto &run : std::as_const(current)) {
            if (!merged.isEmpty() && run.first <= merged.last().second + 1)
                merged.last().second = std::max(merged.last().second, run.second);
            else
                merged.append(run);
        }
        // An equal selection is left alone, which spares the selection model a needless reset on
        // each refresh.
        if (merged != wantedRuns) {
            QItemSelection selection;
            // Runs are cut to the rows that exist: with last at 9, the run (8, 12) selects 8 and
            // 9. An empty model has last at -1, so nothing is selected.
            const int last = m_model->rowCount() - 1;
            for (const auto &[from, to] : wantedRuns) {
                if (from <= last)
                    selection.select(m_model->index(int(from), 0), m_model->index(int(std::min<qint64>(to, last)), m_model->columnCount() - 1));
            }
            m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        }
    }
    if (m_store.listRevealVersion() != m_revealVersion) {
        // The version is noted even if there is no index to show, so each reveal request is
        // handled once and later refreshes do not pull the user's scroll position back.
        m_revealVersion = m_store.listRevealVersion();
        if (const auto index = m_store.listRevealIndex(); index && *index + m_model->folderCount() < m_model->rowCount())
            m_table->scrollTo(m_model->index(int(*index + m_model->folderCount()), 0));
    }
}

// Splits the user's table selection into folders, kept here, and file positions, given to the
// store. The store counts positions from the first file, so the number of folder rows is
// subtracted.
void DownloadQueueView::tableSelectionChanged()
{
    if (m_updating)
        return;
    const qint64 folderRows = m_model->folderCount();
    m_selectedFolders.clear();
    QList<qint64> positions;
    for (const QItemSelectionRange &range : m_table->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (row < folderRows)
                m_selectedFolders.append(m_model->folders()[row].id);
            else
                positions.append(row - folderRows);
        }
    }
    // Ranges come unordered and may overlap; the store is given ascending positions without
    // repeats.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<DownloadQueueRowModel> rows;
    rows.reserve(positions.size());
    for (const qint64 position : std::as_const(positions)) {
        // The first row that is not cached ends the loop. The shorter rows list then fails the
        // size comparison below and leads to the background path, so a partly loaded selection is
        // not passed on as a complete one.
        const DownloadQueueRowModel *row = m_cache->cached(position);
        if (!row)
            break;
        rows.append(*row);
    }
    // Rows not loaded yet: the store finds their jobs in the background.
    if (rows.size() == positions.size())
        m_store.selectLoadedListRows(positions, rows);
    else
        m_store.selectListRows(positions);
    // Called directly because the folder selection is held in this view, and a change to it alone
    // is not something the store would announce.
    refresh();
}

// Passes a header click on to the store, which owns the order; syncList() later sets the indicator
// from the store's values.
void DownloadQueueView::sortChanged(int column, Qt::SortOrder order)
{
    if (m_updating)
        return;
    const QString id = QueueTableModel::columnIDs().value(column);
    const bool sortable = id == QLatin1String("name") || id == QLatin1String("size") || id == QLatin1String("priority") ||
                          id == QLatin1String("progress");
    if (!sortable) {
        // Columns without an order put the header back to the list's order.
        QSignalBlocker block(m_table->horizontalHeader());
        m_table->horizontalHeader()->setSortIndicator(int(QueueTableModel::columnIDs().indexOf(columnOf(m_store.sort()))),
                                                      m_store.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
        return;
    }
    m_store.setSort(sortOf(id), order == Qt::AscendingOrder);
}

QSet<QUuid> DownloadQueueView::actionIDs() const
{
    QSet<QUuid> ids = selectedFiles();
    // The result is a set, so a file selected both by itself and through its folder counts once.
    for (const QString &folder : m_selectedFolders)
        ids.unite(m_store.jobIDs(folder));
    return ids;
}

bool DownloadQueueView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && (watched == m_table->viewport() || watched == m_loading->parentWidget())) {
        m_empty->resize(m_table->viewport()->size());
        m_loading->resize(m_loading->parentWidget()->size());
    }
    const auto plain = [](const QKeyEvent *key) {
        // Shift may be held (for "+"); Ctrl, Alt and Meta leave the key to the table's own handling.
        return !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    };
    // Keys pressed in the outline act on the outline's own selection, not on the table's.
    // Returning true keeps the key from the tree's own handling.
    if (watched == m_outline && event->type() == QEvent::KeyPress && plain(static_cast<QKeyEvent *>(event))) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            askToRemove(outlineSelectionJobs());
            return true;
        }
    }
    if (watched == m_table && event->type() == QEvent::KeyPress && plain(static_cast<QKeyEvent *>(event))) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            // While the store is still finding the jobs behind the selected rows, the key is
            // swallowed without effect, so it does not act on an incomplete set.
            if (!m_store.resolvingSelection())
                askToRemove(actionIDs());
            return true;
        }
        // The text is compared rather than the key code, so the number pad works too. "=" counts
        // as up because on many keyboards it is the "+" key without Shift.
        if (key->text() == QLatin1String("+") || key->text() == QLatin1String("=") || key->text() == QLatin1String("-")) {
            if (!m_store.resolvingSelection())
                shiftPriority(m_store, actionIDs(), key->text() != QLatin1String("-"));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadQueueView::askToRemove(const QSet<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    // The ids are copied into the callback, so a selection that changes while the question is open
    // does not alter what is removed. The guarded pointer covers a store destroyed before the
    // answer.
    QueueRemoval::confirm(ids.size(), window(), [store = QPointer<DownloadQueueStore>(&m_store), ids] {
        if (store)
            store->remove(ids);
    });
}

// Moves each job one step from its own priority, so a mixed selection keeps its differences until
// it meets an end of the range. The step is integer arithmetic on the enum and relies on the
// levels from lowest to highest being consecutive.
void DownloadQueueView::shiftPriority(DownloadQueueStore &store, const QSet<QUuid> &ids, bool up)
{
    QHash<int, QSet<QUuid>> groups;
    for (const QUuid &id : ids) {
        const auto entry = store.queue().entry(id);
        // A paused file is held with its priority kept for later: steps leave it alone.
        if (!entry || entry->held || entry->priority == QueuePriority::paused)
            continue;
        // A job already at the end is clamped to its old value and left out. The others are
        // grouped by target, so the store gets one setPriority() call for each level instead of
        // one for each job.
        const int old = int(entry->priority);
        const int shifted = std::clamp(old + (up ? 1 : -1), int(QueuePriority::lowest), int(QueuePriority::highest));
        if (shifted != old)
            groups[shifted].insert(id);
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        store.setPriority(QueuePriority(it.key()), it.value());
}

void DownloadQueueView::updateToolbar()
{
    // Tests for selected folders without collecting their jobs, which is cheaper than actionIDs()
    // on each refresh. A selected folder enables the buttons even if it holds no jobs.
    const bool usable = !m_store.resolvingSelection() && (!selectedFiles().isEmpty() || !m_selectedFolders.isEmpty());
    m_toolbar->update(usable, m_inspector->isVisible());
}

// The scheduler and the preview may not be set yet, as the constructor already gets here through
// refresh(); the footer has to accept that.
void DownloadQueueView::updateFooter()
{
    m_footer->update(selectedFiles(), m_freeSpace->available(), m_scheduler, m_preview);
}

void DownloadQueueView::measureFreeSpace()
{
    m_freeSpace->measure();
}

// The widget stays a child of this view and is destroyed with it, so callers must not delete it.
QWidget *DownloadQueueView::footer() const
{
    return m_footer;
}

std::optional<qint64> DownloadQueueView::availableDiskSpace() const
{
    return m_freeSpace->available();
}

QTreeView *DownloadQueueView::outline() const
{
    return m_outline;
}

QueueFolderOutlineModel *DownloadQueueView::outlineModel() const
{
    return m_outline->outlineModel();
}
