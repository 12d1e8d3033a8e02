#include "BrindleApp/ui/queue/DownloadQueueView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/queue/DownloadQueueInspector.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "BrindleApp/ui/queue/QueueRemoval.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"
#include "BrindleApp/ui/queue/model/QueuePageCache.h"
#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QAction>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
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
// A user's resize stops at the columns' minimum widths: `name`'s own, `other` for the rest.
void keepMinimumWidths(QHeaderView *header, int other, int name)
{
    header->setMinimumSectionSize(other);
    QObject::connect(header, &QHeaderView::sectionResized, header, [header, name](int logical, int, int size) {
        if (size < name && TableColumns::id(header, logical) == QLatin1String("name") && !header->isSectionHidden(logical))
            header->resizeSection(logical, name);
    });
}
}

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

// A click on a row still waiting for its page leaves the selection alone: its job is not known
// yet. The keyboard may still extend over such rows; the store resolves them.
class QueueTableView : public QTableView {
public:
    using QTableView::QTableView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override
    {
        const auto *queue = static_cast<const QueueTableModel *>(model());
        const bool mouse = event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove);
        if (mouse && index.isValid() && index.row() >= queue->folderCount() && !queue->file(index.row()))
            return QItemSelectionModel::NoUpdate;
        return QTableView::selectionCommand(index, event);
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
    QList<std::pair<qint64, qint64>> out;
    for (const qint64 p : positions) {
        if (!out.isEmpty() && out.last().second + 1 == p + shift)
            out.last().second = p + shift;
        else
            out.append({p + shift, p + shift});
    }
    return out;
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
      m_cache(new QueuePageCache(
          [store = QPointer<DownloadQueueStore>(&store)](qint64 offset, QuerySnapshot snapshot) {
              return storeRows(store, offset, snapshot);
          },
          this)),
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
    // From now on the store keeps the list's selection as jobs across every new snapshot.
    store.useContinuousList();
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
    m_outline->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_outline->header()->setStretchLastSection(false);
    m_outline->header()->resizeSection(0, 200);
    m_outline->header()->resizeSection(1, 64);
    m_outline->header()->resizeSection(2, 64);
    m_outline->header()->setSortIndicatorShown(true);
    m_outline->header()->setSectionsClickable(true);
    m_outline->header()->setSectionsMovable(true);
    m_outline->setAccessibleName(L10n::tr(ru("Папки очереди")));
    m_outlineLayout = new NativeTableColumnLayout(m_outline->header(), outlineColumnsKey, QStringLiteral("name"), defaults, true, this);
    m_outlineLayout->setBounds(QStringLiteral("name"), 100, 10000);
    m_outlineLayout->setBounds(QStringLiteral("size"), 40, 10000);
    m_outlineLayout->setBounds(QStringLiteral("count"), 40, 10000);
    m_outlineLayout->restore();
    keepMinimumWidths(m_outline->header(), 40, 100);
    // Without a saved layout the name column takes the pane's free width once it is on screen.
    m_outlineNeedsSizing = m_outlineLayout->savedIDs().isEmpty();
    new NativeTableLocalization(m_outline, LanguageSelection::shared(), [] {
        return QHash<QString, QString>{{QStringLiteral("name"), L10n::tr(ru("Элемент"))},
                                       {QStringLiteral("size"), L10n::tr(ru("Размер"))},
                                       {QStringLiteral("count"), L10n::tr(ru("Файлов"))}};
    }, [this] { m_outline->setAccessibleName(L10n::tr(ru("Папки очереди"))); }, this);
    m_outline->installEventFilter(this);
    m_outline->viewport()->installEventFilter(this);
    m_outline->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_outline, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (!m_outlineUpdating)
            m_outlineModel->dropFiles(index);
    });
    // A file row at the top before a reload is shown again once its folder's files are back.
    connect(m_outlineModel, &QueueFolderOutlineModel::loadFinished, this, [this](const QString &folder) {
        if (m_pendingViewport && m_pendingViewport->folder == folder)
            restoreOutlineViewport(*std::exchange(m_pendingViewport, std::nullopt));
    });
    connect(m_outline, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_outlineModel->kind(index) == QueueFolderOutlineModel::Kind::more)
            m_outlineModel->loadFiles(m_outlineModel->folder(index), true);
    });
    connect(m_outline->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        const QString id = m_outlineModel->headerData(section, Qt::Horizontal, TableColumns::idRole).toString();
        // A first click sorts names from A and sizes and counts from the largest.
        const bool ascending = QueueFolderTree::column(m_order) == id ? !QueueFolderTree::ascending(m_order)
                                                                      : id == QLatin1String("name");
        if (const auto order = QueueFolderTree::column(id, ascending))
            setOrder(*order);
    });
    connect(m_outline, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex clicked = m_outline->indexAt(at);
        const auto clickedKind = clicked.isValid() ? std::optional(m_outlineModel->kind(clicked)) : std::nullopt;
        QMenu *menu = nullptr;
        // A row's actions only for a row clicked (not the "Показать ещё…" row): the clicked row
        // alone unless it is among the selected ones.
        if (clickedKind && *clickedKind != QueueFolderOutlineModel::Kind::more) {
            QModelIndexList rows = m_outline->selectionModel()->selectedRows();
            if (!m_outline->selectionModel()->isRowSelected(clicked.row(), clicked.parent()))
                rows = {clicked.siblingAtColumn(0)};
            QSet<QUuid> files;
            QStringList folders;
            for (const QModelIndex &index : std::as_const(rows)) {
                if (const QueueRow *row = m_outlineModel->file(index)) {
                    if (const auto id = jobOf(*row))
                        files.insert(*id);
                } else if (m_outlineModel->kind(index) == QueueFolderOutlineModel::Kind::folder) {
                    folders.append(m_outlineModel->folder(index));
                }
            }
            if (!folders.isEmpty() || !files.isEmpty())
                menu = folders.isEmpty() ? rowMenu(files, this) : folderMenu(folders, this);
        }
        if (!menu)
            menu = new QMenu(this);
        if (!menu->isEmpty())
            menu->addSeparator();
        menu->addMenu(folderOrderMenu(menu));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_outline->viewport()->mapToGlobal(at));
    });
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadQueueView::outlineSelectionChanged);

    m_table = new QueueTableView(split);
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
    // The layout this table kept under its former key, carried over once.
    const QString formerKey = QStringLiteral("ProductionQueueContinuousColumns");
    if (!defaults.contains(columnsKey) && defaults.contains(formerKey)) {
        defaults.setValue(columnsKey, defaults.value(formerKey));
        defaults.remove(formerKey);
    }
    auto *layout = new NativeTableColumnLayout(m_table->horizontalHeader(), columnsKey, QStringLiteral("name"), defaults, true, this);
    for (const QString &id : QueueTableModel::columnIDs())
        layout->setBounds(id, id == QLatin1String("name") ? 160 : 55, 10000);
    layout->restore();
    keepMinimumWidths(m_table->horizontalHeader(), 55, 160);
    defaults.set(columnsInitializedKey, true);
    new NativeTableLocalization(m_table, LanguageSelection::shared(), [] {
        QHash<QString, QString> titles;
        for (const QString &id : QueueTableModel::columnIDs())
            titles.insert(id, QueueTableModel::columnTitle(id));
        return titles;
    }, {}, this);
    m_table->installEventFilter(this);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A click beside every row asks about nothing: the selection goes first.
        if (!m_table->indexAt(at).isValid())
            m_table->clearSelection();
        QMenu *menu = m_selectedFolders.isEmpty() ? rowMenu(std::nullopt, this) : folderMenu(m_selectedFolders, this);
        if (!m_selectedFolders.isEmpty()) {
            // Folder rows open as a double click opens them: one folder and no file alone.
            QAction *first = menu->actions().value(0);
            auto *open = new QAction(L10n::tr(ru("Открыть папку")), menu);
            open->setObjectName(QStringLiteral("downloads.openFolder"));
            open->setEnabled(m_selectedFolders.size() == 1 && m_store.continuousJobs().isEmpty());
            connect(open, &QAction::triggered, this, [this, folder = m_selectedFolders.first()] { m_store.showFolder(folder); });
            menu->insertAction(first, open);
            menu->insertSeparator(first);
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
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
        showInspector();
        m_outline->viewport()->update();
        updateToolbar();
        updateFooter();
    });
    // The folder order is chosen in the menu bar too: follow the setting.
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QueueFolderTree::orderKey)
            setOrder(QueueWindowCommands::storedOrder(m_defaults));
    });
    refresh();
}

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
    m_scheduler = scheduler;
    updateFooter();
}

