/*
 * Draws a grip on splitter dividers and explains it in a tooltip. GripSplitter creates its own
 * handles through createHandle, and each handle works out from the splitter's current panes and
 * sizes whether it has a grip. Painting and the tooltip ask the same question, so they agree
 * without stored state.
 */
#include "BrindleApp/ui/app/GripSplitter.h"

#include "AppLocalization/L10n.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

GripSplitterHandle::GripSplitterHandle(Qt::Orientation orientation, QSplitter *parent) : QSplitterHandle(orientation, parent) {}

bool GripSplitterHandle::showsGrip() const
{
    QSplitter *s = splitter();
    const int index = s->indexOf(const_cast<GripSplitterHandle *>(this));
    if (index <= 0)
        return false; // the first handle stands before the first pane and is never shown
    // Handle i divides panes i - 1 and i.
    const QWidget *before = s->widget(index - 1);
    const QWidget *after = s->widget(index);
    if (!before || !after || before->isHidden() || after->isHidden())
        return false;
    // A collapsed pane is not hidden; only its zero size tells.
    const QList<int> sizes = s->sizes();
    return sizes.value(index - 1) > 0 && sizes.value(index) > 0;
}

QRect GripSplitterHandle::gripRect() const
{
    const QPoint c = rect().center();
    // In a handle 8 wide and 100 high the centre is (3, 49), so the grip covers x 2 to 4 and y 35
    // to 62.
    return orientation() == Qt::Horizontal ? QRect(c.x() - 1, c.y() - 14, 3, 28) : QRect(c.x() - 14, c.y() - 1, 28, 3);
}

void GripSplitterHandle::paintEvent(QPaintEvent *event)
{
    QSplitterHandle::paintEvent(event);
    if (!showsGrip())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    p.setPen(Qt::NoPen);
    p.setBrush(secondary);
    p.drawRoundedRect(QRectF(gripRect()), 1.5, 1.5);
}

bool GripSplitterHandle::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        if (!showsGrip())
            return true;
        // Side by side panes change their widths; stacked panes their heights.
        const QString tip = orientation() == Qt::Horizontal ? L10n::tr(ru("Потяните, чтобы изменить ширину панелей"))
                                                            : L10n::tr(ru("Потяните, чтобы изменить высоту панелей"));
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this);
        return true;
    }
    return QSplitterHandle::event(event);
}

GripSplitter::GripSplitter(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    setHandleWidth(8);
    // Dragging stops at a pane's minimum size instead of folding it away.
    setChildrenCollapsible(false);
}

QSplitterHandle *GripSplitter::createHandle() { return new GripSplitterHandle(orientation(), this); }
