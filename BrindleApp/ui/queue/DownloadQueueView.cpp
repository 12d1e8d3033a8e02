#include "BrindleApp/ui/queue/DownloadQueueView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/queue/DownloadQueueInspector.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "BrindleApp/ui/queue/QueueRemoval.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"
#include "BrindleApp/ui/queue/model/QueuePageCache.h"
#include "BrindleApp/ui/queue/model/QueueStoreList.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QAction>
#include <QCoro/QCoroFuture>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// The progress column: a bar of the bytes done with the figure over it.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QVariant value = index.data(QueueTableModel::progressRole);
        if (!value.isValid())
            return;
        const auto [done, total] = value.value<QPair<qint64, qint64>>();
        const QRectF track = QRectF(option.rect).adjusted(4, option.rect.height() / 2.0 - 3, -60, -(option.rect.height() / 2.0 - 3));
        if (track.width() <= 4)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor back = option.palette.color(QPalette::PlaceholderText);
        back.setAlphaF(0.25f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(back);
        painter->drawRoundedRect(track, 3, 3);
        if (total > 0 && done > 0) {
            QRectF filled = track;
            filled.setWidth(track.width() * std::min(1.0, double(done) / double(total)));
            painter->setBrush(option.palette.color(QPalette::Highlight));
            painter->drawRoundedRect(filled, 3, 3);
        }
        if (total > 0) {
            painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
            const QString percent = QLocale().toString(std::floor(std::min(1.0, double(done) / double(total)) * 100), 'f', 0) + QStringLiteral(" %");
            painter->drawText(QRectF(track.right() + 6, option.rect.top(), 54, option.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, percent);
        }
        painter->restore();
    }
};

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

QLabel *footerLabel(QWidget *bar, bool dimmed)
{
    auto *label = new QLabel(bar);
    if (dimmed)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
}

