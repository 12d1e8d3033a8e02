#pragma once
// Return (or Enter) on a widget runs an action only when the action has something to act on;
// otherwise the key goes on as if nothing caught it (to the window's default button, say).
// A QShortcut would take the key in every case.
#include <QObject>

#include <functional>

class QWidget;

class ReturnKeyAction : public QObject {
public:
    // `act` answers whether it acted; false lets the key pass on.
    ReturnKeyAction(QWidget *widget, std::function<bool()> act);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool()> m_act;
};
