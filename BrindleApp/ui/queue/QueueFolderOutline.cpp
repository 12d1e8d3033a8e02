/*
 * Shows the store's folder tree with the files of open folders and keeps selection and scroll
 * position through tree changes. A user's choice goes through takeSelection to the store; store
 * changes come back through syncWithStore, which rebuilds the model and then puts open folders,
 * selection and place back. m_updating is set meanwhile, so the outline's own changes are not
 * taken for the user's. m_treeVersion and m_shownFilter record what was last shown and decide
 * whether there is work to do. Files arrive later, so a place anchored to a file row may wait in
 * m_pendingViewport.
 */
#include "BrindleApp/ui/queue/QueueFolderOutline.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"

#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

QueueFolderOutline::QueueFolderOutline(DownloadQueueStore &store, UserDefaults &defaults, QWidget *parent)
    : QTreeView(parent), m_store(store), m_defaults(defaults),
      m_model(new QueueFolderOutlineModel(
          [this](QString folder, qint64 offset) -> QCoro::Task<QList<QueueRow>> {
              // The order is read at each page request, so a load started after setOrder uses the
              // new one. Under the two count orders files are listed by name, ascending.
              const QueueFolderTree::Order order = m_order;
              const bool bySize = order == QueueFolderTree::Order::size || order == QueueFolderTree::Order::sizeAscending;
              const bool ascending = bySize ? order == QueueFolderTree::Order::sizeAscending
                                            : (order == QueueFolderTree::Order::count || order == QueueFolderTree::Order::countAscending
                                                   ? true
                                                   : QueueFolderTree::ascending(order));
              return m_store.outlineFiles(std::move(folder), bySize ? QueueSort::size : QueueSort::name, ascending, offset);
          },
          this)),
      m_order(QueueWindowCommands::storedOrder(defaults))
{
    setObjectName(QStringLiteral("queue.folders"));
    setModel(m_model);
    setUniformRowHeights(true);
    setIndentation(14);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setStretchLastSection(false);
    header()->resizeSection(0, 200);
    header()->resizeSection(1, 64);
    header()->resizeSection(2, 64);
    header()->setSortIndicatorShown(true);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    setAccessibleName(L10n::tr(ru("Папки очереди")));
    m_layout = new NativeTableColumnLayout(header(), DownloadQueueView::outlineColumnsKey, QStringLiteral("name"), defaults, true, this);
    m_layout->setBounds(QStringLiteral("name"), 100, 10000);
    m_layout->setBounds(QStringLiteral("size"), 40, 10000);
    m_layout->setBounds(QStringLiteral("count"), 40, 10000);
    m_layout->restore();
    // Without a saved layout the name column takes the pane's free width once it is on screen.
    m_needsSizing = m_layout->savedIDs().isEmpty();
    new NativeTableLocalization(this, LanguageSelection::shared(), [] {
        return QHash<QString, QString>{{QStringLiteral("name"), L10n::tr(ru("Элемент"))},
                                       {QStringLiteral("size"), L10n::tr(ru("Размер"))},
                                       {QStringLiteral("count"), L10n::tr(ru("Файлов"))}};
    }, [this] { setAccessibleName(L10n::tr(ru("Папки очереди"))); }, this);
    viewport()->installEventFilter(this);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        // A collapse by the user lets go of the loaded files; one while syncWithStore runs is
        // ignored, so the kept files survive.
        if (!m_updating)
            m_model->dropFiles(index);
    });
    // A file row at the top before a reload is shown again once its folder's files are back.
    connect(m_model, &QueueFolderOutlineModel::loadFinished, this, [this](const QString &folder) {
        // Just the folder of the anchored file ends the wait. The exchange empties
        // m_pendingViewport first, so later loads of that folder do not scroll the view again.
        if (m_pendingViewport && m_pendingViewport->folder == folder)
            restorePlace(*std::exchange(m_pendingViewport, std::nullopt));
    });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_model->kind(index) == QueueFolderOutlineModel::Kind::more)
            m_model->loadFiles(m_model->folder(index), true);
    });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
        // Sorted by name, a click on size gives ascending false, so the largest come first; a
        // second click finds the same column and flips the direction.
        const QString id = m_model->headerData(section, Qt::Horizontal, TableColumns::idRole).toString();
        // A first click sorts names from A and sizes and counts from the largest.
        const bool ascending = QueueFolderTree::column(m_order) == id ? !QueueFolderTree::ascending(m_order)
                                                                      : id == QLatin1String("name");
        if (const auto order = QueueFolderTree::column(id, ascending))
            setOrder(*order);
    });
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &QueueFolderOutline::takeSelection);
}

