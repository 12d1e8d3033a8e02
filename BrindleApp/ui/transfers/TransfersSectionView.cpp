#include "BrindleApp/ui/transfers/TransfersSectionView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/RussianPlural.h"
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/ui/app/HeadElidedDelegate.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/RememberTableScroll.h"
#include "BrindleApp/ui/app/SameWhenInactive.h"
#include "BrindleApp/ui/app/SteadyScrollBarsTable.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/app/TableHeaderInteraction.h"
#include "BrindleApp/ui/queue/QueueRemoval.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/transfers/TransferMenus.h"
#include "BrindleApp/ui/transfers/SectionParts.h"
#include "BrindleApp/ui/transfers/TransferProgressCell.h"
#include "BrindleApp/ui/transfers/TransfersNameDelegate.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString columnsKey = QStringLiteral("table.transfers.columns.v1");
const QString widthsKey = QStringLiteral("table.transfers.widths.v1");

} // namespace

TransfersSectionView::TransfersSectionView(DownloadQueueStore &downloads, UploadServer &server,
                                           DownloadQueueScheduler *scheduler, UserDefaults &defaults, bool embedded,
                                           QWidget *parent)
    : QWidget(parent), m_downloads(downloads), m_server(server), m_scheduler(scheduler), m_defaults(defaults),
      m_embedded(embedded), m_direction(TransferDirection::load(defaults))
{
    setObjectName(QStringLiteral("transfers.section"));
    m_presentation.setTimerName(embedded ? QStringLiteral("transfers.pane.rows") : QStringLiteral("transfers.section.rows"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (!embedded) {
        m_toolBar = new QToolBar(this);
        m_toolBar->setObjectName(QStringLiteral("transfers.toolbar"));
        m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_pause = m_toolBar->addAction(QIcon::fromTheme(QStringLiteral("media-playback-pause")), QString());
        m_stop = m_toolBar->addAction(QIcon::fromTheme(QStringLiteral("media-playback-stop")), QString());
        connect(m_pause, &QAction::triggered, this, [this] {
            const auto t = TransfersSection::targets(TransfersSection::selected(visibleRows(), m_selection));
            if (!t.jobs.isEmpty())
                m_downloads.pause(t.jobs);
        });
        connect(m_stop, &QAction::triggered, this, [this] {
            const auto t = TransfersSection::targets(TransfersSection::selected(visibleRows(), m_selection));
            if (!t.uploads.isEmpty())
                m_server.stop(t.uploads);
        });
        column->addWidget(m_toolBar);
    }

    QWidget *strip = SectionParts::tabStrip<TransferDirectionFilter>(this, QStringLiteral("transfers.direction"), m_tabs, &TransferDirection::tabs,
                                                [this](TransferDirectionFilter value) { setDirection(value); });
    column->addWidget(strip);

    m_table = new SteadyScrollBarsTable(this);
    m_table->setObjectName(QStringLiteral("transfers.table"));
    m_table->setAccessibleName(QStringLiteral("transfers.table"));
    m_model = new TransfersTableModel(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setItemDelegate(new CachedTextDelegate(m_table));
    m_table->setItemDelegateForColumn(1, new TransfersNameDelegate(m_table));
    m_table->setItemDelegateForColumn(4, new TransferProgressCell(m_table));
    m_table->setItemDelegateForColumn(0, new HeadElidedDelegate(m_table));
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    m_table->viewport()->installEventFilter(this);
    SameWhenInactive::apply(m_table);
    column->addWidget(m_table, 1);
    const auto memory = SectionParts::remember(m_table, header, TransfersTableModel::columns(), columnsKey, widthsKey, defaults, this);
    m_columns = memory.layout;
    m_widths = memory.widths;
    m_headerInteraction = new TableHeaderInteraction(this);
    m_headerInteraction->setHeader(header);
    m_stable = new HeaderStableTableContent(m_headerInteraction, [this] { render(); }, this);

    m_placeholder = new PlaceholderView(QStringLiteral("transfers.empty"), QStringLiteral("network-transmit-receive"),
                                        SearchViewParts::placeholderLook(), m_table->viewport());
    m_plainEmpty = new QLabel(m_table->viewport());
    m_plainEmpty->setObjectName(QStringLiteral("transfers.empty.plain"));
    m_plainEmpty->setAlignment(Qt::AlignCenter);
    m_plainEmpty->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_plainEmpty->setForegroundRole(QPalette::PlaceholderText);

    column->addWidget(SectionParts::divider(this));

    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("transfers.status"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setSpacing(12);
    m_downSpeed = new QLabel(footer);
    m_downCount = new QLabel(footer);
    m_noticeLabel = new QLabel(footer);
    m_upCount = new QLabel(footer);
    m_upSpeed = new QLabel(footer);
    for (QLabel *strong : {m_downSpeed, m_upSpeed}) {
        QFont f = TransfersTableModel::tabular(strong->font());
        f.setWeight(QFont::Medium);
        strong->setFont(f);
        strong->setForegroundRole(QPalette::WindowText);
    }
    for (QLabel *plain : {m_downCount, m_upCount, m_noticeLabel})
        plain->setFont(TransfersTableModel::tabular(plain->font()));
    footerRow->addWidget(m_downSpeed);
    footerRow->addWidget(m_downCount);
    footerRow->addStretch(1);
    footerRow->addSpacing(12);
    footerRow->addWidget(m_noticeLabel);
    footerRow->addWidget(m_upCount);
    footerRow->addWidget(m_upSpeed);
    WorkspaceStatusBar::workspaceStatusBar(footer);
    column->addWidget(footer);

    connect(header, &QHeaderView::sectionClicked, this, [this, header](int logical) {
        const bool same = header->isSortIndicatorShown() && header->sortIndicatorSection() == logical;
        const Qt::SortOrder order = same && header->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                                : Qt::AscendingOrder;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(logical, order);
        sortBy(logical, order);
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { takeSelectionFromTable(); });
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        QSet<QString> ids = m_selection;
        if (index.isValid()) {
            const QString clicked = index.data(TransfersTableModel::rowIdRole).toString();
            if (!ids.contains(clicked))
                ids = {clicked};
        }
        QMenu *m = menu(ids, this);
        m->setAttribute(Qt::WA_DeleteOnClose);
        if (m->isEmpty()) {
            delete m;
            return;
        }
        m->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!index.isValid())
            return;
        QSet<QString> ids = m_selection;
        ids.insert(index.data(TransfersTableModel::rowIdRole).toString());
        activate(ids);
    });

    connect(&m_presentation, &TransferListPresentation::rowsChanged, m_stable, &HeaderStableTableContent::contentChanged);
    connect(&m_downloads, &DownloadQueueStore::willChange, this, [this] { requestRows(); });
    connect(&m_server, &UploadServer::recordsChanged, this, [this] { requestRows(); });
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        retitle();
        m_presentation.refreshNow([this] { return makeRows(); });
        render();
    });
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });

    retitle();
    render();
}