DownloadQueueView::DownloadQueueView(DownloadQueueStore &store, UserDefaults &defaults, bool embedded, QWidget *parent)
    : QWidget(parent), m_store(store), m_defaults(defaults), m_embedded(embedded),
      m_list(new QueueStoreList(store, this)), m_cache(new QueuePageCache(m_list->loader(), this)),
      m_model(new QueueTableModel(*m_cache, this)),
      m_outlineModel(new QueueFolderOutlineModel(
          [this](QString folder, qint64 offset) -> QCoro::Task<QList<QueueRow>> {
              const QueueFolderTree::Order order = m_order;
              const bool bySize = order == QueueFolderTree::Order::size || order == QueueFolderTree::Order::sizeAscending;
              const bool ascending = bySize ? order == QueueFolderTree::Order::sizeAscending
                                            : (order == QueueFolderTree::Order::count || order == QueueFolderTree::Order::countAscending
                                                   ? true
                                                   : QueueFolderTree::ascending(order));
              return m_store.outlineFiles(std::move(folder), bySize ? QueueSort::size : QueueSort::name, ascending, offset);
          },
          this)),
      m_measure(new QTimer(this)), m_watch(new QTimer(this))
{
    setObjectName(QStringLiteral("downloads"));
    m_order = QueueWindowCommands::storedOrder(defaults);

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
    buildToolbar();
    column->addWidget(m_toolbar);

    auto *split = new QSplitter(Qt::Horizontal, this);
    m_outline = new QTreeView(split);
    m_outline->setObjectName(QStringLiteral("queue.folders"));
    m_outline->setModel(m_outlineModel);
    m_outline->setUniformRowHeights(true);
    m_outline->setIndentation(14);
    m_outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_outline->header()->setStretchLastSection(false);
    m_outline->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_outline->header()->resizeSection(1, 72);
    m_outline->header()->resizeSection(2, 56);
    m_outline->header()->setSortIndicatorShown(true);
    m_outline->header()->setSectionsClickable(true);
    m_outline->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_outline, &QTreeView::collapsed, m_outlineModel, &QueueFolderOutlineModel::dropFiles);
    connect(m_outline, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_outlineModel->kind(index) == QueueFolderOutlineModel::Kind::more)
            m_outlineModel->loadFiles(m_outlineModel->folder(index), true);
    });
    connect(m_outline->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        const QString id = m_outlineModel->headerData(section, Qt::Horizontal, TableColumns::idRole).toString();
        const bool ascending = QueueFolderTree::column(m_order) == id ? !QueueFolderTree::ascending(m_order) : true;
        if (const auto order = QueueFolderTree::column(id, ascending))
            setOrder(*order);
    });
    connect(m_outline, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QSet<QUuid> files;
        QStringList folders;
        for (const QModelIndex &index : m_outline->selectionModel()->selectedRows()) {
            if (const QueueRow *row = m_outlineModel->file(index)) {
                if (const auto id = QueueStoreList::jobOf(m_store, row->folderPath, row->name))
                    files.insert(*id);
            } else if (m_outlineModel->kind(index) == QueueFolderOutlineModel::Kind::folder) {
                folders.append(m_outlineModel->folder(index));
            }
        }
        QMenu *menu = folders.isEmpty() ? rowMenu(files, this) : folderMenu(folders, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_outline->viewport()->mapToGlobal(at));
    });
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadQueueView::outlineSelectionChanged);

    m_table = new QTableView(split);
    m_table->setObjectName(QStringLiteral("downloads.table"));
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setSortingEnabled(false);
    m_table->horizontalHeader()->setSectionsMovable(true);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_table->setItemDelegateForColumn(int(QueueTableModel::columnIDs().indexOf(QStringLiteral("progress"))),
                                      new ProgressDelegate(m_table));
    const QList<int> widths{280, 100, 220, 190, 90, 85, 85, 140, 220, 65, 220, 220};
    for (int i = 0; i < widths.size(); ++i) {
        m_table->horizontalHeader()->resizeSection(i, widths[i]);
        m_table->horizontalHeader()->setSectionHidden(i, QueueTableModel::hiddenAtFirst(QueueTableModel::columnIDs()[i]));
    }
    auto *layout = new NativeTableColumnLayout(m_table->horizontalHeader(), columnsKey, QStringLiteral("name"), defaults, true, this);
    layout->setBounds(QStringLiteral("name"), 160, 10000);
    layout->restore();
    new NativeTableLocalization(m_table, LanguageSelection::shared(), [] {
        QHash<QString, QString> titles;
        for (const QString &id : QueueTableModel::columnIDs())
            titles.insert(id, QueueTableModel::columnTitle(id));
        return titles;
    }, {}, this);
    m_table->installEventFilter(this);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = m_selectedFolders.isEmpty() ? rowMenu(std::nullopt, this) : folderMenu(m_selectedFolders, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.row() < m_model->folderCount()) {
            const QString id = m_model->folders()[index.row()].id;
            QueueQuery query = m_list->query();
            query.folderID = id;
            m_list->setQuery(query);
            m_outline->setCurrentIndex(m_outlineModel->indexOfFolder(id));
            return;
        }
        // One file: look for more sources of it; anything else does nothing.
        if (m_selectedJobs.size() == 1 && m_searchSources && !m_resolving)
            m_searchSources(*m_selectedJobs.cbegin());
    });
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &DownloadQueueView::sortChanged);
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
    split->setSizes({int(1000 * fraction), int(1000 * (1 - fraction)), 296});
    connect(split, &QSplitter::splitterMoved, this, [this, split] {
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
    m_table->viewport()->installEventFilter(this);
    split->installEventFilter(this);
    if (!embedded)
        setMinimumSize(760, 360);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    buildFooter();
    column->addWidget(m_footer);

    connect(m_list, &QueueStoreList::snapshotReady, this, &DownloadQueueView::snapshotReady);
    connect(&store, &DownloadQueueStore::willChange, this, [this] { QTimer::singleShot(0, this, &DownloadQueueView::refresh); });
    m_measure->setInterval(30'000);
    connect(m_measure, &QTimer::timeout, this, &DownloadQueueView::measureFreeSpace);
    // The folder tree and a few counters have no signal of their own: look while shown.
    m_watch->setInterval(500);
    connect(m_watch, &QTimer::timeout, this, &DownloadQueueView::refresh);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        if (auto *title = findChild<QLabel *>(QStringLiteral("downloads.title")))
            title->setText(L10n::tr(ru("Загрузки")));
        if (m_filter)
            m_filter->setPlaceholderText(L10n::tr(ru("Фильтр по имени")));
        m_model->reloadRows();
        m_inspector->show(m_selectedJobs);
        m_outline->viewport()->update();
        updateToolbar();
        updateFooter();
    });
    // The folder order is chosen in the menu bar too: follow the setting.
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QueueFolderTree::orderKey)
            setOrder(QueueWindowCommands::storedOrder(m_defaults));
    });
    m_list->refresh();
    refresh();
}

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
    static QHash<const DownloadQueueStore *, int> counts;
    return counts;
}