bool QueueFolderOutline::eventFilter(QObject *watched, QEvent *event)
{
    // Sizing waits for the event loop, so the resize or show is finished first. Several events can
    // queue several calls, hence the second check of m_needsSizing inside; when fillInitialWidth
    // returns false the flag stays set and the next such event tries again.
    if (watched == viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_needsSizing) {
        // Once, without a saved layout: the name column takes the free width.
        QTimer::singleShot(0, this, [this] {
            if (m_needsSizing && NativeTableColumnLayout::fillInitialWidth(this, header()))
                m_needsSizing = false;
        });
    }
    return QTreeView::eventFilter(watched, event);
}

std::optional<QUuid> QueueFolderOutline::jobOf(const QueueRow &row) const
{
    return m_store.jobOf(row);
}

// Turns the selected rows into state that outlives a new tree: folder ids and target paths, not
// indexes, which a model reset makes invalid. A single chosen row moves the store's folder filter;
// with none or several the filter stays as it was.
void QueueFolderOutline::takeSelection()
{
    if (m_updating)
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    m_folders.clear();
    m_files.clear();
    QSet<QUuid> files;
    for (const QModelIndex &index : rows) {
        if (m_model->kind(index) == QueueFolderOutlineModel::Kind::folder) {
            m_folders.insert(m_model->folder(index));
        } else if (const QueueRow *row = m_model->file(index)) {
            // The path is remembered even when jobOf finds no job; selectOutlineFiles gets just
            // the rows that have one.
            m_files.insert(QDir(row->folderPath).filePath(row->name));
            if (const auto id = jobOf(*row))
                files.insert(*id);
        }
    }
    if (rows.size() == 1) {
        const QModelIndex &only = rows.first();
        switch (m_model->kind(only)) {
        case QueueFolderOutlineModel::Kind::all:
            m_store.showFolder(std::nullopt);
            break;
        case QueueFolderOutlineModel::Kind::file:
            m_store.showFolder(m_model->file(only)->folderPath);
            break;
        case QueueFolderOutlineModel::Kind::folder:
        case QueueFolderOutlineModel::Kind::more:
            m_store.showFolder(m_model->folder(only));
            break;
        }
    }
    m_store.selectOutlineFiles(files);
    // Noted so that the next syncWithStore does not see this filter as a change, which would clear
    // m_folders and m_files and select the filter's row instead.
    m_shownFilter = m_store.folderFilter();
    emit selectionTaken(QStringList(m_folders.cbegin(), m_folders.cend()));
}

// Anchors the place to the top row, since rows above it may come or go in a new tree. The raw
// scroll values are kept too, for when that row cannot be found.
QueueFolderOutline::Place QueueFolderOutline::place() const
{
    Place viewport;
    viewport.x = horizontalScrollBar()->value();
    viewport.y = verticalScrollBar()->value();
    const QModelIndex top = indexAt(QPoint(1, 1));
    if (!top.isValid())
        return viewport;
    // How much of the top row is scrolled out of sight: a row whose top lies at -5 gives 5.
    viewport.offset = -visualRect(top).top();
    switch (m_model->kind(top)) {
    case QueueFolderOutlineModel::Kind::all:
        viewport.folder = QString();
        break;
    case QueueFolderOutlineModel::Kind::folder:
        viewport.folder = m_model->folder(top);
        break;
    case QueueFolderOutlineModel::Kind::file: {
        const QueueRow *row = m_model->file(top);
        viewport.file = QDir(row->folderPath).filePath(row->name);
        viewport.folder = m_model->folder(top);
        break;
    }
    case QueueFolderOutlineModel::Kind::more:
        viewport.folder = m_model->folder(top);
        break;
    }
    return viewport;
}