TransfersSectionView::~TransfersSectionView() { m_presentation.stop(); }

void TransfersSectionView::retitle()
{
    SectionParts::label(*m_tabs, TransferDirection::tabs(),
                        L10n::tr(ru("Скачивание включает подключение и ожидание источников. Фильтр не "
                                    "останавливает передачи.")),
                        L10n::tr(ru("Направление передач")));
    if (m_pause) {
        m_pause->setText(L10n::tr(ru("Пауза")));
        m_pause->setToolTip(L10n::tr(ru("Приостановить выбранные загрузки")));
        m_stop->setText(L10n::tr(ru("Остановить отдачу")));
        m_stop->setToolTip(L10n::tr(ru("Закрыть соединение выбранной отдачи")));
    }
    m_model->retitle();
    m_downSpeed->setToolTip(L10n::tr(ru("Скорость скачивания")));
    m_upSpeed->setToolTip(L10n::tr(ru("Скорость отдачи")));
    m_upCount->setToolTip(L10n::tr(ru("Файлов отдаётся сейчас")));
}

TransfersSection::Rows TransfersSectionView::makeRows() const
{
    const auto waiting = m_scheduler ? m_scheduler->restingPeople(100)
                                     : std::vector<DownloadQueueScheduler::RestingPerson>{};
    DownloadQueueStore *store = &m_downloads;
    return TransferRow::rows(
        m_downloads.liveDownloads(), m_server.records(), waiting,
        [store](const QString &address) { return store->displayedHubTitle(address); }, QString(),
        [store](const DownloadPerson &person) { return store->reportedSlots(person); });
}

