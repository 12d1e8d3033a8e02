/*
 * Filters the widget's key presses and runs the callback on a plain Return or Enter, swallowing
 * the key only if the callback reports that it acted.
 */
#include "BrindleApp/ui/app/ReturnKeyAction.h"

#include <QKeyEvent>
#include <QWidget>

ReturnKeyAction::ReturnKeyAction(QWidget *widget, std::function<bool()> act) : QObject(widget), m_act(std::move(act))
{
    widget->installEventFilter(this);
}

bool ReturnKeyAction::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // The keypad's Enter carries the keypad modifier, which must not count; Ctrl+Return still
    // passes on.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!returnKey || modifiers != Qt::NoModifier || !m_act)
        return QObject::eventFilter(watched, event);
    if (!m_act())
        return false;
    event->accept();
    return true;
}
