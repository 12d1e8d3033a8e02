// The "Хаб" menu's submenu of the hub's own commands: refreshed on every registry change and
// focus change, it keeps no menu of an earlier fill, and a submenu the user has open is not
// filled again under the pointer.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {
HubUserCommand command(const QStringList &path)
{
    HubUserCommand c;
    c.context = 1;
    c.path = path;
    c.text = QStringLiteral("<%[mynick]> ") + path.join(QLatin1Char(' ')) + QStringLiteral("|");
    return c;
}

// Two levels of submenus and an entry of the top level; `word` tells one offer from another.
std::vector<HubUserCommand> nested(const QString &word)
{
    return {command({QStringLiteral("Users"), QStringLiteral("Kick ") + word}),
            command({QStringLiteral("Users"), QStringLiteral("Ops"), QStringLiteral("Ban ") + word}),
            command({QStringLiteral("Rules ") + word})};
}

QStringList entries(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions())
        out << action->text();
    return out;
}

struct HubCommandsMenu : ::testing::Test {
    std::vector<HubUserCommand> offered = nested(QStringLiteral("one"));
    std::unique_ptr<ApplicationMenus> menus;

    void SetUp() override
    {
        LanguageSelection::shared().select(AppLanguage::russian);
        ApplicationMenus::Commands commands;
        commands.hubActions = [this]() -> std::optional<HubBrowserCommandActions> {
            HubBrowserCommandActions actions;
            actions.hub = QStringLiteral("Test hub");
            actions.commands = offered;
            actions.runCommand = [](const HubUserCommand &) {};
            return actions;
        };
        menus = std::make_unique<ApplicationMenus>(std::move(commands));
    }
    QMenu &submenu() { return *menus->hubCommandsMenu(); }
    int objects() { return int(submenu().findChildren<QObject *>().size()); }
};
}

TEST_F(HubCommandsMenu, ThousandRefreshesLeaveTheSameNumberOfMenus)
{
    menus->refreshHub();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries(submenu()) == (QStringList{QStringLiteral("Users"), QStringLiteral("Rules one")}); }));
    const int made = objects();
    const int submenus = int(submenu().findChildren<QMenu *>().size());
    EXPECT_EQ(submenus, 2);
    // The hub's offer changes between refreshes, so every refresh fills the menu again.
    for (int i = 0; i < 1000; ++i) {
        offered = nested(i % 2 ? QStringLiteral("one") : QStringLiteral("two"));
        menus->refreshHub();
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(entries(submenu()), (QStringList{QStringLiteral("Users"), QStringLiteral("Rules one")}));
    EXPECT_EQ(objects(), made);
    EXPECT_EQ(int(submenu().findChildren<QMenu *>().size()), submenus);
}

TEST_F(HubCommandsMenu, AnOpenMenuIsFilledAgainOnlyOnceItCloses)
{
    menus->refreshHub();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !submenu().actions().isEmpty(); }));
    const QStringList before = entries(submenu());
    submenu().popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return submenu().isVisible(); }));
    QPointer<QAction> hovered = submenu().actions().last();
    submenu().setActiveAction(hovered);

    offered = nested(QStringLiteral("two"));
    menus->refreshHub();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(hovered);
    EXPECT_EQ(submenu().activeAction(), hovered.data());
    EXPECT_EQ(entries(submenu()), before);

    // Closed, it shows the hub's offer of now.
    submenu().hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return entries(submenu()) == (QStringList{QStringLiteral("Users"), QStringLiteral("Rules two")}); }));
}