void TransfersSectionView::requestRows()
{
    // Rows nobody sees are not made: the section behind another one and the pane of a window
    // not shown would rebuild along with the one on screen, in the same turn. Showing the view
    // makes its rows at once.
    if (!isVisible())
        return;
    m_presentation.request([this] { return makeRows(); });
}

TransfersSection::Rows TransfersSectionView::visibleRows() const
{
    return TransfersSection::visible(m_presentation.rows(), m_filter, m_direction,
                                     m_sort ? m_sort : TransfersSection::Less(&TransferRow::defaultLess));
}

void TransfersSectionView::setFilter(const QString &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    render();
}

void TransfersSectionView::setDirection(TransferDirectionFilter direction)
{
    if (m_direction != direction) {
        m_direction = direction;
        TransferDirection::store(m_defaults, direction);
        m_selection.clear();
        m_notice.reset();
    }
    render();
}

void TransfersSectionView::setSelection(const QSet<QString> &ids)
{
    m_selection = ids;
    putSelectionIntoTable();
    render();
}

void TransfersSectionView::toggleExpanded(const QString &id)
{
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    render();
}

void TransfersSectionView::sortBy(int column, Qt::SortOrder order)
{
    const QString id = QString::fromLatin1(TransfersTableModel::columns()[column].id);
    const bool up = order == Qt::AscendingOrder;
    using Key = std::function<int(const TransferRow &, const TransferRow &)>;
    const auto number = [](auto get) -> Key {
        return [get](const TransferRow &a, const TransferRow &b) {
            const auto x = get(a);
            const auto y = get(b);
            return x < y ? -1 : (y < x ? 1 : 0);
        };
    };
    const auto text = [](QString TransferRow::*field) -> Key {
        return [field](const TransferRow &a, const TransferRow &b) { return TransferRow::compareNames(a.*field, b.*field); };
    };
    Key key;
    if (id == QStringLiteral("folder"))
        key = text(&TransferRow::folder);
    else if (id == QStringLiteral("name"))
        key = text(&TransferRow::name);
    else if (id == QStringLiteral("user"))
        key = text(&TransferRow::user);
    else if (id == QStringLiteral("status"))
        key = number([](const TransferRow &r) { return r.statusOrder(); });
    else if (id == QStringLiteral("progress"))
        key = number([](const TransferRow &r) { return r.progress(); });
    else if (id == QStringLiteral("speed"))
        key = number([](const TransferRow &r) { return r.speedValue(); });
    else if (id == QStringLiteral("remaining"))
        key = number([](const TransferRow &r) { return r.timeLeftValue(); });
    else if (id == QStringLiteral("size"))
        key = number([](const TransferRow &r) { return r.total; });
    else if (id == QStringLiteral("slots"))
        key = text(&TransferRow::slotsText);
    else
        key = text(&TransferRow::hub);
    m_sort = [key, up](const TransferRow &a, const TransferRow &b) {
        const int c = key(a, b);
        if (c != 0)
            return up ? c < 0 : c > 0;
        return TransferRow::defaultLess(a, b);
    };
    render();
}

