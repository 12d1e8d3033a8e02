/*
 * Reports whether a pane can be seen, once on construction and then at each change. It filters the
 * events of the pane and of its window, and compares each new answer with the last one reported.
 */
#include "BrindleApp/ui/app/ScreenPresence.h"

#include <QEvent>
#include <QTimer>

ScreenPresence::ScreenPresence(QWidget *pane, std::function<void(bool)> report)
    : QObject(pane), m_pane(pane), m_report(std::move(report))
{
    m_pane->installEventFilter(this);
    follow();
    m_last = isOnScreen(m_pane);
    if (m_report)
        m_report(m_last);
}

bool ScreenPresence::isOnScreen(const QWidget *pane)
{
    if (!pane || !pane->isVisible())
        return false;
    const QWidget *window = pane->window();
    return window->isVisible() && !window->isMinimized();
}

// A pane that is its own window already has the filter from the constructor, so it is left out
// here; removing it would deafen the pane itself.
void ScreenPresence::follow()
{
    QWidget *window = m_pane->window();
    if (window == m_window)
        return;
    if (m_window && m_window != m_pane)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window && m_window != m_pane)
        m_window->installEventFilter(this);
}

bool ScreenPresence::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        if (watched == m_pane)
            follow();
        check();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // The state a minimise or restore leaves is read after the event has been handled.
        QTimer::singleShot(0, this, &ScreenPresence::check);
        // Checked at once as well; the queued check reports again only if the answer has changed
        // by then.
        check();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void ScreenPresence::check()
{
    const bool now = isOnScreen(m_pane);
    if (now == m_last)
        return;
    m_last = now;
    if (m_report)
        m_report(now);
}
