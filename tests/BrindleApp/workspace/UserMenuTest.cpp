// The user menu: which items show and are enabled for the selection, friends, slot grants, and
// "compare with queue" cut to 50 users and stoppable.
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/workspace/UserMenu.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "tests/BrindleApp/workspace/IdleHubRegistry.h"
#include "support/InterfaceLanguageTest.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace {
using K = UserMenuItem::Kind;
using Outcome = Result<UserQueueCommands::Matched, UserQueueCommands::Failure>;

const QString hubA = QStringLiteral("adc://a.example:411/");

// Knows which nicks are online on which store; everything else is never asked here.
class FakeRegistry : public workspacetest::IdleHubRegistry {
public:
    // A nick that was not inserted yields an empty list, which is how a test makes a user offline.
    QHash<QString, QList<HubBrowserStore *>> online;
    using IdleHubRegistry::stores;
    // Declaring this overload hides the base's stores() without arguments, hence the using line
    // above. The hub argument is ignored, so a nick is online whatever address the test passes.
    QList<HubBrowserStore *> stores(const QString &nick, const std::optional<QString> &) const override
    {
        return online.value(nick);
    }
};

// Stands in for fetching and matching one user's list. The nickname is taken by value because the
// coroutine outlives the call that started it; the list behind asked must live until it ends.
QCoro::Task<Outcome> fetched(QString nickname, QStringList *asked)
{
    // Recorded before the first suspension, so a test can see that a user's turn has begun while
    // it is still running.
    asked->append(nickname);
    // Suspending hands control back to the event loop, which gives a test room to cancel or
    // abandon between two users.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return UserQueueCommands::Matched{1, 1, 0};
}

// Members are built in this order and destroyed in reverse: the stores and favorites are made from
// defaults, which lies in dir, so dir must come first and go last.
struct UserMenu : kxtest::InterfaceLanguageTest {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path()};
    FavoriteUserStore favorites{defaults};
    // The session factory returns null, so the store has no hub session; the tests use it as the
    // place where a user is found online.
    HubBrowserStore storeA{defaults, nullptr, nullptr, [] { return std::shared_ptr<HubSessionPort>(); }};
    HubBrowserStore storeB{defaults, nullptr, nullptr, [] { return std::shared_ptr<HubSessionPort>(); }};
    FakeRegistry registry;
    QStringList reports;
    QStringList asked;
    int queueChanges = 0;

    // The context holds pointers to the fixture's members and lambdas that capture it, so a menu
    // or match made from it must not be used after the test ends.
    UserMenuContext context()
    {
        UserMenuContext c;
        c.registry = &registry;
        c.queue = UserMenuContext::Queue{
            [this](HubBrowserStore *, std::stop_token) {
                // The stop token is ignored here, so a cancelled comparison still lets the user in
                // progress finish and stops before the next one.
                return UserQueueCommands::MatchOne([this](QString nick) { return fetched(std::move(nick), &asked); });
            },
            [](const QString &) { return UserQueueCommands::Removal{}; }};
        // The last callable answers false: nothing is shared, which ASlotWhileNothingIsShared
        // depends on.
        c.sharing = UserMenuContext::Sharing{{}, {}, [] { return false; }};
        c.favorites = &favorites;
        c.openFileList = [](HubBrowserStore *, const QString &) {};
        c.writeMessage = [](HubBrowserStore *, const QString &) {};
        c.report = [this](const QString &line) { reports.append(line); };
        c.queueChanged = [this] { ++queueChanges; };
        return c;
    }
    // Indexes the items by kind for lookup. A kind the menu does not offer reads as an empty title
    // and false through value(), so expecting false does not tell a disabled item from an absent
    // one; expecting the title does.
    static QHash<K, std::pair<QString, bool>> shown(const UserMenuItems &menu)
    {
        QHash<K, std::pair<QString, bool>> out;
        for (const UserMenuItem &i : menu.items())
            if (i.kind != K::divider)
                out.insert(i.kind, {i.title, i.enabled});
        return out;
    }
    // Runs the event loop on this thread, since the coroutines' timers fire there. After ten
    // seconds it gives up without failing, so callers check isFinished() themselves.
    static void waitUntil(const std::function<bool()> &done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
    }
    void waitFor(const std::shared_ptr<UserMenuMatch> &match) { waitUntil([&] { return match->isFinished(); }); }
};
}

