#include "BrindleApp/ui/shell/WindowManager.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {
// The screen's area the window may take (without panels and docks): the one under the pointer,
// where the user is working.
QRect availableArea()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A window the desktop would place partly off the screen leaves fields and buttons out of reach:
// it is made to fit the available area and, unless it chose its own place, centred in it.
void placeWithinScreen(QWidget *window)
{
    const QRect area = availableArea();
    if (area.isEmpty())
        return;
    // The desktop's frame is not known before the window is shown; a title bar's worth is kept.
    constexpr int frameAllowance = 40;
    const QSize fits(std::min(window->width(), area.width()), std::min(window->height(), area.height() - frameAllowance));
    if (fits != window->size())
        window->resize(fits.expandedTo(window->minimumSize()));
    if (!window->testAttribute(Qt::WA_Moved))
        window->move(area.x() + (area.width() - window->width()) / 2,
                     area.y() + std::max(0, (area.height() - frameAllowance - window->height()) / 2));
}

// Once shown, with its real frame: moved back inside the area should any edge stick out.
void keepWithinScreen(QPointer<QWidget> window)
{
    if (!window || !window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect area = availableArea();
    if (area.isEmpty() || area.contains(window->frameGeometry()))
        return;
    // Larger than the area (its size was settled only when shown): as small as it may be made.
    const QSize frameExtra = window->frameGeometry().size() - window->size();
    const QSize room = area.size() - frameExtra;
    const QSize fits = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (fits != window->size())
        window->resize(fits);
    const QRect frame(window->frameGeometry().topLeft(), fits + frameExtra);
    QPoint shift;
    if (frame.right() > area.right())
        shift.rx() = area.right() - frame.right();
    if (frame.bottom() > area.bottom())
        shift.ry() = area.bottom() - frame.bottom();
    if (frame.left() + shift.x() < area.left())
        shift.rx() = area.left() - frame.left();
    if (frame.top() + shift.y() < area.top())
        shift.ry() = area.top() - frame.top();
    window->move(window->pos() + shift);
}
} // namespace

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
        placeWithinScreen(window);
        window->show();
        // The desktop adds its frame some moments after the window is mapped.
        for (const int after : {0, 300})
            QTimer::singleShot(after, window, [window] { keepWithinScreen(window); });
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
