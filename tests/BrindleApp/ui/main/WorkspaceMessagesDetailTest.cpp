// The messages section's pane over a scripted hub: the empty state's text and button, the
// selected private conversation's transcript and composer, its unread count cleared only while
// the pane is in front of the user, and the empty state again when the conversation goes.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "BrindleApp/ui/main/WorkspaceMessagesDetail.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "tests/BrindleApp/workspace/IdleHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using hubstoretest::HubStoreFixture;
using peers::waitUntil;

// The one hub store of the test, found by its address once it is connected.
class OneHub : public workspacetest::IdleHubRegistry {
public:
    // Holds only a reference, so the store has to outlive this registry.
    explicit OneHub(HubBrowserStore &store) : m_store(store) {}
    using IdleHubRegistry::stores;
    QList<HubBrowserStore *> stores() const override { return {&m_store}; }
    QList<HubBrowserStore *> connectedStores() const override
    {
        // The test is for a session, so the list is empty until the store has one, while stores()
        // gives the store in either case.
        return m_store.hasSession() ? QList<HubBrowserStore *>{&m_store} : QList<HubBrowserStore *>{};
    }
    HubBrowserStore *store(const QString &address) const override
    {
        // The address is checked first because a store may have none yet. The match is exact, so a
        // lookup has to use the canonical spelling, as key() does.
        return m_store.activeAddress() && m_store.activeAddress()->canonicalURL() == address ? &m_store : nullptr;
    }

private:
    HubBrowserStore &m_store;
};

// Members are destroyed in reverse order, so the window takes the pane with it before the registry
// and the tabs that the pane was given go away. Keep the window declared after them.
struct MessagesDetailTest : HubStoreFixture {
    WorkspaceTabs tabs;
    std::unique_ptr<OneHub> hubs;
    QWidget window;
    // Null until build() runs; from then on the window owns it as its parent.
    WorkspaceMessagesDetail *detail = nullptr;
    int begun = 0;

    // Call it once per test, as the window takes a single layout. Calling it before or after
    // connected() decides whether the pane starts without a hub or finds one already there.
    void build(std::optional<UserMenuContext> menu = std::nullopt)
    {
        hubs = std::make_unique<OneHub>(*store);
        WorkspaceMessagesDetail::Inputs in;
        in.hubs = hubs.get();
        in.userMenu = std::move(menu);
        in.begin = [this] { ++begun; };
        detail = new WorkspaceMessagesDetail(tabs, std::move(in), &window);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(detail);
        window.resize(800, 500);
        // The window has to be on screen: emptyTitle() counts visible labels only, and a
        // conversation is marked read only while the pane is in front.
        window.show();
    }
    // An empty scope is the main chat, a nick is the private conversation with that person. An
    // absent scope reads as a default conversation, so the tests first wait until the conversation
    // exists.
    qint64 unread(const QString &scope) const { return store->chat().conversations.value(scope).unread; }
    // A hidden placeholder gives an empty string, so a title still in the widget tree behind a
    // transcript does not pass for the empty state.
    QString emptyTitle() const
    {
        auto *title = detail->findChild<QLabel *>(QStringLiteral("workspace.placeholder.title"));
        return title && title->isVisible() ? title->text() : QString();
    }
    QPushButton *beginButton() const { return detail->findChild<QPushButton *>(QStringLiteral("messages.begin")); }
    QStringList shownLines() const
    {
        QStringList out;
        if (detail->chat())
            for (HubChatLine *line : detail->chat()->lines())
                out.append(line->text()->text());
        return out;
    }
    // Dereferences the active address, so it may be called only once the store is connected.
    WorkspaceConversation key(const QString &nick) const { return {store->activeAddress()->canonicalURL(), nick}; }
};

TEST_F(MessagesDetailTest, EmptyStateSaysWhetherAnyConversationExistsAndOffersANewOne)
{
    // Built before connecting, to see the state with neither a hub nor a conversation: the button
    // is there but disabled.
    build();
    EXPECT_EQ(emptyTitle(), L10n::tr(ru("Личных сообщений нет")));
    ASSERT_TRUE(beginButton());
    EXPECT_FALSE(beginButton()->isEnabled());

    ASSERT_TRUE(connected());
    // The second field is the conversation's scope: bob here makes the line private, while
    // std::nullopt, as in the next test, puts it in the main chat.
    receive({{1, QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("psst"), false}});
    ASSERT_TRUE(waitUntil([&] { return store->chat().conversations.contains(QStringLiteral("bob")); }, 5000));
    detail->refresh();
    EXPECT_EQ(emptyTitle(), L10n::tr(ru("Разговор не выбран")));
    ASSERT_TRUE(beginButton() && beginButton()->isEnabled());
    beginButton()->click();
    EXPECT_EQ(begun, 1);
    EXPECT_FALSE(detail->chat());
    // Nothing shown: the conversation keeps its unread line.
    EXPECT_EQ(unread(QStringLiteral("bob")), 1);
}