std::optional<QUuid> DownloadQueueView::jobOf(const QueueRow &row) const
{
    return m_store.queue().targetHolder(row.folderPath.endsWith(QLatin1Char('/')) ? row.folderPath + row.name
                                                                                   : row.folderPath + QLatin1Char('/') + row.name);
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
    m_store.setSearch(text);
}

void DownloadQueueView::refresh()
{
    syncList();
    updateFolders();
    m_outlineModel->setEntryCount(m_store.queue().count());
    const auto root = m_store.downloadRoot();
    if (m_shown && root != m_measuredRoot) {
        // A new downloads folder: its old figure goes at once.
        m_available.reset();
        measureFreeSpace();
    }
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
    const bool preparing = !restoring && (m_store.preparingList() || !m_cache->snapshot());
    m_loading->setObjectName(restoring ? QStringLiteral("downloads.restoring") : QStringLiteral("downloads.preparingList"));
    m_loading->setText(L10n::tr(ru("Загрузка очереди…")));
    m_loading->setVisible(restoring || preparing);
    if (m_loading->isVisible()) {
        m_loading->resize(m_loading->parentWidget()->size());
        m_loading->raise();
    }
    const bool empty = !restoring && !preparing && m_model->rowCount() == 0;
    if (!m_store.search().trimmed().isEmpty())
        m_empty->setText(L10n::tr(ru("Нет результатов для «{0}»", m_store.search())));
    else if (!m_store.folderFilter())
        m_empty->setText(L10n::tr(ru("Очередь пуста")) + QStringLiteral("\n") + L10n::tr(ru("Файлы добавляются из поиска и списков файлов.")));
    else
        m_empty->setText(L10n::tr(ru("В этой папке ничего нет")));
    m_empty->setVisible(empty);
    m_empty->resize(m_table->viewport()->size());
}

