// Every section's status bar looks the same: one line, smaller dimmed text, small controls.
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

// Two bars are styled: one with an empty layout, to find the minimum height, and one too narrow
// for its content, to see how the text gives way.
TEST(WorkspaceStatusBar, OneLineSmallDimmedAndNeverLowerThan32)
{
    QWidget empty;
    new QHBoxLayout(&empty);
    WorkspaceStatusBar::workspaceStatusBar(&empty);
    empty.resize(300, 10);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    // The test asked for a height of 10, so the 32 comes from the styling and not from the resize.
    EXPECT_EQ(empty.height(), 32);

    QWidget bar;
    auto *row = new QHBoxLayout(&bar);
    auto *status = new QLabel(QStringLiteral("Очень длинная строка состояния, которая никак не помещается в узкую полосу"));
    auto *own = new QLabel(QStringLiteral("своя"));
    QPalette red = own->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    // Set before the bar is styled, so the later colour check shows that dimming passes over a
    // label that brought its own palette.
    own->setPalette(red);
    row->addWidget(status);
    row->addStretch(1);
    row->addWidget(own);
    WorkspaceStatusBar::workspaceStatusBar(&bar);
    auto *later = new QCheckBox(QStringLiteral("Только в сети"));
    row->addWidget(later);
    bar.resize(260, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    const QFont body = QApplication::font();
    EXPECT_LT(status->font().pointSizeF(), body.pointSizeF());
    EXPECT_EQ(later->font(), status->font()); // added after the styling, still small
    // With a font height of 16 the bound is 31, while two lines of text would need at least 32.
    EXPECT_LE(status->sizeHint().height(), 2 * status->fontMetrics().height() - 1); // one line
    EXPECT_LT(status->width(), status->fontMetrics().horizontalAdvance(status->text())); // cut, not widening the bar
    EXPECT_LE(bar.width(), 260);
    EXPECT_EQ(own->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_NE(status->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));
    EXPECT_EQ(bar.layout()->contentsMargins(), QMargins(20, 6, 20, 6));
}
