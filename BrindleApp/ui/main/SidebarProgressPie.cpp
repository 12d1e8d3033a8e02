/*
 * Draws a small progress pie and reads its value out as a percentage. The constructor and
 * setFraction pass their input through clamped, so m_fraction stays within 0 to 1, and both renew
 * the accessible description along with it. paintEvent centres a square in the widget, picks a
 * palette colour and hands over to the static paint, which needs no widget and restores the
 * painter afterwards.
 */
#include "BrindleApp/ui/main/SidebarProgressPie.h"

#include "AppLocalization/L10n.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

SidebarProgressPie::SidebarProgressPie(double fraction, QWidget *parent) : QWidget(parent), m_fraction(clamped(fraction))
{
    setAccessibleName(L10n::tr(ru("Получено")));
    setAccessibleDescription(percentText(m_fraction));
}

void SidebarProgressPie::setFraction(double fraction)
{
    const double value = clamped(fraction);
    if (value == m_fraction)
        return;
    m_fraction = value;
    setAccessibleDescription(percentText(m_fraction));
    update();
}

double SidebarProgressPie::clamped(double fraction)
{
    // Written as a negated comparison so that NaN, which compares false with everything, gives 0
    // too.
    if (!(fraction > 0))
        return 0;
    return fraction > 1 ? 1 : fraction;
}

QString SidebarProgressPie::percentText(double fraction)
{
    // Rounds to the nearest whole percent: 0.996 reads as 100 although the wedge is not yet full.
    return L10n::locale().toString(std::lround(clamped(fraction) * 100)) + QStringLiteral(" %");
}

void SidebarProgressPie::paint(QPainter &painter, const QRectF &rect, double fraction, const QColor &color)
{
    const double value = clamped(fraction);
    QPainterPath ellipse;
    // Half a pixel in on each side, so the one-pixel stroke ends at the rectangle's edge: a
    // 16-pixel square gets a 15-pixel ellipse.
    ellipse.addEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    QPainterPathStroker stroker;
    stroker.setWidth(1);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    QPainterPath dial = stroker.createStroke(ellipse);
    if (value >= 1) {
        QPainterPath full;
        full.addEllipse(rect);
        // One united outline is filled once, so a translucent colour does not darken where shapes
        // overlap.
        dial = dial.united(full);
    } else if (value > 0) {
        // Qt counts angles counter-clockwise from three o'clock; the wedge runs clockwise from twelve.
        const QPointF centre = rect.center();
        const double radius = std::min(rect.width(), rect.height()) * 0.5;
        QPainterPath wedge(centre);
        // A negative sweep runs clockwise: 0.25 gives -90 degrees, from twelve to three o'clock.
        wedge.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 90, -value * 360);
        wedge.closeSubpath();
        dial = dial.united(wedge);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(dial);
    painter.restore();
}

QSize SidebarProgressPie::sizeHint() const
{
    return QSize(int(side), int(side));
}

void SidebarProgressPie::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF square(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));
    QColor color = palette().color(QPalette::PlaceholderText);
    if (!isActiveWindow())
        color.setAlphaF(0.8);
    paint(painter, square, m_fraction, color);
}
