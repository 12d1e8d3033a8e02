#include "BrindleApp/ui/shell/WindowManager.h"

#include <QApplication>

WindowManager::WindowManager(QObject *parent) : QObject(parent) {}

WindowManager::~WindowManager()
{
    for (const QPointer<QWidget> &window : std::as_const(m_windows))
        delete window.data();
}

void WindowManager::registerWindow(const QString &identifier, Factory factory)
{
    m_factories.insert(identifier, std::move(factory));
}

bool WindowManager::open(const QString &identifier)
{
    const quint64 mark = ++m_opens;
    QPointer<QWidget> window = m_windows.value(identifier);
    if (!window) {
        const auto factory = m_factories.constFind(identifier);
        if (factory == m_factories.cend())
            return false;
        window = (*factory)();
        if (!window)
            return false;
        window->setAttribute(Qt::WA_DeleteOnClose);
        m_windows.insert(identifier, window);
        window->show();
        emit opened(identifier, window);
    } else if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    // Showing a window can open another one (the main window's first appearance hands on the
    // links it was started with): that later window is the one the user asked for, and it stays
    // in front with the focus. The desktop gives the focus to the window it maps last, so it is
    // handed back to the later one once this one is shown.
    QPointer<QWidget> inFront = m_opens != mark ? m_lastOpened : window;
    m_lastOpened = inFront;
    if (!inFront)
        return true;
    inFront->raise();
    inFront->activateWindow();
    return true;
}

bool WindowManager::hasVisibleWindow() const
{
    for (const QPointer<QWidget> &window : m_windows) {
        if (window && window->isVisible())
            return true;
    }
    return false;
}

QWidget *WindowManager::activeWindow() const
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    return m_windows.value(browser());
}

void WindowManager::closeAll()
{
    const auto windows = m_windows;
    for (const QPointer<QWidget> &window : windows) {
        if (window)
            window->close();
    }
}