void TransfersSectionView::render()
{
    const TransfersSection::Rows visible = visibleRows();
    m_applyingSelection = true;
    m_model->setRows(TransfersSection::shown(visible, m_expanded), m_expanded);
    putSelectionIntoTable();
    m_applyingSelection = false;
    // Setting it repaints the whole table even when it stays as it was.
    if (m_table->alternatingRowColors() == visible.empty())
        m_table->setAlternatingRowColors(!visible.empty());

    const int selectedTab = int(m_direction);
    if (m_tabs->selectedSegment() != selectedTab)
        m_tabs->setSelectedSegment(selectedTab);

    const bool empty = visible.empty();
    const QString title = TransfersSection::emptyTitle(m_direction);
    const bool searching = !m_filter.trimmed().isEmpty();
    if (m_embedded) {
        m_plainEmpty->setText(title);
        m_plainEmpty->setVisible(empty);
        m_placeholder->setVisible(false);
    } else {
        m_plainEmpty->setVisible(false);
        if (!empty)
            m_placeholder->show(QString(), QString());
        else if (searching)
            m_placeholder->show(L10n::tr(ru("Нет результатов для «{0}»", m_filter)),
                               L10n::tr(ru("Проверьте написание или попробуйте другой запрос.")));
        else
            m_placeholder->show(title, QString());
    }
    m_placeholder->setGeometry(m_table->viewport()->rect());
    m_plainEmpty->setGeometry(m_table->viewport()->rect());

    if (m_pause) {
        const auto t = TransfersSection::targets(TransfersSection::selected(visible, m_selection));
        m_pause->setEnabled(!t.jobs.isEmpty());
        m_stop->setEnabled(!t.uploads.isEmpty());
    }
    renderFooter(visible);
}

void TransfersSectionView::renderFooter(const TransfersSection::Rows &visible)
{
    const auto f = TransfersSection::footer(visible);
    const bool downs = m_direction != TransferDirectionFilter::uploads;
    const bool ups = m_direction != TransferDirectionFilter::downloads;
    m_downSpeed->setVisible(downs);
    m_downCount->setVisible(downs);
    m_upSpeed->setVisible(ups);
    m_upCount->setVisible(ups);
    m_downSpeed->setText(QStringLiteral("↓ ") + TransfersSection::footerSpeed(f.downloadSpeed));
    m_downCount->setText(RussianPlural::files(f.activeFiles));
    m_downCount->setToolTip(L10n::tr(ru("Скачивается: {0}; подключаются: {1}; соединений: {2}; источников в ожидании: {3}",
                                        f.activeFiles, f.connectingFiles(), f.connections, f.waiting)));
    m_upCount->setText(RussianPlural::files(f.activeUploads));
    m_upSpeed->setText(QStringLiteral("↑ ") + TransfersSection::footerSpeed(f.uploadSpeed));
    m_noticeLabel->setVisible(m_notice.has_value());
    m_noticeLabel->setText(m_notice.value_or(QString()));
    m_noticeLabel->setToolTip(m_notice.value_or(QString()));
}

QString TransfersSectionView::footerText() const
{
    QStringList parts;
    for (QLabel *l : {m_downSpeed, m_downCount, m_noticeLabel, m_upCount, m_upSpeed})
        if (!l->isHidden())
            parts << l->text();
    return parts.join(QStringLiteral(" | "));
}

void TransfersSectionView::takeSelectionFromTable()
{
    if (m_applyingSelection)
        return;
    QSet<QString> ids;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        ids.insert(index.data(TransfersTableModel::rowIdRole).toString());
    m_selection = ids;
    if (m_pause) {
        const auto t = TransfersSection::targets(TransfersSection::selected(visibleRows(), m_selection));
        m_pause->setEnabled(!t.jobs.isEmpty());
        m_stop->setEnabled(!t.uploads.isEmpty());
    }
}

void TransfersSectionView::putSelectionIntoTable()
{
    const bool was = m_applyingSelection;
    m_applyingSelection = true;
    QItemSelection chosen;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_selection.contains(m_model->rows()[size_t(r)].id))
            chosen.select(m_model->index(r, 0), m_model->index(r, m_model->columnCount() - 1));
    m_table->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    m_applyingSelection = was;
}

std::optional<std::pair<QString, QString>> TransfersSectionView::uploadPeer(const QUuid &record) const
{
    for (const UploadRecord &r : m_server.records())
        if (r.id == record)
            return std::pair{r.peer, r.hubAddress};
    return std::nullopt;
}