TEST_F(UserMenu, NobodySelected)
{
    use(AppLanguage::russian);
    const auto items = shown(UserMenuItems({}, context(), true));
    // With nobody selected the title is the plural one; a single person gets the singular.
    EXPECT_EQ(items.value(K::copyNicks), std::pair(u8("Скопировать ники"), false));
    EXPECT_FALSE(items.value(K::removeSources).second);
    EXPECT_FALSE(items.value(K::match).second);
    EXPECT_FALSE(items.value(K::openFileList).second);
    EXPECT_EQ(items.value(K::friends), std::pair(u8("Добавить в друзья"), false));
}

TEST_F(UserMenu, OnePersonOnlineAndOffline)
{
    use(AppLanguage::russian);
    // Only bob is put online; carol, asked for further down, has no entry and so counts as
    // offline.
    registry.online.insert(QStringLiteral("bob"), {&storeA});
    auto items = shown(UserMenuItems({{QStringLiteral("bob"), hubA}}, context(), true));
    for (K k : {K::openFileList, K::match, K::writeMessage, K::copyNicks, K::friends, K::grant, K::removeSources})
        EXPECT_TRUE(items.value(k).second) << int(k);
    EXPECT_EQ(items.value(K::copyNicks).first, u8("Скопировать ник"));

    // Offline (or on a hub that is not connected): shown, but what needs a hub is disabled.
    items = shown(UserMenuItems({{QStringLiteral("carol"), hubA}}, context(), true));
    for (K k : {K::openFileList, K::match, K::writeMessage, K::grant})
        EXPECT_FALSE(items.value(k).second) << int(k);
    for (K k : {K::copyNicks, K::friends, K::removeSources})
        EXPECT_TRUE(items.value(k).second) << int(k);

    // Without the open-list hook or a registry-independent store the items are not offered.
    UserMenuContext bare;
    // A default context has no registry, queue, favorites or hooks, and this person has no hub, so
    // copying the nick is the one item left.
    const auto few = shown(UserMenuItems({{QStringLiteral("bob"), std::nullopt}}, bare, true));
    EXPECT_EQ(few.keys().size(), 1);
    EXPECT_TRUE(few.contains(K::copyNicks));
}

TEST_F(UserMenu, ThreePeopleOfWhomTwoAreFriends)
{
    use(AppLanguage::russian);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two of the three selected people are friends beforehand; cid is not.
    ASSERT_TRUE(favorites.add(QStringLiteral("ann"), hubA, QString(), false, now).ok());
    ASSERT_TRUE(favorites.add(QStringLiteral("bob"), hubA, QString(), false, now).ok());
    registry.online.insert(QStringLiteral("ann"), {&storeA});
    const UserMenuItems menu({{QStringLiteral("bob"), hubA}, {QStringLiteral("ann"), hubA}, {QStringLiteral("cid"), hubA}},
                             context(), true);
    const auto items = shown(menu);
    // One person who is not yet a friend is enough for the item to offer adding.
    EXPECT_EQ(items.value(K::friends), std::pair(u8("Добавить в друзья"), true));
    EXPECT_FALSE(items.value(K::openFileList).second) << "several people: never one store";
    EXPECT_TRUE(items.value(K::match).second) << "one of them is online";
    menu.copyNicks();
    menu.setFriends();
    // Adding skips ann and bob, who are already there: 2 friends plus cid make 3, not 5.
    EXPECT_EQ(favorites.users().size(), 3u);
    EXPECT_EQ(reports.last(), u8("Пользователи добавлены в друзья."));
    // The same menu object gives the new title, so its items follow the favorites as they are now
    // and not as they were when it was built.
    EXPECT_EQ(shown(menu).value(K::friends).first, u8("Убрать из друзей"));
    menu.setFriends();
    EXPECT_TRUE(favorites.users().empty());
    // Nicks are copied sorted, one to a line and without repeats: b, a, b becomes a and b.
    EXPECT_EQ(UserMenuCommands::copiedNicks(menu.targets().isEmpty() ? QList<UserMenuPerson>{}
                                                                      : QList<UserMenuPerson>{{QStringLiteral("b"), {}},
                                                                                              {QStringLiteral("a"), {}},
                                                                                              {QStringLiteral("b"), {}}}),
              QStringLiteral("a\nb"));
}