DownloadQueueView::OutlineViewport DownloadQueueView::outlineViewport() const
{
    OutlineViewport viewport;
    viewport.x = m_outline->horizontalScrollBar()->value();
    viewport.y = m_outline->verticalScrollBar()->value();
    const QModelIndex top = m_outline->indexAt(QPoint(1, 1));
    if (!top.isValid())
        return viewport;
    viewport.offset = -m_outline->visualRect(top).top();
    switch (m_outlineModel->kind(top)) {
    case QueueFolderOutlineModel::Kind::all:
        viewport.folder = QString();
        break;
    case QueueFolderOutlineModel::Kind::folder:
        viewport.folder = m_outlineModel->folder(top);
        break;
    case QueueFolderOutlineModel::Kind::file: {
        const QueueRow *row = m_outlineModel->file(top);
        viewport.file = QDir(row->folderPath).filePath(row->name);
        viewport.folder = m_outlineModel->folder(top);
        break;
    }
    case QueueFolderOutlineModel::Kind::more:
        viewport.folder = m_outlineModel->folder(top);
        break;
    }
    return viewport;
}

bool DownloadQueueView::restoreOutlineViewport(const OutlineViewport &viewport)
{
    QModelIndex anchor;
    bool exact = !viewport.file;
    if (viewport.file) {
        // The same file row, when its folder's files are loaded again.
        const QModelIndex folder = m_outlineModel->indexOfFolder(viewport.folder.value_or(QString()));
        for (int row = 0, rows = m_outlineModel->rowCount(folder); folder.isValid() && row < rows; ++row) {
            const QModelIndex index = m_outlineModel->index(row, 0, folder);
            if (const QueueRow *file = m_outlineModel->file(index); file && QDir(file->folderPath).filePath(file->name) == *viewport.file) {
                anchor = index;
                exact = true;
                break;
            }
        }
    }
    if (!anchor.isValid() && viewport.folder)
        anchor = viewport.folder->isEmpty() ? m_outlineModel->index(0, 0) : m_outlineModel->indexOfFolder(*viewport.folder);
    m_outline->horizontalScrollBar()->setValue(viewport.x);
    if (!anchor.isValid() || m_outline->visualRect(anchor).isEmpty()) {
        m_outline->verticalScrollBar()->setValue(viewport.y);
        return exact;
    }
    QScrollBar *bar = m_outline->verticalScrollBar();
    bar->setValue(bar->value() + m_outline->visualRect(anchor).top() + viewport.offset);
    return exact;
}

