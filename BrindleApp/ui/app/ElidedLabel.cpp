/*
 * Leaves the full string in QLabel and cuts it at paint time, so a resize needs no extra work.
 */
#include "BrindleApp/ui/app/ElidedLabel.h"

#include <QPainter>

void ElidedLabel::setFullText(const QString &text, Qt::TextElideMode mode)
{
    m_mode = mode;
    setText(text);
    // QLabel ignores an unchanged text, so a change of mode alone needs this repaint.
    update();
}

QSize ElidedLabel::minimumSizeHint() const { return {40, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), m_mode, area.width()));
}
