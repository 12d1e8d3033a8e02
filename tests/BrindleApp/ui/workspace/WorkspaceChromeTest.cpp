// Menu retitling as it is scheduled, and the section tab strips with their segmented control.
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/ui/workspace/WorkspaceMenuCommands.h"
#include "BrindleApp/ui/workspace/WorkspaceTabStrip.h"
#include "support/InterfaceLanguageTest.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
class WorkspaceChrome : public kxtest::InterfaceLanguageTest {};

// Labels of known widths, as the platform would measure them.
class FixedLabels : public WorkspaceInsetSegmentedControl {
public:
    // One width per segment, set before use. A segment past the end of the list measures 0,
    // because QList::value falls back to a default value.
    QList<double> widths;
    double labelWidth(int segment) const override { return widths.value(segment); }
};
}

TEST_F(WorkspaceChrome, LanguageSwitchRetitlesTheMainMenuWithoutAnyEvent)
{
    use(AppLanguage::russian);
    QMenuBar bar;
    QMenu *file = bar.addMenu(QStringLiteral("Файл"));
    QAction *close = file->addAction(QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("performClose:"));
    WorkspaceMenuCommands commands(&bar);
    // Creating the commands object queues a refresh by itself. Waiting for exactly one separates
    // it from the refresh the switch causes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands.refreshes() == 1; }));

    // The switch only queues the retitling; the new titles appear once the event loop has run it,
    // hence the check for a queued refresh and then the wait.
    use(AppLanguage::english);
    EXPECT_TRUE(commands.refreshQueued());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commands.refreshQueued(); }));
    EXPECT_EQ(file->title(), QStringLiteral("File"));
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
}

TEST_F(WorkspaceChrome, TenNewItemsCostOneRetitlingAndOutsideMenusNone)
{
    QMenuBar bar;
    QMenu *window = bar.addMenu(QStringLiteral("Окно"));
    QMenu *deeper = window->addMenu(QStringLiteral("Ещё"));
    WorkspaceMenuCommands commands(&bar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commands.refreshQueued(); }));
    // What retitling the bar itself announced has settled too.
    QTest::qWait(20);
    // Taken after the startup refresh and its echoes have settled, so the difference below counts
    // only what the ten items cause.
    const int before = commands.refreshes();
    for (int i = 0; i < 10; ++i)
        window->addAction(QStringLiteral("item %1").arg(i));
    // The first item queues a refresh and the other nine join it, so the count grows by one and
    // not by ten.
    EXPECT_TRUE(commands.refreshQueued());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commands.refreshQueued(); }));
    EXPECT_EQ(commands.refreshes(), before + 1);

    QMenu outside;
    // Neither a menu outside the bar nor a submenu below a top-level menu queues a refresh when it
    // gains an item.
    outside.addAction(QStringLiteral("x"));
    deeper->addAction(QStringLiteral("y"));
    EXPECT_FALSE(commands.refreshQueued());

    // A context menu is retitled as it opens.
    QAction *copy = outside.addAction(QStringLiteral("Копировать"));
    copy->setObjectName(QStringLiteral("copy:"));
    use(AppLanguage::english);
    // popup returns without waiting for the menu to close, and no event loop runs before the
    // check, so the retitling must happen while the menu is being opened.
    outside.popup(QPoint(10, 10));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    outside.close();
}

TEST_F(WorkspaceChrome, SegmentWidthsFollowTheirLabels)
{
    FixedLabels control;
    // Label widths round up and gain 24 pixels of padding: 40.2 becomes 41, then 65. An outer end
    // adds 2 more, giving 67 and 60 + 24 + 2 = 86, and the hint is their sum, 153.
    control.widths = {40.2, 60};
    control.setSegmentCount(2);
    EXPECT_EQ(control.naturalWidth(0), 67);
    EXPECT_EQ(control.naturalWidth(1), 86);
    EXPECT_EQ(control.segmentWidth(0), 65);
    EXPECT_EQ(control.sizeHint().width(), 153);

    // The 40 spare pixels are split into 20 each: 67 becomes 87 and 86 becomes 106, together the
    // full 193.
    control.resize(153 + 40, control.sizeHint().height());
    EXPECT_EQ(control.hitFrame(0), QRectF(0, 0, 87, control.height())); // spare width shared equally
    EXPECT_EQ(control.hitFrame(1), QRectF(87, 0, 106, control.height()));
    control.resize(100, control.height()); // narrower: natural widths, past the bounds
    EXPECT_EQ(control.hitFrame(1), QRectF(67, 0, 86, control.height()));

    FixedLabels one;
    one.widths = {30};
    one.setSegmentCount(1);
    // A single segment is both first and last, so it carries both 2-pixel ends: 30 + 24 + 4 = 58.
    EXPECT_EQ(one.naturalWidth(0), 30 + 24 + 4);
    one.resize(200, 24);
    EXPECT_EQ(one.hitFrame(0).width(), 200);

    FixedLabels none;
    // With no segments only the two ends remain, 4 pixels in all.
    EXPECT_EQ(none.sizeHint().width(), 4);
}