void DownloadQueueView::showFilterInOutline(bool reveal)
{
    const auto &filter = m_store.folderFilter();
    QModelIndex target = m_outlineModel->index(0, 0);
    if (filter) {
        target = m_outlineModel->indexOfFolder(*filter);
        if (!target.isValid()) {
            m_outline->clearSelection();
            return;
        }
        QList<QModelIndex> ancestors;
        for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
            ancestors.prepend(up);
        for (const QModelIndex &up : std::as_const(ancestors))
            m_outline->expand(up);
    }
    if (m_outline->selectionModel()->selectedRows() != QModelIndexList{target})
        m_outline->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (reveal)
        m_outline->scrollTo(target);
}

void DownloadQueueView::restoreOutlineSelection()
{
    if (m_outlineFolders.isEmpty() && m_outlineFiles.isEmpty()) {
        showFilterInOutline(false);
        return;
    }
    QItemSelection selection;
    for (const QString &id : std::as_const(m_outlineFolders)) {
        if (const QModelIndex index = m_outlineModel->indexOfFolder(id); index.isValid())
            selection.select(index, index);
    }
    // Files are found among the loaded rows of the open folders.
    QList<QModelIndex> pending{QModelIndex()};
    while (!m_outlineFiles.isEmpty() && !pending.isEmpty()) {
        const QModelIndex parent = pending.takeLast();
        for (int row = 0, rows = m_outlineModel->rowCount(parent); row < rows; ++row) {
            const QModelIndex index = m_outlineModel->index(row, 0, parent);
            if (const QueueRow *file = m_outlineModel->file(index)) {
                if (m_outlineFiles.contains(QDir(file->folderPath).filePath(file->name)))
                    selection.select(index, index);
            } else if (m_outline->isExpanded(index)) {
                pending.append(index);
            }
        }
    }
    m_outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DownloadQueueView::updateFolders()
{
    const bool treeChanged = m_store.folderTreeVersion() != m_treeVersion;
    const bool filterChanged = !m_shownFilter || *m_shownFilter != m_store.folderFilter();
    if (!treeChanged && !filterChanged)
        return;
    const QScopedValueRollback quiet(m_outlineUpdating, true);
    std::optional<OutlineViewport> viewport;
    if (treeChanged) {
        viewport = outlineViewport();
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
        // Parents first: a folder opens again only below an open parent.
        for (const QString &id : std::as_const(expanded)) {
            const QModelIndex index = m_outlineModel->indexOfFolder(id);
            bool open = index.isValid();
            for (QModelIndex up = index.parent(); open && up.isValid(); up = up.parent())
                open = expanded.contains(m_outlineModel->folder(up));
            if (open)
                m_outline->expand(index);
        }
        const Qt::SortOrder direction = QueueFolderTree::ascending(m_order) ? Qt::AscendingOrder : Qt::DescendingOrder;
        m_outline->header()->setSortIndicator(int(QStringList{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("count")}
                                                      .indexOf(QueueFolderTree::column(m_order))),
                                              direction);
    }
    const bool vanished = m_shownFilter && m_shownFilter->has_value() && !m_outlineModel->tree().rowOf.contains(**m_shownFilter)
                          && !m_store.folderFilter();
    if (filterChanged) {
        m_shownFilter = m_store.folderFilter();
        m_outlineFiles.clear();
        m_outlineFolders.clear();
        if (m_store.folderFilter())
            m_outlineFolders.insert(*m_store.folderFilter());
        showFilterInOutline(!vanished);
        if (vanished && viewport)
            restoreOutlineViewport(*viewport);
    } else {
        const auto &tree = m_outlineModel->tree();
        m_outlineFolders.removeIf([&](const QString &id) { return !tree.rowOf.contains(id); });
        m_outlineFiles.removeIf([&](const QString &path) { return !m_store.queue().targetHolder(path); });
        restoreOutlineSelection();
        // A file row at the top is found again once its folder's files are back.
        m_pendingViewport.reset();
        if (viewport && !restoreOutlineViewport(*viewport) && viewport->file)
            m_pendingViewport = viewport;
    }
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

QMenu *DownloadQueueView::folderOrderMenu(QWidget *parent)
{
    auto *menu = new QMenu(L10n::tr(ru("Сортировать папки")), parent);
    menu->setObjectName(QStringLiteral("downloads.folderOrder"));
    for (QueueFolderTree::Order order : {QueueFolderTree::Order::name, QueueFolderTree::Order::size, QueueFolderTree::Order::count,
                                         QueueFolderTree::Order::nameDescending, QueueFolderTree::Order::sizeAscending,
                                         QueueFolderTree::Order::countAscending}) {
        QAction *action = menu->addAction(QueueFolderTree::title(order), this, [this, order] { setOrder(order); });
        action->setCheckable(true);
        action->setChecked(order == m_order);
    }
    return menu;
}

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
    const QScopedValueRollback quiet(m_updating, true);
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
    const bool contentsChanged = snapshotID != m_snapshotID || idsOf(folders) != idsOf(m_model->folders());
    const QStringList shownIDs = idsOf(folders);
    m_selectedFolders.removeIf([&](const QString &id) { return !shownIDs.contains(id); });
    const bool sameKey = m_listKey == key;
    if (!sameKey)
        m_selectedFolders.clear();
    if (m_store.listGeneration() != m_generation || !sameFolders) {
        m_generation = m_store.listGeneration();
        m_snapshotID = snapshotID;
        const int x = m_table->horizontalScrollBar()->value();
        const int y = m_table->verticalScrollBar()->value();
        {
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
        m_listKey = key;
    }
    // The table keeps no file selection of its own: it shows the store's.
    if (!m_store.resolvingSelection()) {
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
        std::sort(current.begin(), current.end());
        QList<std::pair<qint64, qint64>> merged;
        for (const auto &run : std::as_const(current)) {
            if (!merged.isEmpty() && run.first <= merged.last().second + 1)
                merged.last().second = std::max(merged.last().second, run.second);
            else
                merged.append(run);
        }
        if (merged != wantedRuns) {
            QItemSelection selection;
            const int last = m_model->rowCount() - 1;
            for (const auto &[from, to] : wantedRuns) {
                if (from <= last)
                    selection.select(m_model->index(int(from), 0), m_model->index(int(std::min<qint64>(to, last)), m_model->columnCount() - 1));
            }
            m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        }
    }
    if (m_store.listRevealVersion() != m_revealVersion) {
        m_revealVersion = m_store.listRevealVersion();
        if (const auto index = m_store.listRevealIndex(); index && *index + m_model->folderCount() < m_model->rowCount())
            m_table->scrollTo(m_model->index(int(*index + m_model->folderCount()), 0));
    }
}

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
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<DownloadQueueRowModel> rows;
    rows.reserve(positions.size());
    for (const qint64 position : std::as_const(positions)) {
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
    refresh();
}

void DownloadQueueView::outlineSelectionChanged()
{
    if (m_outlineUpdating)
        return;
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    m_outlineFolders.clear();
    m_outlineFiles.clear();
    QSet<QUuid> files;
    for (const QModelIndex &index : rows) {
        if (m_outlineModel->kind(index) == QueueFolderOutlineModel::Kind::folder) {
            m_outlineFolders.insert(m_outlineModel->folder(index));
        } else if (const QueueRow *row = m_outlineModel->file(index)) {
            m_outlineFiles.insert(QDir(row->folderPath).filePath(row->name));
            if (const auto id = jobOf(*row))
                files.insert(*id);
        }
    }
    m_selectedFolders = QStringList(m_outlineFolders.cbegin(), m_outlineFolders.cend());
    if (rows.size() == 1) {
        const QModelIndex &only = rows.first();
        switch (m_outlineModel->kind(only)) {
        case QueueFolderOutlineModel::Kind::all:
            m_store.showFolder(std::nullopt);
            break;
        case QueueFolderOutlineModel::Kind::file:
            m_store.showFolder(m_outlineModel->file(only)->folderPath);
            break;
        case QueueFolderOutlineModel::Kind::folder:
        case QueueFolderOutlineModel::Kind::more:
            m_store.showFolder(m_outlineModel->folder(only));
            break;
        }
    }
    m_store.selectOutlineFiles(files);
    m_shownFilter = m_store.folderFilter();
    refresh();
}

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
    if (watched == m_outline && event->type() == QEvent::KeyPress && plain(static_cast<QKeyEvent *>(event))) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            askToRemove(outlineSelectionJobs());
            return true;
        }
    }
    if (watched == m_outline->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        && m_outlineNeedsSizing) {
        // Once, without a saved layout: the name column takes the free width.
        QTimer::singleShot(0, this, [this] {
            if (m_outlineNeedsSizing && NativeTableColumnLayout::fillInitialWidth(m_outline, m_outline->header()))
                m_outlineNeedsSizing = false;
        });
    }
    if (watched == m_table && event->type() == QEvent::KeyPress && plain(static_cast<QKeyEvent *>(event))) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            if (!m_store.resolvingSelection())
                askToRemove(actionIDs());
            return true;
        }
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
    // Lifts every hold a restart left and nothing else: a file the user paused stays paused.
    add(QStringLiteral("resumeAll"), "media-seek-forward", [this] { m_store.releaseRestartHolds(); });
    auto *spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    QAction *info = add(QStringLiteral("inspector"), "dialog-information", [this] {
        m_inspector->setVisible(!m_inspector->isVisible());
        showInspector();
    });
    info->setCheckable(true);
}