void watch(DownloadQueueStore &store, int change)
{
    int &count = watchers()[&store];
    count = std::max(0, count + change);
    store.setListWatchers(count);
    store.setFolderWatchers(count);
    if (count == 0)
        watchers().remove(&store);
}
}

DownloadQueueView::~DownloadQueueView()
{
    if (m_shown)
        watch(m_store, -1);
}

void DownloadQueueView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    watch(m_store, +1);
    m_store.project(true);
    m_watch->start();
    m_measuredRoot.reset();
    measureFreeSpace();
    m_measure->start();
    refresh();
}

void DownloadQueueView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!m_shown || isVisible())
        return;
    m_shown = false;
    watch(m_store, -1);
    m_watch->stop();
    m_measure->stop();
}

void DownloadQueueView::setFilterText(const QString &text)
{
    if (m_filter && m_filter->text() != text)
        m_filter->setText(text);
    QueueQuery query = m_list->query();
    query.search = text;
    m_list->setQuery(query);
}

void DownloadQueueView::refresh()
{
    updateFolders();
    const auto root = m_store.downloadRoot();
    if (m_shown && root != m_measuredRoot) {
        // A new downloads folder: its old figure goes at once.
        m_available.reset();
        measureFreeSpace();
    }
    m_inspector->show(m_selectedJobs);
    updatePlaceholders();
    updateToolbar();
    updateFooter();
}

void DownloadQueueView::updatePlaceholders()
{
    const bool restoring = m_store.restoring();
    const bool preparing = !restoring && !m_cache->snapshot();
    m_loading->setObjectName(restoring ? QStringLiteral("downloads.restoring") : QStringLiteral("downloads.preparingList"));
    m_loading->setText(L10n::tr(ru("Загрузка очереди…")));
    m_loading->setVisible(restoring || preparing);
    if (m_loading->isVisible()) {
        m_loading->resize(m_loading->parentWidget()->size());
        m_loading->raise();
    }
    const QueueQuery &query = m_list->query();
    const bool empty = !restoring && !preparing && m_model->rowCount() == 0;
    if (!query.search.trimmed().isEmpty())
        m_empty->setText(L10n::tr(ru("Нет результатов для «{0}»", query.search)));
    else if (!query.folderID)
        m_empty->setText(L10n::tr(ru("Очередь пуста")) + QStringLiteral("\n") + L10n::tr(ru("Файлы добавляются из поиска и списков файлов.")));
    else
        m_empty->setText(L10n::tr(ru("В этой папке ничего нет")));
    m_empty->setVisible(empty);
    m_empty->resize(m_table->viewport()->size());
}

