// The main window as the application makes it going to the back and coming to the front: the
// sidebar's icons fade and come back, and what is painted again is what changed (the icons), not
// the whole tree.
#include "MainWindowRig.h"

#include "BrindleApp/ui/main/WorkspaceSidebarView.h"

#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "support/PaintedRegion.h"

using namespace mainwindowtest;
using painted::differences;

namespace {

// The main window sent to the back behind `other` or brought to the front again, with what the
// sidebar's viewport was painted in the while.
QRegion paintedWhileActivating(MainWindow &window, QWidget &other, QWidget *viewport, bool toTheBack)
{
    painted::PaintedRegion seen;
    viewport->installEventFilter(&seen);
    QWidget &front = toTheBack ? other : window;
    if (toTheBack)
        other.show();
    front.activateWindow();
    const bool active = QTest::qWaitForWindowActive(&front);
    QTest::qWait(100);
    viewport->removeEventFilter(&seen);
    return active ? seen.region : QRegion();
}

} // namespace

TEST(SidebarInactive, AsTheWindowGoesToTheBackAndComesBackOnlyWhatFadesIsPaintedAgain)
{
    useIconTheme();
    Profile p;
    AppWindow w(p);
    w.window.resize(1000, 700);
    activate(w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    WorkspaceSidebarView *sidebar = w.window.content()->sidebar();
    ASSERT_TRUE(sidebar && sidebar->isVisible());
    QWidget *viewport = sidebar->viewport();
    // The keyboard elsewhere in the window (a list with the focus repaints as it loses it).
    for (QWidget *next = sidebar->nextInFocusChain(); next != sidebar; next = next->nextInFocusChain())
        if (next->isVisible() && next->focusPolicy() != Qt::NoFocus && !sidebar->isAncestorOf(next)) {
            next->setFocus();
            break;
        }
    ASSERT_FALSE(sidebar->hasFocus());
    QTest::qWait(50);
    const QImage active = viewport->grab().toImage();

    QWidget other;
    other.resize(200, 100);
    for (const bool toTheBack : {true, false}) {
        const QRegion painted = paintedWhileActivating(w.window, other, viewport, toTheBack);
        ASSERT_TRUE((toTheBack ? &other : static_cast<QWidget *>(&w.window))->isActiveWindow());
        // What the sidebar looks like now against how it looked in front: the icons fade, and
        // every point that looks otherwise was painted again.
        const QImage now = viewport->grab().toImage();
        const QRegion changed = differences(active, now);
        EXPECT_EQ(changed.isEmpty(), !toTheBack);
        const QRect missed = (changed - painted).boundingRect();
        EXPECT_TRUE(missed.isEmpty()) << "not painted again: " << missed.width() << "x" << missed.height() << "+" << missed.x()
                                      << "+" << missed.y();
        // Far from the whole tree: the icons' column only.
        qint64 area = 0;
        for (const QRect &r : painted)
            area += qint64(r.width()) * r.height();
        EXPECT_GT(area, 0) << (toTheBack ? "to the back" : "to the front");
        EXPECT_LT(area, qint64(viewport->width()) * viewport->height() / 3) << (toTheBack ? "to the back" : "to the front");
    }
}

// With the keyboard in the sidebar, a dialog's taking the focus and giving it back: whatever the
// sidebar draws otherwise without the focus is painted again each time, and the current row is.
TEST(SidebarInactive, WithTheFocusInTheSidebarWhatTheFocusChangesIsPaintedAgain)
{
    useIconTheme();
    Profile p;
    AppWindow w(p);
    w.window.resize(1000, 700);
    activate(w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    WorkspaceSidebarView *sidebar = w.window.content()->sidebar();
    ASSERT_TRUE(sidebar && sidebar->isVisible());
    QWidget *viewport = sidebar->viewport();
    sidebar->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(sidebar->currentIndex().isValid());
    QTest::qWait(50);
    QImage before = viewport->grab().toImage();

    QWidget other;
    other.resize(200, 100);
    for (const bool toTheBack : {true, false}) {
        const QRegion painted = paintedWhileActivating(w.window, other, viewport, toTheBack);
        ASSERT_TRUE((toTheBack ? &other : static_cast<QWidget *>(&w.window))->isActiveWindow());
        EXPECT_EQ(sidebar->hasFocus(), !toTheBack);
        const QImage now = viewport->grab().toImage();
        const QRect missed = (differences(before, now) - painted).boundingRect();
        EXPECT_TRUE(missed.isEmpty()) << (toTheBack ? "to the back" : "to the front") << ": not painted again: " << missed.width()
                                      << "x" << missed.height() << "+" << missed.x() << "+" << missed.y();
        const QRect current = sidebar->visualRect(sidebar->currentIndex());
        EXPECT_TRUE(painted.contains(QRect(0, current.top(), viewport->width(), current.height())))
            << (toTheBack ? "to the back" : "to the front");
        before = now;
    }
}