void DownloadQueueView::updateToolbar()
{
    const bool usable = !m_store.resolvingSelection() && (!selectedFiles().isEmpty() || !m_selectedFolders.isEmpty());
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
    for (const char *id : {"count", "selected", "free", "held", "storageNotice", "message"})
        m_footerItems.insert(QString::fromLatin1(id), footerLabel(m_footer, QByteArray(id) == "selected" || QByteArray(id) == "free"
                                                                                || QByteArray(id) == "held"));
    for (const char *id : {"count", "selected", "free", "held", "storageNotice", "message"})
        row->addWidget(m_footerItems[QString::fromLatin1(id)]);
    QPalette red = m_footerItems[QStringLiteral("message")]->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_footerItems[QStringLiteral("message")]->setPalette(red);
    row->addStretch(1);
    m_footerItems.insert(QStringLiteral("active"), footerLabel(m_footer, true));
    row->addWidget(m_footerItems[QStringLiteral("active")]);
    for (auto it = m_footerItems.cbegin(); it != m_footerItems.cend(); ++it)
        it.value()->setObjectName(QStringLiteral("downloads.footer.") + it.key());
    m_footerItems[QStringLiteral("storageNotice")]->setObjectName(QStringLiteral("downloads.storageNotice"));
    WorkspaceStatusBar::workspaceStatusBar(m_footer);
}

