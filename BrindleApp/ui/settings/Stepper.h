#pragma once
// The small up and down arrows beside a number field: steps a value within a range by one.
#include <QAbstractSpinBox>

#include <functional>

class Stepper : public QAbstractSpinBox {
    Q_OBJECT
public:
    Stepper(qint64 lower, qint64 upper, std::function<qint64()> get, std::function<void(qint64)> set, QWidget *parent = nullptr);
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    qint64 m_lower;
    qint64 m_upper;
    std::function<qint64()> m_get;
    std::function<void(qint64)> m_set;
};