TEST_F(UserMenu, AFriendOnAnInvalidHubReportsTheAddressError)
{
    use(AppLanguage::russian);
    // The http scheme is not accepted as a hub address, so adding the friend fails.
    UserMenuItems({{QStringLiteral("bob"), QStringLiteral("http://nowhere")}}, context(), true).setFriends();
    // Exactly one line: the error itself, with no success summary after it.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(reports.first().contains(u8("друзьях"))) << "no summary after the failure";
    EXPECT_TRUE(favorites.users().empty());
}

TEST_F(UserMenu, ASlotWhileNothingIsShared)
{
    use(AppLanguage::russian);
    registry.online.insert(QStringLiteral("bob"), {&storeA});
    registry.online.insert(QStringLiteral("ann"), {&storeB});
    UserMenuItems({{QStringLiteral("bob"), hubA}, {QStringLiteral("ann"), hubA}}, context(), true).grant(SlotGrant::week);
    // Two people on two different stores get a slot, yet the warning comes once for the whole
    // action and not once for each person.
    EXPECT_EQ(reports, QStringList{u8("Слот дан, но раздача сейчас пуста: отдавать нечего.")});
}

TEST_F(UserMenu, CompareWithQueueTakesAtMostFiftyUsers)
{
    use(AppLanguage::russian);
    QList<UserMenuPerson> people;
    for (int i = 0; i < 60; ++i) {
        // Padding to two digits keeps name order and selection order the same, u00 to u59, so the
        // cut falls at the same nick in either order.
        const QString nick = QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0'));
        // Odd numbers go to storeA and even ones to storeB, so the limit is seen to hold across
        // hubs and not for each hub.
        registry.online.insert(nick, {i % 2 ? &storeA : &storeB});
        people.append({nick, hubA});
    }
    const auto match = UserMenuItems(people, context(), true).match();
    ASSERT_TRUE(match);
    waitFor(match);
    ASSERT_TRUE(match->isFinished());
    EXPECT_EQ(asked.size(), UserMenuMatch::limit);
    // u50 is the 51st person, the first one past the limit.
    EXPECT_FALSE(asked.contains(QStringLiteral("u50")));
    EXPECT_TRUE(reports.last().startsWith(u8("Сравниваются только первые 50 пользователей из 60.")));
    // The queue change is announced once for the whole comparison, not after each of the 50 users.
    EXPECT_EQ(queueChanges, 1);
}

TEST_F(UserMenu, CompareWithQueueStops)
{
    use(AppLanguage::russian);
    QList<UserMenuPerson> people;
    for (const char *nick : {"a", "b", "c", "d"}) {
        registry.online.insert(QString::fromUtf8(nick), {&storeA});
        people.append({QString::fromUtf8(nick), hubA});
    }
    const auto match = UserMenuItems(people, context(), true).match();
    ASSERT_TRUE(match);
    // Waits until the first user's turn has begun; cancelling before that could leave nobody
    // asked.
    waitUntil([this] { return !asked.isEmpty(); });
    match->cancel();
    waitFor(match);
    ASSERT_TRUE(match->isFinished());
    // b, c and d are never asked, which also shows that users are taken one after another and not
    // all at once.
    EXPECT_EQ(asked, QStringList{QStringLiteral("a")});
    EXPECT_EQ(reports.last(), UserQueueCommands::stopped());
    // A stopped comparison still announces the queue change, unlike an abandoned one.
    EXPECT_EQ(queueChanges, 1);
}

TEST_F(UserMenu, AnAbandonedComparisonReportsNothingMore)
{
    registry.online.insert(QStringLiteral("a"), {&storeA});
    registry.online.insert(QStringLiteral("b"), {&storeA});
    const auto match = UserMenuItems({{QStringLiteral("a"), hubA}, {QStringLiteral("b"), hubA}}, context(), true).match();
    ASSERT_TRUE(match);
    // Counted after match() has started, so a line reported at the start does not matter, just
    // those after abandon().
    const qsizetype before = reports.size();
    match->abandon();
    // An abandoned comparison must still reach its finished state, though it reports nothing and
    // leaves queueChanged uncalled.
    waitFor(match);
    ASSERT_TRUE(match->isFinished());
    EXPECT_EQ(reports.size(), before);
    EXPECT_EQ(queueChanges, 0);
}
