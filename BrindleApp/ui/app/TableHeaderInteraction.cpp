/*
 * Tells a header drag from a plain click by combining mouse events on the header's viewport with
 * the header's own signals. While a drag is on, contentChanged() gets true from
 * deferRowsWhileTracking() and only notes that a render is due. The release then queues one
 * revisionChanged, on which the content that was held back renders.
 */
#include "BrindleApp/ui/app/TableHeaderInteraction.h"

#include <QEvent>
#include <QHeaderView>
#include <QTimer>

void TableHeaderInteraction::setHeader(QHeaderView *header)
{
    if (m_header == header)
        return;
    // The old header is let go completely, so its signals cannot start tracking for the new one.
    if (m_header) {
        m_header->viewport()->removeEventFilter(this);
        disconnect(m_header, nullptr, this, nullptr);
    }
    m_header = header;
    m_pressed = m_tracking = false;
    if (!header)
        return;
    header->viewport()->installEventFilter(this);
    // Copies the button state instead of setting true: a resize made by code with no button down
    // starts no tracking.
    connect(header, &QHeaderView::sectionResized, this, [this] { m_tracking = m_pressed; });
    connect(header, &QHeaderView::sectionMoved, this, [this] { m_tracking = m_pressed; });
    // Qt moves a dragged section only at the release; the press on a movable header starts it.
    connect(header, &QHeaderView::sectionPressed, this, [this] {
        // The event filter sees the press before the header does, so m_pressed is already set when
        // this signal comes.
        if (m_header && m_header->sectionsMovable())
            m_tracking = m_pressed;
    });
}

bool TableHeaderInteraction::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressed = true;
        break;
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        m_tracking = false;
        if (m_scheduled) {
            // After the header has handled the release, so the catch-up sees the final columns.
            QTimer::singleShot(0, this, [this] {
                m_scheduled = false;
                emit revisionChanged(++m_revision);
            });
        }
        break;
    default:
        break;
    }
    return false;
}

bool TableHeaderInteraction::deferRowsWhileTracking()
{
    if (!m_header || !m_tracking)
        return false;
    m_scheduled = true;
    return true;
}

HeaderStableTableContent::HeaderStableTableContent(TableHeaderInteraction *interaction, std::function<void()> render, QObject *parent)
    : QObject(parent), m_interaction(interaction), m_render(std::move(render))
{
    if (interaction) {
        connect(interaction, &TableHeaderInteraction::revisionChanged, this, [this] {
            if (m_held) {
                m_held = false;
                m_render();
            }
        });
    }
}

void HeaderStableTableContent::contentChanged()
{
    if (m_interaction && m_interaction->deferRowsWhileTracking()) {
        m_held = true;
        return;
    }
    // This render shows the newest content, so an earlier hold is settled. A change that comes
    // between the release and the queued catch-up renders here, and the catch-up then does
    // nothing.
    m_held = false;
    m_render();
}
