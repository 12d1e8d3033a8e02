/*
 * Draws a rounded track of text segments, lets the pointer hover and select them, and reports a
 * click through `activated`. Segment geometry has one source: label widths feed `naturalWidth`,
 * and `hitFrame` spreads the control's spare width over them. Painting, hit testing and tooltips
 * all ask `hitFrame`, so what is drawn and what reacts stay aligned. Mouse handlers turn a
 * position into a segment through `segmentAt`, then change the hovered or selected index and
 * request a repaint. A selected index of -1 means that no segment is selected.
 */
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include <cmath>

WorkspaceInsetSegmentedControl::WorkspaceInsetSegmentedControl(QWidget *parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void WorkspaceInsetSegmentedControl::setSegmentCount(int count)
{
    m_segments.resize(std::max(0, count));
    // A selection past the new end is dropped, not moved to the last segment: going from 3
    // segments to 2 with index 2 selected leaves -1.
    if (m_selected >= count)
        m_selected = -1;
    updateSegmentWidths();
}

void WorkspaceInsetSegmentedControl::setTabs(const QStringList &titles, const QStringList &toolTips)
{
    m_segments.resize(titles.size());
    if (m_selected >= segmentCount())
        m_selected = -1;
    // Enabled flags stay with their positions when the titles change. A tip list shorter than the
    // titles gives the remaining segments empty tips.
    for (int i = 0; i < titles.size(); ++i)
        m_segments[i] = {titles[i], toolTips.value(i), m_segments[i].enabled};
    updateSegmentWidths();
}

void WorkspaceInsetSegmentedControl::setLabel(int segment, const QString &label)
{
    if (segment >= 0 && segment < segmentCount())
        m_segments[segment].label = label;
}

QString WorkspaceInsetSegmentedControl::label(int segment) const { return m_segments.value(segment).label; }

void WorkspaceInsetSegmentedControl::setToolTip(int segment, const QString &tip)
{
    if (segment >= 0 && segment < segmentCount())
        m_segments[segment].toolTip = tip;
}

void WorkspaceInsetSegmentedControl::setSegmentEnabled(int segment, bool enabled)
{
    if (segment >= 0 && segment < segmentCount() && m_segments[segment].enabled != enabled) {
        m_segments[segment].enabled = enabled;
        update();
    }
}

bool WorkspaceInsetSegmentedControl::isSegmentEnabled(int segment) const { return m_segments.value(segment).enabled; }

// Only stores the index and repaints; `activated` comes from mouse presses alone, so code can set
// the selection without triggering its own handler.
void WorkspaceInsetSegmentedControl::setSelectedSegment(int segment)
{
    if (segment != m_selected) {
        m_selected = segment;
        update();
    }
}

double WorkspaceInsetSegmentedControl::labelWidth(int segment) const
{
    return QFontMetricsF(font()).horizontalAdvance(m_segments.value(segment).label);
}

// The fractional text width is rounded up before the margin is added, so 41.3 counts as 42.
int WorkspaceInsetSegmentedControl::segmentWidth(int segment) const { return int(std::ceil(labelWidth(segment))) + labelMargin; }

// The outer segments carry the end insets; a lone segment is both first and last and gets two.
int WorkspaceInsetSegmentedControl::naturalWidth(int segment) const
{
    int w = segmentWidth(segment);
    if (segment == 0)
        w += endInset;
    if (segment == segmentCount() - 1)
        w += endInset;
    return w;
}

void WorkspaceInsetSegmentedControl::updateSegmentWidths()
{
    updateGeometry();
    update();
}

QSize WorkspaceInsetSegmentedControl::sizeHint() const
{
    int width = emptyWidth;
    for (int i = 0; i < segmentCount(); ++i)
        width += segmentWidth(i);
    // As tall as a push button in the same style and font.
    QStyleOptionButton option;
    // Only the height of this measurement is used; the sample text stands in for a label and does
    // not affect the width.
    option.initFrom(this);
    option.text = QStringLiteral("Hg");
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, option.text);
    return {width, style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this).height()};
}

