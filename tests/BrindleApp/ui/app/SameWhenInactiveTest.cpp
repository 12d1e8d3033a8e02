// A table whose palette draws the same in an inactive window is not repainted when its window
// goes to the back and comes to the front again; one whose inactive colours differ is, and the
// widgets inside the table are told of the change either way.
#include "BrindleApp/ui/app/SameWhenInactive.h"

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class Count : public QObject {
public:
    int paints = 0;
    int activations = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        activations += event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate;
        return false;
    }
};

} // namespace

TEST(SameWhenInactive, OnlyATableDrawnOtherwiseInAnInactiveWindowIsRepaintedOnActivation)
{
    struct Case {
        const char *what;
        bool otherInactiveColours;
        bool repainted;
    };
    for (const Case &k : {Case{"same colours", false, false}, Case{"other inactive highlight", true, true}}) {
        QStandardItemModel model(20, 3);
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                model.setItem(r, c, new QStandardItem(QStringLiteral("%1.%2").arg(r).arg(c)));
        QTableView table;
        table.setModel(&model);
        table.selectRow(2);
        // A view with the focus repaints as it loses it, whatever its colours.
        table.setFocusPolicy(Qt::NoFocus);
        QPalette palette = table.palette();
        palette.setColor(QPalette::Active, QPalette::Highlight, Qt::blue);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, k.otherInactiveColours ? Qt::gray : Qt::blue);
        table.setPalette(palette);
        auto *inside = new QLabel(QStringLiteral("inside"), table.viewport());
        SameWhenInactive::apply(&table);
        table.resize(300, 300);
        QWidget other;
        other.resize(100, 100);
        table.show();
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        table.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&table)) << k.what;
        QTest::qWait(20);

        Count viewport;
        Count label;
        table.viewport()->installEventFilter(&viewport);
        inside->installEventFilter(&label);
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other)) << k.what;
        table.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&table)) << k.what;
        QTest::qWait(20);
        EXPECT_EQ(viewport.paints > 0, k.repainted) << k.what;
        EXPECT_EQ(label.activations, 2) << k.what;
    }
}
