// The folder confirmation as a widget: its priority row, and how each way out answers.
#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

DownloadAlert alert(std::optional<DownloadPriorityChoice> priority)
{
    return DownloadAlert{QStringLiteral("Title"), QStringLiteral("Text"),
                         {QStringLiteral("Add"), QStringLiteral("Cancel"), QStringLiteral("Elsewhere")}, priority};
}

} // namespace

TEST(DownloadPanels, ThePriorityChoiceStartsAtTheRequestsPriorityAndAnswersWithTheChosenOne)
{
    std::optional<DownloadAlertAnswer> answer;
    QDialog *dialog = WidgetDownloadPanels::makeAlert(alert(DownloadPriorityChoice{QueuePriority::high, true}), nullptr,
                                                      [&](DownloadAlertAnswer a) { answer = a; });
    auto *choice = dialog->findChild<QComboBox *>(WidgetDownloadPanels::priorityName);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->accessibleName(), L10n::tr(ru("Приоритет")));
    EXPECT_EQ(choice->itemText(0), L10n::tr(ru("Авто (по размеру)")));
    EXPECT_EQ(choice->currentData().toInt(), rawValue(QueuePriority::high));
    choice->setCurrentIndex(choice->findData(rawValue(QueuePriority::paused)));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button0")), Qt::LeftButton);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->button, 0);
    EXPECT_EQ(answer->priority, QueuePriority::paused);
    delete dialog;
}

TEST(DownloadPanels, AutoGivesNoPriorityAndClosingTheWindowCancels)
{
    std::vector<DownloadAlertAnswer> answers;
    QDialog *dialog = WidgetDownloadPanels::makeAlert(alert(DownloadPriorityChoice{std::nullopt, false}), nullptr,
                                                      [&](DownloadAlertAnswer a) { answers.push_back(a); });
    auto *choice = dialog->findChild<QComboBox *>(WidgetDownloadPanels::priorityName);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->itemText(0), L10n::tr(ru("Авто")));
    EXPECT_EQ(choice->currentIndex(), 0);
    dialog->reject();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front().button, 1);
    EXPECT_FALSE(answers.front().priority);
    delete dialog;

    QDialog *plain = WidgetDownloadPanels::makeAlert(alert(std::nullopt), nullptr, [&](DownloadAlertAnswer a) { answers.push_back(a); });
    EXPECT_EQ(plain->findChild<QComboBox *>(), nullptr);
    QTest::mouseClick(plain->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button2")), Qt::LeftButton);
    EXPECT_EQ(answers.back().button, 2);
    delete plain;
}