// Returns false only when a file was asked for and its row was not found. The view then settles on
// the folder's row if that is shown, and the caller may try again later.
bool QueueFolderOutline::restorePlace(const Place &viewport)
{
    QModelIndex anchor;
    bool exact = !viewport.file;
    if (viewport.file) {
        // The same file row, when its folder's files are loaded again.
        const QModelIndex folder = m_model->indexOfFolder(viewport.folder.value_or(QString()));
        // An invalid index stands for the top level, so without the isValid test a missing folder
        // would have the top rows searched instead.
        for (int row = 0, rows = m_model->rowCount(folder); folder.isValid() && row < rows; ++row) {
            const QModelIndex index = m_model->index(row, 0, folder);
            if (const QueueRow *file = m_model->file(index); file && QDir(file->folderPath).filePath(file->name) == *viewport.file) {
                anchor = index;
                exact = true;
                break;
            }
        }
    }
    if (!anchor.isValid() && viewport.folder)
        anchor = viewport.folder->isEmpty() ? m_model->index(0, 0) : m_model->indexOfFolder(*viewport.folder);
    horizontalScrollBar()->setValue(viewport.x);
    // A row below a closed folder has an empty visualRect, so it gives no position to scroll to
    // and the raw value is used.
    if (!anchor.isValid() || visualRect(anchor).isEmpty()) {
        verticalScrollBar()->setValue(viewport.y);
        return exact;
    }
    QScrollBar *bar = verticalScrollBar();
    // With the anchor now at 95 and an offset of 5 the bar moves by 100, which puts the row's top
    // back at -5.
    bar->setValue(bar->value() + visualRect(anchor).top() + viewport.offset);
    return exact;
}

// With no filter the target is row 0, the one for all downloads. A filter whose folder is not in
// the tree clears the selection rather than leaving another row marked.
void QueueFolderOutline::showFilter(bool reveal)
{
    const auto &filter = m_store.folderFilter();
    QModelIndex target = m_model->index(0, 0);
    if (filter) {
        target = m_model->indexOfFolder(*filter);
        if (!target.isValid()) {
            clearSelection();
            return;
        }
        // Collected from the target upwards but prepended, so the outermost folder is expanded
        // first.
        QList<QModelIndex> ancestors;
        for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
            ancestors.prepend(up);
        for (const QModelIndex &up : std::as_const(ancestors))
            expand(up);
    }
    if (selectionModel()->selectedRows() != QModelIndexList{target})
        selectionModel()->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (reveal)
        scrollTo(target);
}