void DownloadQueueView::updateFooter()
{
    const auto &folder = m_store.folderFilter();
    const bool whole = !folder && m_store.search().isEmpty();
    QLabel *count = m_footerItems[QStringLiteral("count")];
    count->setText(QueueWindowTexts::footerCount(folder.has_value(), whole ? m_store.queue().count() : m_store.totalCount()));
    count->setToolTip(folder.value_or(QString()));

    qint64 selected = 0;
    qint64 bytes = 0;
    for (const QUuid &id : selectedFiles()) {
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
    QLabel *storage = m_footerItems[QStringLiteral("storageNotice")];
    const std::optional<QString> notice = m_scheduler ? m_scheduler->storageNotice() : std::nullopt;
    storage->setVisible(notice.has_value());
    if (notice) {
        storage->setText(QStringLiteral("⚠ ") + QFontMetrics(storage->font()).elidedText(*notice, Qt::ElideRight, 420));
        storage->setToolTip(m_scheduler->storageNoticeHelp().value_or(*notice));
    }

    // The preview's own trouble shows when the queue has nothing to say.
    const std::optional<QString> said = m_store.message() ? m_store.message() : (m_preview ? m_preview->message() : std::nullopt);
    message->setVisible(said.has_value());
    message->setText(said.value_or(QString()));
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