TEST_F(MessagesDetailTest, TheSelectedConversationIsReadAnsweredAndMarkedReadOnlyWhileInFront)
{
    ASSERT_TRUE(connected());
    receive({{1, std::nullopt, QStringLiteral("carol"), QStringLiteral("hello all"), false},
             {2, QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("psst"), false}});
    ASSERT_TRUE(waitUntil([&] { return store->chat().conversations.contains(QStringLiteral("bob")); }, 5000));
    // Taken before the pane exists, so the later comparison shows that opening bob's conversation
    // left this count alone.
    const qint64 mainUnread = unread(QString());
    build(UserMenuContext{});
    tabs.setSelectedConversation(key(QStringLiteral("bob")));
    ASSERT_TRUE(waitUntil([&] { return detail->chat() != nullptr; }, 5000));
    EXPECT_EQ(detail->chat()->selection(), QStringLiteral("bob"));
    // Two lines came in, but carol's belongs to the main chat, so only bob's is shown.
    EXPECT_EQ(shownLines().size(), 1);
    EXPECT_TRUE(shownLines().join(u'\n').contains(QStringLiteral("psst"))) << shownLines().join(u'\n').toStdString();
    EXPECT_EQ(unread(QStringLiteral("bob")), 0);
    // Showing a private conversation reads that one, not the main chat.
    EXPECT_EQ(unread(QString()), mainUnread);
    ASSERT_TRUE(detail->personMenu());
    EXPECT_EQ(detail->personMenu()->text(), QStringLiteral("bob"));

    // The answer goes to bob, not to the main chat.
    HubChatDraftEdit *field = detail->chat()->composer()->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("hi bob"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return fake().count(QStringLiteral("sendChat")) == 1; }, 5000));
    EXPECT_EQ(fake().lastChat.first, QStringLiteral("hi bob"));
    EXPECT_EQ(fake().lastChat.second, std::optional(QStringLiteral("bob")));

    // Minimised, a new line waits unread; restored, it is read.
    ASSERT_TRUE(waitUntil([&] { return !store->isBusy(); }, 5000));
    window.showMinimized();
    // The change of window state has to be processed before the pane is asked whether it is on
    // screen.
    QApplication::processEvents();
    EXPECT_FALSE(detail->isOnScreen());
    receive({{3, QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("still there?"), false}});
    ASSERT_TRUE(waitUntil([&] { return unread(QStringLiteral("bob")) == 1; }, 5000));
    // A count of 1 might be seen just before a late marking as read. The pause gives that time to
    // happen, and the count is then checked again.
    QTest::qWait(50);
    EXPECT_EQ(unread(QStringLiteral("bob")), 1);
    // Nothing calls refresh() here: coming back on screen has to clear the count by itself.
    window.showNormal();
    EXPECT_TRUE(waitUntil([&] { return unread(QStringLiteral("bob")) == 0; }, 5000));
    EXPECT_TRUE(shownLines().join(u'\n').contains(QStringLiteral("still there?")));

    // Closed from the composer: the pane falls back to its empty state.
    store->drafts().set(QStringLiteral("/close"), QStringLiteral("bob"));
    // Sends the draft stored under bob's scope, without typing. Bob's was the only private
    // conversation, so the title becomes the one for no messages at all, not the one for none
    // selected.
    detail->chat()->composer()->send();
    EXPECT_TRUE(waitUntil([&] { return !detail->chat() && emptyTitle() == L10n::tr(ru("Личных сообщений нет")); }, 5000))
        << emptyTitle().toStdString();
}

// The person menu is built afresh at each opening: the slot submenu of an earlier opening goes
// with its item, so the menu holds one however often it is opened.
TEST_F(MessagesDetailTest, ThePersonMenuHoldsOneSlotSubmenuHoweverOftenItOpens)
{
    ASSERT_TRUE(connected());
    receive({{1, QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("psst"), false}});
    ASSERT_TRUE(waitUntil([&] { return store->chat().conversations.contains(QStringLiteral("bob")); }, 5000));
    UserMenuContext context;
    // A Sharing with none of its hooks set is enough for the slot submenu to be offered; the test
    // never triggers its actions.
    context.sharing = UserMenuContext::Sharing{};
    build(context);
    tabs.setSelectedConversation(key(QStringLiteral("bob")));
    ASSERT_TRUE(waitUntil([&] { return detail->personMenu() != nullptr; }, 5000));
    // The same menu pointer serves all the openings, so the menu has to be refilled in place, not
    // replaced.
    QMenu *menu = detail->personMenu()->menu();
    ASSERT_TRUE(menu);
    const auto slotItems = [menu] {
        int n = 0;
        for (QAction *action : menu->actions())
            n += action->menu() && action->text() == L10n::tr(ru("Дать слот")) ? 1 : 0;
        return n;
    };
    // Were each opening to leave its submenu behind, the second would already count 2 and stop the
    // test there.
    for (int opening = 0; opening < 12; ++opening) {
        // popup() returns at once, unlike exec(), so the items can be counted while the menu is
        // open.
        menu->popup(detail->personMenu()->mapToGlobal(QPoint(0, 0)));
        ASSERT_EQ(slotItems(), 1) << opening;
        menu->hide();
        QApplication::processEvents();
    }
    // Looks at the child objects, not the actions: a submenu whose item is gone but which the menu
    // still owns would show up here and not in slotItems().
    EXPECT_EQ(menu->findChildren<QMenu *>().size(), 1);
}

TEST_F(MessagesDetailTest, ASelectionOfAnUnknownHubOrNickShowsTheEmptyState)
{
    ASSERT_TRUE(connected());
    build();
    // Each case gets one half wrong: an address that no store has, then the right hub with a nick
    // that has written nothing.
    const WorkspaceConversation cases[] = {
        {QStringLiteral("adc://127.0.0.1:1"), QStringLiteral("bob")}, // no such hub
        key(QStringLiteral("nobody")),                               // no such conversation
    };
    for (const WorkspaceConversation &c : cases) {
        tabs.setSelectedConversation(c);
        // Lets any delayed answer to the selection run first; the refresh then checks that a
        // rebuild does not bring up a chat either.
        QTest::qWait(20);
        detail->refresh();
        EXPECT_FALSE(detail->chat()) << c.hub.toStdString() << " " << c.nick.toStdString();
        EXPECT_EQ(emptyTitle(), L10n::tr(ru("Личных сообщений нет")));
    }
}

}
