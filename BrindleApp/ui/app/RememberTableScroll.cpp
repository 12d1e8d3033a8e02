/*
 * Restores and records an item view's scroll position through a small state machine. Events of the
 * view, signals of its model and calls to use all queue the same step, which attaches to the
 * scroll bars and header once the view is visible and restores the position once there are rows.
 * Only after that are scroll changes written to the shared memory. Hiding the view undoes the
 * attachment but keeps the memory, so the next showing runs the cycle again.
 */
#include "BrindleApp/ui/app/RememberTableScroll.h"

#include "BrindleApp/ui/app/TableHeaderInteraction.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

namespace {
QHeaderView *horizontalHeader(QAbstractItemView *view)
{
    if (auto *table = qobject_cast<QTableView *>(view))
        return table->horizontalHeader();
    if (auto *tree = qobject_cast<QTreeView *>(view))
        return tree->header();
    return nullptr;
}
}

RememberTableScroll::RememberTableScroll(QAbstractItemView *view, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_view(view), m_defaults(defaults)
{
    // Without a view the object stays inert, as the queued step finds nothing on screen.
    if (!view)
        return;
    view->installEventFilter(this);
    // New rows may be what a pending restore waits for.
    if (view->model()) {
        connect(view->model(), &QAbstractItemModel::rowsInserted, this, &RememberTableScroll::schedule);
        connect(view->model(), &QAbstractItemModel::modelReset, this, &RememberTableScroll::schedule);
        connect(view->model(), &QAbstractItemModel::layoutChanged, this, &RememberTableScroll::schedule);
    }
}

RememberTableScroll::~RememberTableScroll() { stop(); }

void RememberTableScroll::use(std::shared_ptr<TableScrollMemory> memory, TableHeaderInteraction *interaction, bool restoresScroll,
                              std::optional<TableColumnWidthConfiguration> columnWidths)
{
    m_restoresScroll = restoresScroll;
    if (columnWidths != m_widthConfiguration) {
        m_widthConfiguration = std::move(columnWidths);
        m_widthMemory.reset();
        // Without this the queued step would return early on a view already restored and never
        // build the new width memory.
        m_restored = false;
    }
    // The same memory again keeps the attachment and position; another one starts over, so its own
    // offset is restored.
    if (!m_memory || memory != m_memory) {
        stop();
        m_memory = std::move(memory);
    }
    if (interaction != m_interaction) {
        // Released only while it still points at this view's header, as it may have been given
        // another header since.
        if (m_interaction && m_view && m_interaction->header() == horizontalHeader(m_view))
            m_interaction->setHeader(nullptr);
        m_interaction = interaction;
        if (m_interaction && m_attached)
            m_interaction->setHeader(horizontalHeader(m_view));
    }
    schedule();
}

// Leaves m_memory alone. Clearing m_restored also keeps later scroll changes from being recorded
// until the next restore.
void RememberTableScroll::stop()
{
    if (m_interaction && m_view && m_interaction->header() == horizontalHeader(m_view))
        m_interaction->setHeader(nullptr);
    m_widthMemory.reset();
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_attached = false;
    m_restored = false;
}

bool RememberTableScroll::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        schedule();
        break;
    case QEvent::Hide:
        // Leaving the screen: scrolling back happens again at the next showing.
        stop();
        break;
    default:
        break;
    }
    return false;
}

void RememberTableScroll::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the step runs, so a request made during it queues another one.
        m_scheduled = false;
        attachAndRestore();
    });
}

bool RememberTableScroll::onScreen() const { return m_view && m_view->isVisible() && m_view->window()->isVisible(); }

QPoint RememberTableScroll::leadingOrigin() const
{
    return {m_view->horizontalScrollBar()->minimum(), m_view->verticalScrollBar()->minimum()};
}

void RememberTableScroll::attachAndRestore()
{
    if (m_restored && m_attached)
        return;
    if (!m_memory || !onScreen())
        return;
    if (!m_attached) {
        m_attached = true;
        m_connections.append(connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &RememberTableScroll::scrolled));
        m_connections.append(connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &RememberTableScroll::scrolled));
    }
    QHeaderView *header = horizontalHeader(m_view);
    if (!m_widthMemory && m_widthConfiguration && header)
        m_widthMemory = std::make_unique<TableColumnWidthMemory>(header, *m_widthConfiguration, m_defaults);
    // A list view has no header, so the interaction then gets null.
    if (m_interaction)
        m_interaction->setHeader(header);
    if (!m_restoresScroll) {
        // Nothing to scroll, so the work counts as finished and later requests return at once.
        m_restored = true;
        return;
    }
    // Stays unrestored on purpose: inserted rows or a resize queue another attempt.
    if (m_restored || !m_view->model() || m_view->model()->rowCount() == 0 || m_view->viewport()->height() <= 0)
        return;
    m_view->doItemsLayout(); // the scroll ranges must be known before scrolling
    const QPoint target = leadingOrigin() + m_memory->origin;
    // Setting a scroll bar clamps to its range, so a list that got shorter ends at its last position.
    m_view->horizontalScrollBar()->setValue(target.x());
    m_view->verticalScrollBar()->setValue(target.y());
    // Set last, so the scroll changes caused above are not recorded. If 500 is remembered and the
    // range now ends at 300, the bar stops at 300 while the memory keeps 500 until the next
    // scroll.
    m_restored = true;
}

void RememberTableScroll::scrolled()
{
    if (!m_restoresScroll || !m_restored || !m_memory || !onScreen())
        return;
    m_memory->origin = QPoint(m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value()) - leadingOrigin();
}

RememberTableScroll *persistTableColumnWidths(QAbstractItemView *view, UserDefaults &defaults, const QString &key,
                                              const QList<std::pair<QString, QString>> &titles)
{
    auto *probe = new RememberTableScroll(view, defaults, view);
    // The memory is never scrolled to, but the queued step does nothing without one.
    probe->use(std::make_shared<TableScrollMemory>(), nullptr, false, TableColumnWidthConfiguration{key, titles});
    return probe;
}