TEST_F(WorkspaceChrome, HoverSkipsDisabledSegmentsAndLeavingClearsIt)
{
    FixedLabels control;
    control.widths = {40, 40, 40};
    control.setSegmentCount(3);
    control.setSegmentEnabled(1, false);
    control.resize(control.sizeHint());
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    // -1 means no activation has arrived; 0 would not do, as it is a valid segment.
    int selected = -1;
    QObject watching;
    QObject::connect(&control, &WorkspaceInsetSegmentedControl::activated, &watching, [&](int s) { selected = s; });

    QTest::mouseMove(&control, control.hitFrame(0).center().toPoint());
    EXPECT_EQ(control.hoveredSegment(), 0);
    QTest::mouseMove(&control, control.hitFrame(1).center().toPoint());
    // Moving onto a disabled segment clears the hover left on segment 0 instead of keeping the old
    // one.
    EXPECT_FALSE(control.hoveredSegment());
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.hitFrame(1).center().toPoint());
    EXPECT_EQ(selected, -1); // a disabled segment cannot be chosen
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.hitFrame(2).center().toPoint());
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(control.selectedSegment(), 2);
    // The leave event is sent by hand, so the check does not depend on where the real pointer is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&control, &leave);
    EXPECT_FALSE(control.hoveredSegment());
}

TEST_F(WorkspaceChrome, TabStripCentresItsTabsAndKeepsTheSectionsButtonsAtItsEnd)
{
    QWidget window;
    auto *strip = new WorkspaceTabStrip(QStringLiteral("section.scope"), QMargins(12, 8, 12, 8), &window);
    // Created without a parent; addTrailing makes the strip its parent, as checked below, and with
    // that its owner.
    auto *button = new QToolButton;
    button->setText(QStringLiteral("Остановить"));
    strip->addTrailing(button);
    WorkspaceInsetSegmentedControl *tabs = strip->control();
    EXPECT_EQ(window.findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("section.scope")), tabs);
    // The selection is made while there are no tabs yet and has to survive setTabs, which then
    // brings three.
    tabs->setSelectedSegment(1);
    // Two tooltips for three tabs: the shorter list is accepted and the third tab still gets its
    // label.
    tabs->setTabs({QStringLiteral("Все"), QStringLiteral("Загрузки"), QStringLiteral("Отдача")},
                  {QStringLiteral("Все. Подсказка"), QStringLiteral("Загрузки. Подсказка")});
    EXPECT_EQ(tabs->segmentCount(), 3);
    EXPECT_EQ(tabs->label(2), QStringLiteral("Отдача"));
    EXPECT_EQ(tabs->selectedSegment(), 1);
    // Fewer tabs drop a selection past the end.
    tabs->setSelectedSegment(2);
    tabs->setTabs({QStringLiteral("Мои файлы"), QStringLiteral("Отдача")}, {});
    EXPECT_EQ(tabs->segmentCount(), 2);
    // Segment 2 no longer exists among two tabs, so the selection becomes -1 and does not slide to
    // a neighbour.
    EXPECT_EQ(tabs->selectedSegment(), -1);

    strip->resize(600, strip->sizeHint().height());
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(button->parentWidget(), strip);
    EXPECT_GT(button->geometry().left(), tabs->geometry().right());
    // QRect::right() is left plus width minus 1, so a 12-pixel margin in a 600-pixel strip puts
    // the edge at 587.
    EXPECT_EQ(button->geometry().right(), 600 - 12 - 1);
    // The tabs sit in the middle of the room the button leaves.
    const int room = button->geometry().left() - 12;
    EXPECT_NEAR(tabs->geometry().center().x(), 12 + room / 2, 8);
}