void DownloadQueueView::updateFolders()
{
    if (m_store.folderTreeVersion() == m_treeVersion)
        return;
    m_treeVersion = m_store.folderTreeVersion();
    QList<QueueFolder> flat;
    QList<QueueFolder> pending = m_store.folderRoots();
    while (!pending.isEmpty()) {
        QueueFolder folder = pending.takeFirst();
        pending.append(m_store.folderChildren(folder.id));
        flat.append(std::move(folder));
    }
    QStringList expanded;
    for (const auto &node : m_outlineModel->tree().nodes) {
        if (m_outline->isExpanded(m_outlineModel->indexOfFolder(node.id)))
            expanded.append(node.id);
    }
    m_outlineModel->setTree(QueueFolderTree(flat, m_order));
    for (const QString &id : std::as_const(expanded))
        m_outline->expand(m_outlineModel->indexOfFolder(id));
    const Qt::SortOrder direction = QueueFolderTree::ascending(m_order) ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_outline->header()->setSortIndicator(int(QStringList{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("count")}
                                                  .indexOf(QueueFolderTree::column(m_order))),
                                          direction);
    m_list->refresh();
}

void DownloadQueueView::setOrder(QueueFolderTree::Order order)
{
    if (order == m_order)
        return;
    m_order = order;
    if (QueueWindowCommands::storedOrder(m_defaults) != order)
        m_defaults.set(QueueFolderTree::orderKey, QueueFolderTree::rawValue(order));
    m_treeVersion = -1;
    updateFolders();
}

QList<QueueFolder> DownloadQueueView::childFolders() const
{
    const QueueQuery &query = m_list->query();
    QList<QueueFolder> folders;
    if (query.folderID) {
        for (const QueueFolder &folder : m_store.folderChildren(*query.folderID)) {
            if (query.search.isEmpty() || folder.name.contains(query.search, Qt::CaseInsensitive))
                folders.append(folder);
        }
    } else if (query.search.isEmpty()) {
        for (const QueueFolder &top : m_store.folderRoots()) {
            // The file-system root is no folder of its own here: its children are the tops.
            if (top.name == QLatin1String("/"))
                folders.append(m_store.folderChildren(top.id));
            else
                folders.append(top);
        }
    }
    const bool bySize = query.sort == QueueSort::size;
    const bool descending = !query.ascending && (bySize || query.sort == QueueSort::name);
    std::stable_sort(folders.begin(), folders.end(), [&](const QueueFolder &a, const QueueFolder &b) {
        if (bySize && a.totalBytes != b.totalBytes)
            return descending ? a.totalBytes > b.totalBytes : a.totalBytes < b.totalBytes;
        const int names = QueueFolderTree::compareNames(a.name, b.name);
        return descending && !bySize ? names > 0 : names < 0;
    });
    return folders;
}

void DownloadQueueView::snapshotReady(const QuerySnapshot &snapshot, bool contentsChanged)
{
    m_updating = true;
    const QSet<QUuid> keep = m_selectedJobs;
    const int scroll = m_table->verticalScrollBar()->value();
    m_model->apply(childFolders(), snapshot, contentsChanged);
    if (contentsChanged) {
        m_table->clearSelection();
        m_table->scrollToTop();
    }
    else
        m_table->verticalScrollBar()->setValue(scroll);
    m_updating = false;
    if (contentsChanged) {
        m_selectedJobs.clear();
        m_selectedFolders.clear();
    } else {
        m_selectedJobs = keep;
    }
    refresh();
}

