// A tree whose rows look the same with and without the focus repaints its current row (the focus
// frame) as the focus leaves and comes back; one whose inactive colours differ repaints its
// selected rows as well; one given the focus without a current row still picks its first row.
#include "BrindleApp/ui/app/CurrentRowOnFocus.h"

#include <QApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "support/PaintedRegion.h"

namespace {

// A tree that hands its focus changes over, as the application's views do.
class Tree : public QTreeView {
protected:
    void focusInEvent(QFocusEvent *event) override
    {
        if (!CurrentRowOnFocus::handled(this, event))
            QTreeView::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        if (!CurrentRowOnFocus::handled(this, event))
            QTreeView::focusOutEvent(event);
    }
};

} // namespace

TEST(CurrentRowOnFocus, TheFocusedLookIsRedrawnWhereItChanges)
{
    struct Case {
        const char *what;
        bool otherInactiveColours;
        bool current; // a current row is set before the focus comes
    };
    for (const Case &k : {Case{"same colours", false, true}, Case{"other inactive highlight", true, true},
                          Case{"no current row", false, false}}) {
        QStandardItemModel model(30, 2);
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                model.setItem(r, c, new QStandardItem(QStringLiteral("%1.%2").arg(r).arg(c)));
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        auto *view = new Tree;
        view->setParent(&window);
        column->addWidget(field);
        column->addWidget(view);
        view->setModel(&model);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Active, QPalette::Highlight, Qt::blue);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, k.otherInactiveColours ? Qt::gray : Qt::blue);
        view->setPalette(palette);
        // Row 2 selected, row 5 current (moved to with Ctrl, the selection kept).
        view->selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (k.current)
            view->selectionModel()->setCurrentIndex(model.index(5, 0), QItemSelectionModel::NoUpdate);
        window.resize(300, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << k.what;
        field->setFocus();
        QTest::qWait(20);

        painted::PaintedRegion painted;
        view->viewport()->installEventFilter(&painted);
        view->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        const QRegion in = painted.region;
        painted.region = {};
        field->setFocus();
        QTest::qWait(20);
        const QRegion out = painted.region;

        ASSERT_TRUE(view->currentIndex().isValid()) << k.what;
        const QRect current = view->visualRect(view->currentIndex());
        for (const QRegion &region : {in, out})
            EXPECT_TRUE(region.contains(QRect(0, current.top(), view->viewport()->width(), current.height()))) << k.what;
        if (k.current)
            EXPECT_EQ(view->currentIndex().row(), 5) << k.what;
        else
            EXPECT_EQ(view->currentIndex().row(), 0) << k.what;
        // The selection is drawn otherwise without the focus only in other inactive colours.
        const QRect selected = view->visualRect(model.index(2, 0));
        if (k.otherInactiveColours) {
            for (const QRegion &region : {in, out})
                EXPECT_TRUE(region.contains(selected)) << k.what;
        }
    }
}