QRectF WorkspaceInsetSegmentedControl::hitFrame(int segment) const
{
    double natural = 0;
    for (int i = 0; i < segmentCount(); ++i)
        natural += naturalWidth(i);
    // Spare width is shared equally: natural widths 60, 50 and 40 in a width of 180 leave 30, so
    // each gains 10 and the frames start at 0, 70 and 130. In a narrower control the extra is 0
    // and the last frames run past the right edge. The divisor of 1 covers an empty control.
    const double extra = std::max(0.0, width() - natural) / (segmentCount() >= 2 ? segmentCount() : 1);
    double left = 0;
    for (int i = 0; i < segment; ++i)
        left += extra + naturalWidth(i);
    return {left, 0, extra + naturalWidth(segment), double(height())};
}

std::optional<int> WorkspaceInsetSegmentedControl::segmentAt(const QPointF &at) const
{
    if (!isEnabled())
        return std::nullopt;
    // Frames include their edges, so a point on a shared border goes to the first enabled segment.
    for (int i = 0; i < segmentCount(); ++i) {
        if (m_segments[i].enabled && hitFrame(i).contains(at))
            return i;
    }
    return std::nullopt;
}

void WorkspaceInsetSegmentedControl::updateHover(const QPointF &at)
{
    const std::optional<int> hovered = segmentAt(at);
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void WorkspaceInsetSegmentedControl::mouseMoveEvent(QMouseEvent *event) { updateHover(event->position()); }
void WorkspaceInsetSegmentedControl::enterEvent(QEnterEvent *event) { updateHover(event->position()); }

void WorkspaceInsetSegmentedControl::leaveEvent(QEvent *)
{
    m_hovered.reset();
    update();
}

void WorkspaceInsetSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    if (const std::optional<int> segment = segmentAt(event->position())) {
        // The selection is set before the signal, so a handler reads the new index. Pressing the
        // selected segment emits again.
        setSelectedSegment(*segment);
        emit activated(*segment);
    }
    update();
}

bool WorkspaceInsetSegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Disabled segments are not skipped here, so their tips still show.
        for (int i = 0; i < segmentCount(); ++i) {
            if (hitFrame(i).contains(help->pos()) && !m_segments[i].toolTip.isEmpty()) {
                QToolTip::showText(help->globalPos(), m_segments[i].toolTip, this);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    // The event still goes on to the base class after the widths are refreshed.
    if (event->type() == QEvent::FontChange)
        updateSegmentWidths();
    return QWidget::event(event);
}

void WorkspaceInsetSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor text = palette().color(QPalette::WindowText);
    QColor track = text;
    track.setAlphaF(0.08f);
    const QRectF bounds = rect();
    p.setBrush(track);
    p.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);

    const bool keyWindow = window()->isActiveWindow();
    for (int i = 0; i < segmentCount(); ++i) {
        const QRectF frame = hitFrame(i);
        // Only the outer ends are inset horizontally; neighbouring pills meet at their shared
        // border.
        double left = frame.left() + (i == 0 ? trackInset : 0);
        double w = frame.width() - (i == 0 ? trackInset : 0) - (i == segmentCount() - 1 ? trackInset : 0);
        const QRectF pill(left, frame.top() + trackInset, std::max(0.0, w), std::max(0.0, frame.height() - 2 * trackInset));
        const bool enabled = isEnabled() && m_segments[i].enabled;
        // The previous pass left the label's pen set, which would outline this pill.
        p.setPen(Qt::NoPen);
        if (i == m_selected) {
            p.setBrush(palette().color(QPalette::Base));
            p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        } else if (m_hovered == i && enabled && keyWindow) {
            QColor hover = text;
            hover.setAlphaF(0.06f);
            p.setBrush(hover);
            p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        }
        p.setPen(enabled ? text : palette().color(QPalette::Disabled, QPalette::WindowText));
        p.drawText(pill, Qt::AlignCenter, m_segments[i].label);
    }
}