void DownloadQueueView::tableSelectionChanged()
{
    if (m_updating)
        return;
    m_selectedFolders.clear();
    QSet<QUuid> jobs;
    QList<qint64> unresolved;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        if (index.row() < m_model->folderCount()) {
            m_selectedFolders.append(m_model->folders()[index.row()].id);
        } else if (const DownloadQueueRowModel *row = m_model->file(index.row())) {
            if (row->jobID)
                jobs.insert(*row->jobID);
        } else {
            unresolved.append(index.row() - m_model->folderCount());
        }
    }
    m_selectedJobs = jobs;
    const quint64 request = ++m_selectionRequest;
    m_resolving = !unresolved.isEmpty() && m_cache->snapshot().has_value();
    if (m_resolving) {
        // Rows not loaded yet: their jobs come from the engine's listing by position.
        auto future = m_store.engine().targets(*m_cache->snapshot(), unresolved);
        auto *watcher = new QFutureWatcher<QList<QString>>(this);
        connect(watcher, &QFutureWatcher<QList<QString>>::finished, this, [this, watcher, request] {
            watcher->deleteLater();
            if (request != m_selectionRequest)
                return;
            for (const QString &target : watcher->result()) {
                if (const auto id = m_store.queue().targetHolder(target))
                    m_selectedJobs.insert(*id);
            }
            m_resolving = false;
            refresh();
        });
        watcher->setFuture(future);
    }
    refresh();
}

void DownloadQueueView::outlineSelectionChanged()
{
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    QSet<QUuid> files;
    std::optional<QString> folder;
    bool chosenFolder = false;
    for (const QModelIndex &index : rows) {
        switch (m_outlineModel->kind(index)) {
        case QueueFolderOutlineModel::Kind::all:
            chosenFolder = true;
            folder.reset();
            break;
        case QueueFolderOutlineModel::Kind::folder:
            chosenFolder = true;
            folder = m_outlineModel->folder(index);
            break;
        case QueueFolderOutlineModel::Kind::file: {
            const QueueRow *row = m_outlineModel->file(index);
            if (const auto id = QueueStoreList::jobOf(m_store, row->folderPath, row->name))
                files.insert(*id);
            break;
        }
        case QueueFolderOutlineModel::Kind::more:
            break;
        }
    }
    if (chosenFolder) {
        QueueQuery query = m_list->query();
        query.folderID = folder;
        m_list->setQuery(query);
    }
    if (!files.isEmpty()) {
        m_selectedJobs = files;
        m_selectedFolders.clear();
        m_resolving = false;
        refresh();
    }
}

