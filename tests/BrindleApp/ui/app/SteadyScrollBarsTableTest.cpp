// A table that keeps its scroll bars from repainting at every relayout still shows them as they
// are: after rows come and go (a bar's range changes, a bar appears or goes and the other one
// lengthens), columns narrow and the view scrolls, what the window shows of the table is what a
// full drawing of it shows.
#include "BrindleApp/ui/app/SteadyScrollBarsTable.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What the window shows of a widget now (its backing store), not a fresh drawing of it.
QImage onScreen(QWidget &w)
{
    const QPoint at = w.mapTo(w.window(), QPoint(0, 0));
    return w.screen()->grabWindow(w.window()->winId(), at.x(), at.y(), w.width(), w.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

void addRows(QStandardItemModel &model, int count)
{
    for (int i = 0; i < count; ++i) {
        QList<QStandardItem *> row;
        for (int c = 0; c < model.columnCount(); ++c)
            row.append(new QStandardItem(QStringLiteral("row %1 cell %2").arg(model.rowCount()).arg(c)));
        model.appendRow(row);
    }
}

} // namespace

TEST(SteadyScrollBarsTable, TheWindowShowsTheScrollBarsAsTheyAreAfterEachChange)
{
    QStandardItemModel model(0, 8);
    addRows(model, 10);
    SteadyScrollBarsTable table;
    table.setModel(&model);
    table.verticalHeader()->hide();
    table.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.horizontalHeader()->setDefaultSectionSize(120);
    table.resize(500, 160);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QTest::qWait(50);
    ASSERT_TRUE(table.horizontalScrollBar()->isVisible());
    ASSERT_TRUE(table.verticalScrollBar()->isVisible());

    struct Step {
        const char *what;
        std::function<void()> change;
        bool horizontalBar, verticalBar;
    };
    const std::vector<Step> steps = {
        {"a row added", [&] { addRows(model, 1); }, true, true},
        {"a row removed", [&] { model.removeRow(0); }, true, true},
        {"rows removed until the vertical bar goes", [&] { model.removeRows(0, model.rowCount() - 2); }, true, false},
        {"rows added until it comes back", [&] { addRows(model, 12); }, true, true},
        {"scrolled down and right", [&] {
             table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
             table.horizontalScrollBar()->setValue(40);
         }, true, true},
        {"columns narrowed until the horizontal bar goes", [&] { table.horizontalHeader()->setDefaultSectionSize(40);
             for (int c = 0; c < model.columnCount(); ++c)
                 table.horizontalHeader()->resizeSection(c, 40);
         }, false, true},
        {"columns widened until it comes back", [&] {
             for (int c = 0; c < model.columnCount(); ++c)
                 table.horizontalHeader()->resizeSection(c, 120);
         }, true, true},
        {"every row removed", [&] { model.removeRows(0, model.rowCount()); }, true, false},
    };
    const auto drawn = [&] { return table.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    for (const Step &s : steps) {
        s.change();
        QTest::qWait(50);
        // A loaded machine may take a while to lay out and paint; a stale bar stays stale.
        (void)QTest::qWaitFor([&] { return onScreen(table) == drawn(); }, 3000);
        EXPECT_EQ(table.horizontalScrollBar()->isVisible(), s.horizontalBar) << s.what;
        EXPECT_EQ(table.verticalScrollBar()->isVisible(), s.verticalBar) << s.what;
        EXPECT_EQ(onScreen(table), drawn()) << s.what;
    }
}
