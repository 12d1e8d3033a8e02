// Return on a table acts only when there is something to act on; otherwise the key travels on to
// the window (here a dialog whose default button takes it).
#include "BrindleApp/ui/app/ReturnKeyAction.h"

#include <QDialog>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(ReturnKeyAction, ActsWhenItCanAndOtherwiseLetsTheKeyTravelOn)
{
    struct Case {
        const char *name;
        bool acts;
        int key;
        Qt::KeyboardModifiers modifiers;
        int actions;      // how often the table's action ran
        bool defaultUsed; // whether the dialog's default button took the key
    };
    const Case cases[] = {
        {"something chosen", true, Qt::Key_Return, Qt::NoModifier, 1, false},
        {"nothing chosen", false, Qt::Key_Return, Qt::NoModifier, 1, true},
        {"keypad Enter, something chosen", true, Qt::Key_Enter, Qt::KeypadModifier, 1, false},
        {"Ctrl+Return is not ours", true, Qt::Key_Return, Qt::ControlModifier, 0, false},
    };
    for (const Case &c : cases) {
        QDialog dialog;
        auto *column = new QVBoxLayout(&dialog);
        auto *table = new QTableView(&dialog);
        QStandardItemModel model(2, 2);
        table->setModel(&model);
        column->addWidget(table);
        auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setDefault(true);
        column->addWidget(ok);
        bool defaultUsed = false;
        QObject watching;
        QObject::connect(ok, &QPushButton::clicked, &watching, [&defaultUsed] { defaultUsed = true; });
        int actions = 0;
        new ReturnKeyAction(table, [&actions, acts = c.acts] {
            ++actions;
            return acts;
        });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << c.name;
        table->setFocus();
        QTest::keyClick(table, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(actions, c.actions) << c.name;
        EXPECT_EQ(defaultUsed, c.defaultUsed) << c.name;
    }
}