void DownloadQueueView::sortChanged(int column, Qt::SortOrder order)
{
    const QString id = QueueTableModel::columnIDs().value(column);
    const bool sortable = id == QLatin1String("name") || id == QLatin1String("size") || id == QLatin1String("priority") ||
                          id == QLatin1String("progress");
    if (!sortable) {
        // Columns without an order put the header back to the list's order.
        QSignalBlocker block(m_table->horizontalHeader());
        m_table->horizontalHeader()->setSortIndicator(int(QueueTableModel::columnIDs().indexOf(columnOf(m_list->query().sort))),
                                                      m_list->query().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        return;
    }
    QueueQuery query = m_list->query();
    query.sort = sortOf(id);
    query.ascending = order == Qt::AscendingOrder;
    m_list->setQuery(query);
}

QSet<QUuid> DownloadQueueView::actionIDs() const
{
    QSet<QUuid> ids = m_selectedJobs;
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
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            if (!m_resolving)
                askToRemove(actionIDs());
            return true;
        }
        if (key->text() == QLatin1String("+") || key->text() == QLatin1String("=") || key->text() == QLatin1String("-")) {
            if (!m_resolving)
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
    QueueRemoval::confirm(ids.size(), window(), [store = QPointer<DownloadQueueStore>(&m_store), ids] {
        if (store)
            store->remove(ids);
    });
}

void DownloadQueueView::shiftPriority(DownloadQueueStore &store, const QSet<QUuid> &ids, bool up)
{
    QHash<int, QSet<QUuid>> groups;
    for (const QUuid &id : ids) {
        const auto entry = store.queue().entry(id);
        // A paused file is held with its priority kept for later: steps leave it alone.
        if (!entry || entry->held || entry->priority == QueuePriority::paused)
            continue;
        const int old = int(entry->priority);
        const int shifted = std::clamp(old + (up ? 1 : -1), int(QueuePriority::lowest), int(QueuePriority::highest));
        if (shifted != old)
            groups[shifted].insert(id);
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        store.setPriority(QueuePriority(it.key()), it.value());
}

void DownloadQueueView::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("downloads.toolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->setIconSize(QSize(16, 16));
    const auto add = [this](const QString &id, const char *icon, std::function<void()> run) {
        QAction *action = m_toolbar->addAction(QIcon::fromTheme(QString::fromLatin1(icon)), QString());
        action->setObjectName(QStringLiteral("downloads.") + id);
        connect(action, &QAction::triggered, this, std::move(run));
        m_actions.insert(id, action);
        return action;
    };
    add(QStringLiteral("pause"), "media-playback-pause", [this] { m_store.pause(actionIDs()); });
    add(QStringLiteral("resume"), "media-playback-start", [this] { m_store.resume(actionIDs()); });
    add(QStringLiteral("remove"), "edit-delete", [this] { askToRemove(actionIDs()); });
    QAction *priority = add(QStringLiteral("priority"), "view-sort", [] {});
    auto *menu = new QMenu(this);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (QueuePriority p : {QueuePriority::highest, QueuePriority::high, QueuePriority::normal, QueuePriority::low, QueuePriority::lowest})
            menu->addAction(title(p), this, [this, p] { m_store.setPriority(p, actionIDs()); });
    });
    priority->setMenu(menu);
    if (auto *button = qobject_cast<QToolButton *>(m_toolbar->widgetForAction(priority)))
        button->setPopupMode(QToolButton::InstantPopup);
    add(QStringLiteral("resumeAll"), "media-seek-forward", [this] {
        // Lifts every hold a restart left; the store writes the entries it changes and schedules.
        m_store.resume([this] {
            QSet<QUuid> held;
            for (const DownloadQueueEntry &entry : m_store.queue().entries()) {
                if (entry.restartHold)
                    held.insert(entry.id());
            }
            return held;
        }());
    });
    auto *spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    QAction *info = add(QStringLiteral("inspector"), "dialog-information", [this] { m_inspector->setVisible(!m_inspector->isVisible()); });
    info->setCheckable(true);
}

void DownloadQueueView::updateToolbar()
{
    const bool usable = !m_resolving && (!m_selectedJobs.isEmpty() || !m_selectedFolders.isEmpty());
    const auto set = [this](const QString &id, const QString &text, const QString &help) {
        m_actions[id]->setText(text);
        m_actions[id]->setToolTip(help);
    };
    set(QStringLiteral("pause"), L10n::tr(ru("Пауза")), L10n::tr(ru("Приостановить выбранные загрузки")));
    set(QStringLiteral("resume"), L10n::tr(ru("Продолжить")), L10n::tr(ru("Продолжить выбранные загрузки")));
    set(QStringLiteral("remove"), L10n::tr(ru("Удалить из очереди")),
        L10n::tr(ru("Убирает записи и незавершённые частичные файлы. Скачанные файлы не удаляются.")));
    set(QStringLiteral("priority"), L10n::tr(ru("Приоритет")), L10n::tr(ru("Изменить приоритет выбранных загрузок")));
    set(QStringLiteral("resumeAll"), L10n::tr(ru("Продолжить всё")), L10n::tr(ru("Снять удержание после перезапуска со всех записей")));
    set(QStringLiteral("inspector"), L10n::tr(ru("Сведения")), L10n::tr(ru("Показать или скрыть источники выбранной загрузки")));
    for (const char *id : {"pause", "resume", "remove", "priority"})
        m_actions[QString::fromLatin1(id)]->setEnabled(usable);
    m_actions[QStringLiteral("resumeAll")]->setVisible(m_store.queue().restartHeldCount() >= 1);
    m_actions[QStringLiteral("inspector")]->setChecked(m_inspector->isVisible());
}

