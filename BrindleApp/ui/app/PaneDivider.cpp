/*
 * Turns mouse drags and arrow keys into a number kept within bounds. Both paths end in setValue(),
 * which hands the result to the bound setter, or keeps it in m_fallback when there is none. m_drag
 * exists from a left press until the release or a change of parent, and moves count only while it
 * is set. The orientation decides the axis, cursor, texts and drawing.
 */
#include "BrindleApp/ui/app/PaneDivider.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

PaneDivider::PaneDivider(Orientation orientation, QWidget *parent) : QWidget(parent), m_orientation(orientation)
{
    if (vertical()) {
        setFixedWidth(thickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setCursor(Qt::SizeHorCursor);
        setObjectName(QStringLiteral("workspace.panesDivider"));
    } else {
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::SizeVerCursor);
        setObjectName(QStringLiteral("workspace.transfersDivider"));
    }
    // Focus comes by the Tab key and not by a click; the arrow keys work only while the divider
    // has it.
    setFocusPolicy(Qt::TabFocus);
    setAutoFillBackground(true);
    retranslate();
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &PaneDivider::retranslate);
}

void PaneDivider::retranslate()
{
    if (vertical()) {
        setAccessibleName(L10n::tr(ru("Ширина панелей")));
        setToolTip(L10n::tr(ru("Потяните влево или вправо, чтобы изменить ширину панелей")));
    } else {
        setAccessibleName(L10n::tr(ru("Высота панели передач")));
        setToolTip(L10n::tr(ru("Потяните вверх или вниз, чтобы изменить высоту панели передач")));
    }
}

// Give both functions or neither: with only one, reads and writes would go to different places.
// The current value is not clamped here.
void PaneDivider::bind(std::function<double()> get, std::function<void(double)> set, double lower, double upper)
{
    m_get = std::move(get);
    m_set = std::move(set);
    m_lower = lower;
    m_upper = upper;
}

double PaneDivider::value() const { return m_get ? m_get() : m_fallback; }

void PaneDivider::setValue(double proposed)
{
    const double clamped = std::min(std::max(proposed, m_lower), m_upper);
    // Dragging on past a bound gives the same clamped value, so the setter is not called again for
    // each move.
    if (value() == clamped)
        return;
    if (m_set)
        m_set(clamped);
    else
        m_fallback = clamped;
    setAccessibleDescription(QString::number(clamped));
}

void PaneDivider::increment() { setValue(value() + step); }
void PaneDivider::decrement() { setValue(value() - step); }

double PaneDivider::along(const QPointF &global) const { return vertical() ? global.x() : global.y(); }

void PaneDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Global coordinates are used because the divider itself moves as the panes resize, which
    // would shift local ones. The starting value is clamped so the drag begins inside the range.
    m_drag = Drag{along(event->globalPosition()), std::min(std::max(value(), m_lower), m_upper)};
}

void PaneDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_drag)
        return;
    // Measured from the press, not from the last move, so overshoot is not lost. Starting at 200
    // with an upper bound of 300, a move of +150 gives 300, and coming back to +90 gives 290.
    const double delta = along(event->globalPosition()) - m_drag->position;
    // Up makes the bottom pane taller (screen y grows downwards); right makes the pane wider.
    setValue(m_drag->value + (vertical() ? delta : -delta));
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_drag)
        return;
    // Applies the release position as a last move, which needs m_drag still set.
    mouseMoveEvent(event);
    m_drag.reset();
}

void PaneDivider::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // Up and Right raise the value, the same directions that raise it in a drag.
    case Qt::Key_Up:
    case Qt::Key_Right:
        increment();
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        decrement();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PaneDivider::changeEvent(QEvent *event)
{
    // After a change of parent, moves are ignored until the next press.
    if (event->type() == QEvent::ParentChange)
        m_drag.reset();
    QWidget::changeEvent(event);
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // One physical pixel: at a device pixel ratio of 2 this is 0.5.
    const double hairline = 1.0 / devicePixelRatioF();
    const QRectF r = rect();
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.18f);
    if (vertical())
        p.fillRect(QRectF(r.center().x(), 0, hairline, r.height()), separator);
    else
        p.fillRect(QRectF(0, r.center().y(), r.width(), hairline), separator);
    const QSizeF grip = vertical() ? QSizeF(3, 28) : QSizeF(28, 3);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(secondary);
    p.drawRoundedRect(QRectF(r.center() - QPointF(grip.width() / 2, grip.height() / 2), grip), 1.5, 1.5);
}
