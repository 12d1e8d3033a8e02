// The folder confirmation as a widget: its priority row, and how each way out answers.
#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/downloads/DownloadPlaceItems.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"

#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Operates the confirmation dialog and the folder menu through their own buttons, combo box and
// actions, and reads the outcome from callbacks. The labels here fix the meaning of the answer's
// button number: 0 is Add, 1 Cancel, 2 Elsewhere, and the same number ends the button's object
// name. Only the priority varies between calls, and it decides whether the dialog has a priority
// row. The dialogs have no parent, so each test deletes its own.
DownloadAlert alert(std::optional<DownloadPriorityChoice> priority)
{
    return DownloadAlert{QStringLiteral("Title"), QStringLiteral("Text"),
                         {QStringLiteral("Add"), QStringLiteral("Cancel"), QStringLiteral("Elsewhere")}, priority};
}

} // namespace

TEST(DownloadPanels, ThePriorityChoiceStartsAtTheRequestsPriorityAndAnswersWithTheChosenOne)
{
    std::optional<DownloadAlertAnswer> answer;
    // The first member preselects a priority; the second picks the wording of the automatic entry,
    // "Авто (по размеру)" for true and plain "Авто" for false.
    QDialog *dialog = WidgetDownloadPanels::makeAlert(alert(DownloadPriorityChoice{QueuePriority::high, true}), nullptr,
                                                      [&](DownloadAlertAnswer a) { answer = a; });
    auto *choice = dialog->findChild<QComboBox *>(WidgetDownloadPanels::priorityName);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->accessibleName(), L10n::tr(ru("Приоритет")));
    EXPECT_EQ(choice->itemText(0), L10n::tr(ru("Авто (по размеру)")));
    EXPECT_EQ(choice->currentData().toInt(), rawValue(QueuePriority::high));
    // Looked up by stored value, not by row, so reordering the entries does not matter. A value
    // missing from the list would give -1 and clear the selection.
    choice->setCurrentIndex(choice->findData(rawValue(QueuePriority::paused)));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button0")), Qt::LeftButton);
    // The answer must already be there when the click returns; stopping here also keeps the lines
    // below from reading an empty optional.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->button, 0);
    EXPECT_EQ(answer->priority, QueuePriority::paused);
    delete dialog;
}

TEST(DownloadPanels, AutoGivesNoPriorityAndClosingTheWindowCancels)
{
    // Collects every answer, so a dialog that answered twice would fail the size check.
    std::vector<DownloadAlertAnswer> answers;
    QDialog *dialog = WidgetDownloadPanels::makeAlert(alert(DownloadPriorityChoice{std::nullopt, false}), nullptr,
                                                      [&](DownloadAlertAnswer a) { answers.push_back(a); });
    auto *choice = dialog->findChild<QComboBox *>(WidgetDownloadPanels::priorityName);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->itemText(0), L10n::tr(ru("Авто")));
    EXPECT_EQ(choice->currentIndex(), 0);
    // QDialog takes this same path for Escape, and it has to report button 1, Cancel, although no
    // button was pressed.
    dialog->reject();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front().button, 1);
    EXPECT_FALSE(answers.front().priority);
    delete dialog;

    QDialog *plain = WidgetDownloadPanels::makeAlert(alert(std::nullopt), nullptr, [&](DownloadAlertAnswer a) { answers.push_back(a); });
    EXPECT_EQ(plain->findChild<QComboBox *>(), nullptr);
    QTest::mouseClick(plain->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button2")), Qt::LeftButton);
    // If the click gave no answer, the last entry would still be the first dialog's 1, so this
    // cannot pass by accident.
    EXPECT_EQ(answers.back().button, 2);
    delete plain;
}

TEST(DownloadPlaceItems, TheMenuPutsIntoAFolderOrAsks)
{
    DownloadPlaceMenu places;
    places.named = {{QStringLiteral("Films"), QStringLiteral("/srv/films"), true},
                    {QStringLiteral("Gone (x)"), QStringLiteral("/srv/gone"), false}};
    places.recent = {{QStringLiteral("dl"), QStringLiteral("/srv/dl"), true}};
    QMenu menu;
    std::vector<DownloadPlace> put;
    DownloadPlaceItems::fill(menu, places, [&](DownloadPlace p) { put.push_back(p); });
    const QList<QAction *> actions = menu.actions();
    ASSERT_EQ(actions.size(), 6); // two favourites, separator, one recent, separator, another folder
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_EQ(actions[0]->toolTip(), QStringLiteral("/srv/films"));
    // Action 3 is the recent folder and 5 the entry that asks; 2 and 4 are the separators, so a
    // new group shifts these numbers.
    actions[3]->trigger();
    actions[5]->trigger();
    ASSERT_EQ(put.size(), 2u);
    EXPECT_EQ(put[0], DownloadPlace::into(QUrl::fromLocalFile(QStringLiteral("/srv/dl"))));
    EXPECT_EQ(put[1], DownloadPlace::ask());

    QMenu empty;
    // With no places at all the separators go too, leaving just the entry that asks for a folder.
    DownloadPlaceItems::fill(empty, {}, [](DownloadPlace) {});
    ASSERT_EQ(empty.actions().size(), 1);
    EXPECT_EQ(empty.actions().front()->text(), L10n::tr(ru("Другая папка…")));
}