void DownloadQueueView::buildFooter()
{
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("downloads.footer"));
    auto *row = new QHBoxLayout(m_footer);
    row->setSpacing(12);
    for (const char *id : {"count", "selected", "free", "held", "message"})
        m_footerItems.insert(QString::fromLatin1(id), footerLabel(m_footer, QByteArray(id) != "count" && QByteArray(id) != "message"));
    for (const char *id : {"count", "selected", "free", "held", "message"})
        row->addWidget(m_footerItems[QString::fromLatin1(id)]);
    QPalette red = m_footerItems[QStringLiteral("message")]->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_footerItems[QStringLiteral("message")]->setPalette(red);
    row->addStretch(1);
    m_footerItems.insert(QStringLiteral("active"), footerLabel(m_footer, true));
    row->addWidget(m_footerItems[QStringLiteral("active")]);
    for (auto it = m_footerItems.cbegin(); it != m_footerItems.cend(); ++it)
        it.value()->setObjectName(QStringLiteral("downloads.footer.") + it.key());
    WorkspaceStatusBar::workspaceStatusBar(m_footer);
}

void DownloadQueueView::updateFooter()
{
    const QueueQuery &query = m_list->query();
    const bool whole = !query.folderID && query.search.isEmpty();
    QLabel *count = m_footerItems[QStringLiteral("count")];
    count->setText(QueueWindowTexts::footerCount(query.folderID.has_value(), whole ? m_store.queue().count() : m_cache->count()));
    count->setToolTip(query.folderID.value_or(QString()));

    qint64 selected = 0;
    qint64 bytes = 0;
    for (const QUuid &id : m_selectedJobs) {
        if (const auto entry = m_store.queue().entry(id)) {
            ++selected;
            bytes += entry->job.selection.size;
        }
    }
    QLabel *selection = m_footerItems[QStringLiteral("selected")];
    selection->setVisible(selected > 0);
    selection->setText(QueueWindowTexts::footerSelected(selected, bytes));

    QLabel *free = m_footerItems[QStringLiteral("free")];
    const auto root = m_store.downloadRoot();
    free->setVisible(root && m_available);
    if (root && m_available) {
        free->setText(QueueWindowTexts::footerFree(*m_available));
        free->setToolTip(QueueWindowTexts::footerFreeHelp(*root));
    }
    QLabel *held = m_footerItems[QStringLiteral("held")];
    held->setVisible(m_store.queue().restartHeldCount() >= 1);
    held->setText(QueueWindowTexts::footerHeld(m_store.queue().restartHeldCount()));

    QLabel *message = m_footerItems[QStringLiteral("message")];
    message->setVisible(m_store.message().has_value());
    message->setText(m_store.message().value_or(QString()));
    message->setToolTip(message->text());

    QLabel *active = m_footerItems[QStringLiteral("active")];
    const qsizetype running = m_store.running().size();
    active->setVisible(running > 0);
    active->setText(QStringLiteral("⬇ ") + QueueWindowTexts::footerActive(running));
}

void DownloadQueueView::measureFreeSpace()
{
    const auto root = m_store.downloadRoot();
    m_measuredRoot = root;
    if (!root) {
        m_available.reset();
        updateFooter();
        return;
    }
    // Reading a volume can block (a network mount): never on the main thread.
    auto *watcher = new QFutureWatcher<std::optional<qint64>>(this);
    connect(watcher, &QFutureWatcher<std::optional<qint64>>::finished, this, [this, watcher, root] {
        watcher->deleteLater();
        if (m_store.downloadRoot() != root)
            return;
        m_available = watcher->result();
        updateFooter();
    });
    watcher->setFuture(QtConcurrent::run([folder = *root] { return QueueWindowTexts::freeSpace(folder); }));
}