// Selects the filter's row when no choice is remembered. Otherwise the remembered ids and paths
// are looked up in the current tree; those without a row now are left unselected but stay
// remembered.
void QueueFolderOutline::restoreSelection()
{
    if (m_folders.isEmpty() && m_files.isEmpty()) {
        showFilter(false);
        return;
    }
    QItemSelection selection;
    for (const QString &id : std::as_const(m_folders)) {
        if (const QModelIndex index = m_model->indexOfFolder(id); index.isValid())
            selection.select(index, index);
    }
    // Files are found among the loaded rows of the open folders.
    QList<QModelIndex> pending{QModelIndex()};
    while (!m_files.isEmpty() && !pending.isEmpty()) {
        const QModelIndex parent = pending.takeLast();
        for (int row = 0, rows = m_model->rowCount(parent); row < rows; ++row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            if (const QueueRow *file = m_model->file(index)) {
                if (m_files.contains(QDir(file->folderPath).filePath(file->name)))
                    selection.select(index, index);
            } else if (isExpanded(index)) {
                pending.append(index);
            }
        }
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Returns at once when neither the tree version nor the filter differs from what is shown. A
// changed filter replaces the remembered rows; with an unchanged filter they are kept and selected
// again.
void QueueFolderOutline::syncWithStore()
{
    const bool treeChanged = m_store.folderTreeVersion() != m_treeVersion;
    const bool filterChanged = !m_shownFilter || *m_shownFilter != m_store.folderFilter();
    if (!treeChanged && !filterChanged)
        return;
    // Set before the model or selection is touched and put back when the method returns, so
    // takeSelection and the collapse handler stay out of the rebuild.
    const QScopedValueRollback quiet(m_updating, true);
    std::optional<Place> viewport;
    if (treeChanged) {
        // The place here and the open folders below must be read before setTree, because the model
        // reset makes the view forget both.
        viewport = place();
        m_treeVersion = m_store.folderTreeVersion();
        QList<QueueFolder> flat;
        QList<QueueFolder> pending = m_store.folderRoots();
        while (!pending.isEmpty()) {
            // Children go to the end of the list, so flat is built level by level: roots A and B
            // with a child A1 give A, B, A1.
            QueueFolder folder = pending.takeFirst();
            pending.append(m_store.folderChildren(folder.id));
            flat.append(std::move(folder));
        }
        QStringList expanded;
        for (const auto &node : m_model->tree().nodes) {
            if (isExpanded(m_model->indexOfFolder(node.id)))
                expanded.append(node.id);
        }
        m_model->setTree(QueueFolderTree(flat, m_order));
        // Parents first: a folder opens again only below an open parent.
        for (const QString &id : std::as_const(expanded)) {
            const QModelIndex index = m_model->indexOfFolder(id);
            bool open = index.isValid();
            for (QModelIndex up = index.parent(); open && up.isValid(); up = up.parent())
                open = expanded.contains(m_model->folder(up));
            if (open)
                expand(index);
        }
        const Qt::SortOrder direction = QueueFolderTree::ascending(m_order) ? Qt::AscendingOrder : Qt::DescendingOrder;
        // The position in this list is the model's column number: "size" gives section 1.
        header()->setSortIndicator(int(QStringList{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("count")}
                                                      .indexOf(QueueFolderTree::column(m_order))),
                                              direction);
    }
    // True when the folder last filtered by has left the tree and the store now has no filter. The
    // first row is then selected without scrolling to it, and the old place is put back.
    const bool vanished = m_shownFilter && m_shownFilter->has_value() && !m_model->tree().rowOf.contains(**m_shownFilter)
                          && !m_store.folderFilter();
    if (filterChanged) {
        m_shownFilter = m_store.folderFilter();
        m_files.clear();
        m_folders.clear();
        if (m_store.folderFilter())
            m_folders.insert(*m_store.folderFilter());
        showFilter(!vanished);
        if (vanished && viewport)
            restorePlace(*viewport);
    } else {
        const auto &tree = m_model->tree();
        // Rows that no longer exist are forgotten first, so they cannot keep restoreSelection from
        // falling back to the filter's row.
        m_folders.removeIf([&](const QString &id) { return !tree.rowOf.contains(id); });
        m_files.removeIf([&](const QString &path) { return !m_store.queue().targetHolder(path); });
        restoreSelection();
        // A file row at the top is found again once its folder's files are back.
        m_pendingViewport.reset();
        if (viewport && !restorePlace(*viewport) && viewport->file)
            m_pendingViewport = viewport;
    }
}

// m_order is set before the defaults are written, so a call back with the same order would return
// at once. The version of -1 makes syncWithStore build the tree again although the store's own
// tree has not changed.
void QueueFolderOutline::setOrder(QueueFolderTree::Order order)
{
    if (order == m_order)
        return;
    m_order = order;
    if (QueueWindowCommands::storedOrder(m_defaults) != order)
        m_defaults.set(QueueFolderTree::orderKey, QueueFolderTree::rawValue(order));
    m_treeVersion = -1;
    syncWithStore();
}

QMenu *QueueFolderOutline::orderMenu(QWidget *parent)
{
    auto *menu = new QMenu(L10n::tr(ru("Сортировать папки")), parent);
    menu->setObjectName(QStringLiteral("downloads.folderOrder"));
    // The check mark shows the order at the moment the menu is built; it does not follow a later
    // setOrder.
    for (QueueFolderTree::Order order : {QueueFolderTree::Order::name, QueueFolderTree::Order::size, QueueFolderTree::Order::count,
                                         QueueFolderTree::Order::nameDescending, QueueFolderTree::Order::sizeAscending,
                                         QueueFolderTree::Order::countAscending}) {
        QAction *action = menu->addAction(QueueFolderTree::title(order), this, [this, order] { setOrder(order); });
        action->setCheckable(true);
        action->setChecked(order == m_order);
    }
    return menu;
}

