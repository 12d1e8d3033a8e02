/*
 * A new title, a badge change and the window's own title-change and show events all lead to
 * apply(), which writes wanted() to the window.
 */
#include "BrindleApp/ui/app/LiveWindowTitle.h"

#include "BrindleApp/app/DockTile.h"

#include <QEvent>
#include <QWidget>

LiveWindowTitle::LiveWindowTitle(QWidget *window, QString title, DockTile *badge)
    : QObject(window), m_window(window), m_badge(badge), m_title(std::move(title))
{
    // Without a window nothing is connected, and apply() does nothing because m_window stays null.
    if (!window)
        return;
    window->installEventFilter(this);
    if (badge)
        connect(badge, &DockTile::badgeLabelChanged, this, &LiveWindowTitle::apply);
    apply();
}

void LiveWindowTitle::setTitle(const QString &title)
{
    m_title = title;
    apply();
}

QString LiveWindowTitle::wanted() const { return m_badge ? m_badge->badgedTitle(m_title) : m_title; }

void LiveWindowTitle::apply()
{
    // Compared first: the title-change event below would otherwise call this again and again.
    if (m_window && m_window->windowTitle() != wanted())
        m_window->setWindowTitle(wanted());
}

bool LiveWindowTitle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Show))
        apply();
    // False lets the window still handle the event itself.
    return false;
}