void TransfersSectionView::copyMagnets(const QSet<QUuid> &jobs) const
{
    QStringList lines;
    for (const QUuid &job : jobs) {
        const auto entry = m_downloads.queue().entry(job);
        if (!entry)
            continue;
        const auto &j = entry->job;
        const QString name = j.destination ? j.destination->fileName : j.selection.remoteName;
        const QString text = MagnetLink::text(name, j.selection.size, j.selection.tth.base32()).value_or(QString());
        if (!text.isEmpty())
            lines << text;
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

QMenu *TransfersSectionView::menu(const QSet<QString> &ids, QWidget *parent)
{
    using Item = TransfersMenuModel::Item;
    auto *m = new QMenu(parent);
    const auto rows = visibleRows();
    const auto model = TransfersMenuModel::make(rows, ids, userMenu.has_value(), bool(searchSources),
                                                [this](const QUuid &r) { return uploadPeer(r); });
    const auto t = model.targets;
    const auto add = [&](const TransfersMenuModel::Entry &e, std::function<void()> run) {
        QAction *a = m->addAction(e.title);
        a->setEnabled(e.enabled);
        a->setToolTip(e.toolTip);
        a->setData(int(e.item));
        connect(a, &QAction::triggered, this, std::move(run));
    };
    QPointer<TransfersSectionView> self(this);
    for (const auto &e : model.entries) {
        switch (e.item) {
        case Item::userMenu: {
            UserMenuContext context = *userMenu;
            context.report = [self](const QString &text) {
                if (self) {
                    self->m_notice = text;
                    self->render();
                }
            };
            UserMenuActions::fill(m, model.people, context, true);
            m->addSeparator();
            break;
        }
        case Item::openFolders:
            add(e, [folders = t.folders] {
                for (const QString &f : folders)
                    (void)TransferMenus::openFolder(f);
            });
            break;
        case Item::showInQueue:
            add(e, [this, t] {
                if (t.jobs.size() == 1)
                    showInQueue(*t.jobs.begin());
            });
            break;
        case Item::searchSources:
            add(e, [this, t] {
                if (t.jobs.size() == 1 && searchSources)
                    searchSources(*t.jobs.begin());
            });
            break;
        case Item::copyMagnets:
            add(e, [this, t] { copyMagnets(t.jobs); });
            break;
        case Item::pause:
            add(e, [this, t] { m_downloads.pause(t.jobs); });
            break;
        case Item::retryNow:
            add(e, [this, t] {
                if (m_scheduler)
                    m_scheduler->retryNow(t.waitingPeople);
            });
            break;
        case Item::closeConnections:
            add(e, [this, t] {
                if (!m_scheduler)
                    return;
                for (const auto &[job, source] : t.connections)
                    m_scheduler->closeConnection(source, job);
            });
            break;
        case Item::removeFromQueue:
            add(e, [this, t] {
                QPointer<DownloadQueueStore> store(&m_downloads);
                QueueRemoval::confirm(t.files.size(), window(), [store, files = t.files] {
                    if (store)
                        store->remove(files);
                });
            });
            break;
        case Item::stopUploads:
            add(e, [this, t] { m_server.stop(t.uploads); });
            break;
        }
    }
    m->setToolTipsVisible(true);
    return m;
}

void TransfersSectionView::activate(const QSet<QString> &ids)
{
    if (const auto job = TransfersSection::primaryJob(visibleRows(), ids))
        showInQueue(*job);
}

void TransfersSectionView::tick()
{
    // Only while something moves: an idle table costs nothing.
    const bool downloading = !m_downloads.running().isEmpty() || !m_downloads.activeSources().isEmpty()
                             || (m_scheduler && !m_scheduler->activeSources().isEmpty());
    if (downloading
        || std::any_of(m_server.records().begin(), m_server.records().end(),
                       [](const UploadRecord &r) { return r.state == UploadRecord::State::running; }))
        requestRows();
}

void TransfersSectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_presentation.refreshNow([this] { return makeRows(); });
    render();
    m_tick.start();
}

void TransfersSectionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_tick.stop();
    m_presentation.stop();
}

bool TransfersSectionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport()) {
        if (event->type() == QEvent::Resize) {
            m_placeholder->setGeometry(m_table->viewport()->rect());
            m_plainEmpty->setGeometry(m_table->viewport()->rect());
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = m_table->indexAt(mouse->position().toPoint());
            if (index.isValid() && index.column() == 1 && index.data(TransfersTableModel::expandableRole).toBool()) {
                const QRect cell = m_table->visualRect(index);
                if (mouse->position().x() < cell.left() + TransfersNameDelegate::chevronWidth + 8) {
                    toggleExpanded(index.data(TransfersTableModel::rowIdRole).toString());
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
