#include "BrindleApp/ui/app/SteadyScrollBarsTable.h"

#include <QEvent>
#include <QScrollBar>

#include <array>

class SteadyScrollBarsTable::Hold {
public:
    explicit Hold(SteadyScrollBarsTable &table) : m_table(table)
    {
        if (m_table.m_holding++ > 0)
            return;
        const std::array<QScrollBar *, 2> bars = {m_table.horizontalScrollBar(), m_table.verticalScrollBar()};
        for (size_t i = 0; i < bars.size(); ++i) {
            // The holder Qt puts each scroll bar in, a child of the table; a scroll bar not in one
            // (not yet shown) is left alone.
            QWidget *holder = bars[i] ? bars[i]->parentWidget() : nullptr;
            if (!holder || holder == &m_table || holder->parentWidget() != &m_table
                || holder->testAttribute(Qt::WA_UpdatesDisabled))
                continue;
            m_held[i] = {holder, holder->geometry(), holder->isVisible()};
            // Not setUpdatesEnabled: enabling again repaints the holder and all in it.
            holder->setAttribute(Qt::WA_UpdatesDisabled, true);
        }
    }
    ~Hold()
    {
        if (--m_table.m_holding > 0)
            return;
        for (const Held &h : m_held) {
            if (!h.holder)
                continue;
            h.holder->setAttribute(Qt::WA_UpdatesDisabled, false);
            const QRect now = h.holder->geometry();
            const bool visible = h.holder->isVisible();
            if (now == h.geometry && visible == h.visible)
                continue;
            // The table repaints the holder's old and new places, the scroll bar within and the
            // frame or viewport it left.
            QRect area;
            if (h.visible)
                area = h.geometry;
            if (visible)
                area = area.united(now);
            m_table.update(area);
        }
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    struct Held {
        QWidget *holder = nullptr;
        QRect geometry;
        bool visible = false;
    };
    SteadyScrollBarsTable &m_table;
    std::array<Held, 2> m_held{};
};

void SteadyScrollBarsTable::updateGeometries()
{
    const Hold hold(*this);
    QTableView::updateGeometries();
}

bool SteadyScrollBarsTable::event(QEvent *event)
{
    // The scroll area lays out its parts again from a queued call once a scroll bar's range
    // changed, and on a layout request.
    if (event->type() == QEvent::MetaCall || event->type() == QEvent::LayoutRequest) {
        const Hold hold(*this);
        return QTableView::event(event);
    }
    return QTableView::event(event);
}
