/*
 * Lays two panes side by side with a divider and keeps the leading pane's share of the width in
 * the user defaults. Dragging the divider stores a new fraction through offer(); both that and a
 * resize end in place(), which sets the geometry in whole pixels. Layout never writes the
 * defaults, so squeezing the window does not overwrite the stored share.
 */
#include "BrindleApp/ui/hubsession/RememberedSplit.h"

#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/PaneDivider.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

// With minimums 300 and 500 and 400 available, the floor is 400 * 300 / 800 = 150, the ceiling
// follows it to 150 and the trailing pane gets 250. With 1000 available the range is 300 to 500.
RememberedSplit::Widths RememberedSplit::widths(double width, double fraction, double leadingMinimum,
                                                double trailingMinimum)
{
    const double available = std::max(0.0, width - dividerWidth);
    // In a split too narrow for both minimums they shrink in proportion, so neither pane vanishes.
    const double floor = std::min(leadingMinimum, available * leadingMinimum / std::max(leadingMinimum + trailingMinimum, 1.0));
    const double ceiling = std::max(available - trailingMinimum, floor);
    const double leading = std::min(std::max(width * fraction, floor), ceiling);
    return {floor, ceiling, leading};
}

RememberedSplit::RememberedSplit(UserDefaults &defaults, QString key, double initial, double leadingMinimum,
                                 double trailingMinimum, QWidget *leading, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_defaults(defaults), m_key(std::move(key)), m_initial(initial), m_leadingMinimum(leadingMinimum),
      m_trailingMinimum(trailingMinimum), m_leading(leading), m_trailing(trailing),
      m_divider(new PaneDivider(PaneDivider::Orientation::vertical, this))
{
    m_leading->setParent(this);
    m_trailing->setParent(this);
    m_divider->bind([this] { return current().leading; }, [this](double value) { offer(value); }, 0, 0);
}

double RememberedSplit::fraction() const { return m_defaults.doubleValue(m_key).value_or(m_initial); }

void RememberedSplit::offer(double leadingWidth)
{
    const Widths bounds = current();
    // std::clamp needs floor <= ceiling; widths() keeps to that by raising the ceiling to at least
    // the floor.
    const double clamped = std::clamp(leadingWidth, bounds.floor, bounds.ceiling);
    // The share is stored as offered, unclamped later: a wider window may give it back in full.
    m_defaults.set(m_key, clamped / std::max(m_laidOutWidth > 0 ? m_laidOutWidth : double(width()), 1.0));
    place();
}

void RememberedSplit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void RememberedSplit::place()
{
    m_laidOutWidth = width();
    const Widths w = current();
    const int leading = int(std::lround(w.leading));
    const int divider = int(dividerWidth);
    const int h = height();
    const int trailingX = std::min(width(), leading + divider);
    m_leading->setGeometry(0, 0, leading, h);
    m_divider->setGeometry(leading, 0, std::max(0, trailingX - leading), h);
    m_trailing->setGeometry(trailingX, 0, std::max(0, width() - trailingX), h);
    // The limits depend on the width, so the divider is bound anew after each layout.
    m_divider->bind([this] { return current().leading; }, [this](double value) { offer(value); }, w.floor, w.ceiling);
}
