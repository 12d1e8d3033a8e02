/*
 * Shows a spin box narrowed to its arrows that holds no number itself: it reads and writes the
 * value through two callbacks.
 */
#include "BrindleApp/ui/settings/Stepper.h"

#include <QLineEdit>

Stepper::Stepper(qint64 lower, qint64 upper, std::function<qint64()> get, std::function<void(qint64)> set, QWidget *parent)
    : QAbstractSpinBox(parent), m_lower(lower), m_upper(upper), m_get(std::move(get)), m_set(std::move(set))
{
    setFixedWidth(20);
    setFrame(false);
    lineEdit()->setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
}

// With a range of 1 to 10 and a value of 9, five steps up give 14, which is clamped to 10.
void Stepper::stepBy(int steps) { m_set(std::clamp(m_get() + steps, m_lower, m_upper)); }

QAbstractSpinBox::StepEnabled Stepper::stepEnabled() const
{
    // At either bound the arrow leading out of the range is disabled.
    const qint64 v = m_get();
    StepEnabled e = StepNone;
    if (v > m_lower)
        e |= StepDownEnabled;
    if (v < m_upper)
        e |= StepUpEnabled;
    return e;
}
