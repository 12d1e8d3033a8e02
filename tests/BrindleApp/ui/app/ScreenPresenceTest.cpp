// Whether a pane is in front of the user: shown, in a window that is shown and not minimised,
// followed through hiding, minimising, restoring and moving to another window.
#include "BrindleApp/ui/app/ScreenPresence.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace {
// Lets the deferred re-reading after a window change run.
void settle()
{
    QApplication::processEvents();
    QApplication::processEvents();
}
}

TEST(ScreenPresence, FollowsThePaneAndItsWindow)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *pane = new QWidget(&window);
    column->addWidget(pane);
    QList<bool> told;
    auto *presence = new ScreenPresence(pane, [&told](bool onScreen) { told.append(onScreen); });
    // Not shown yet: the first value is reported at once.
    ASSERT_EQ(told, QList<bool>{false});

    struct Step {
        const char *what;
        std::function<void()> act;
        bool onScreen;
    };
    QWidget other;
    const Step steps[] = {
        {"window shown", [&] { window.show(); }, true},
        {"pane hidden", [&] { pane->hide(); }, false},
        {"pane shown again", [&] { pane->show(); }, true},
        {"window minimised", [&] { window.showMinimized(); }, false},
        {"window restored", [&] { window.showNormal(); }, true},
        {"window closed", [&] { window.hide(); }, false},
        {"window shown again", [&] { window.show(); }, true},
        // The pane moves into a window that is not shown, then that window is shown.
        {"moved to a hidden window", [&] {
             pane->setParent(&other);
             pane->show();
         }, false},
        {"that window shown", [&] { other.show(); }, true},
        {"the first window minimised", [&] { window.showMinimized(); }, true},
        {"the new window minimised", [&] { other.showMinimized(); }, false},
    };
    for (const Step &step : steps) {
        step.act();
        settle();
        EXPECT_EQ(presence->onScreen(), step.onScreen) << step.what;
        EXPECT_EQ(ScreenPresence::isOnScreen(pane), step.onScreen) << step.what;
        EXPECT_EQ(told.back(), step.onScreen) << step.what;
    }
    // Each change was told once.
    for (qsizetype i = 1; i < told.size(); ++i)
        EXPECT_NE(told[i], told[i - 1]) << i;
}
