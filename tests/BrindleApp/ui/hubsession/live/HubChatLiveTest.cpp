// The hub session against real peers: ncdc and our store on one real uhub. Chat goes both ways
// through the chat pane and composer; a private message from ncdc makes a conversation row with
// its unread count and a desktop notification (through a recording poster), which is held back
// while that conversation is selected in the active app and shown again once the app is not
// active. Screenshots of the session pane with chat and users in both languages.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/ShellHooks.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/hubsession/HubUsersBars.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using interop::waitFor;

class RecordingPoster : public NotificationPoster {
public:
    void post(const SystemNotification &n) override { posted.append(n); }
    void requestAuthorization(std::function<void(bool)> completion) override { completion(true); }
    QList<SystemNotification> posted;
};

// The one store the shell's chat hook asks about.
class OneHub : public ShellHubRegistry {
public:
    explicit OneHub(HubBrowserStore &store) : m_store(store) {}
    std::optional<HubFacts> hub(const QString &address) const override
    {
        if (!m_store.activeAddress() || m_store.activeAddress()->canonicalURL() != address)
            return std::nullopt;
        return HubFacts{m_store.title(), m_store.activeNickname()};
    }
    std::optional<HubFavorite> favorite(const QString &) const override { return std::nullopt; }
    std::vector<HubFavorite> favoriteHubs() const override { return {}; }
    QString defaultNickname() const override { return {}; }
    int uploadLimit() const override { return 0; }
    void setUploadLimit(int) override {}
    void publishUploadLimit() override {}

private:
    HubBrowserStore &m_store;
};

bool hasLine(const HubChatView &pane, const QString &from, const QString &text)
{
    for (const HubChatLine *line : pane.lines()) {
        if (line->value().message.from == from && line->value().message.text == text)
            return true;
    }
    return false;
}

TEST(HubChatLive, ChatBothWaysAndAPrivateMessageFromNcdc)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    const QString home = kxtest::testHome() + QStringLiteral("/chat-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString session = home + QStringLiteral("/session");
    ASSERT_TRUE(QDir().mkpath(session));

    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdc.start(session));
    for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active false", "/set tls_policy disabled"})
        ncdc.type(QString::fromLatin1(line));

    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    // The screenshots show the icons a desktop's theme gives.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    std::vector<std::shared_ptr<HubSessionPort>> made;
    auto store = std::make_unique<HubBrowserStore>(defaults, nullptr, nullptr, [&made, helper] {
        made.push_back(HubSessionAdapter::make(helper));
        return made.back();
    });

    // Notifications go through the same gate and hook as in the app, into a recording poster.
    auto poster = std::make_shared<RecordingPoster>();
    auto now = std::chrono::steady_clock::now();
    SessionNotifications notices(defaults, poster, [&now] { return now; });
    ASSERT_TRUE(notices.setOn(SessionNotice::privateMessage, true));
    WorkspaceTabs tabs;
    bool appActive = true;
    notices.setIsShowing(ShellHooks::noticeFilter(&tabs, [&appActive] { return appActive; }));
    auto registry = std::make_shared<OneHub>(*store);
    const ShellHooks::ChatLines hook = ShellHooks::chatLines(QPointer<SessionLog>(), &notices, registry);
    store->onChatLines = [hook](const QString &address, const std::vector<HubChatMessage> &lines) {
        hook(address, QList<HubChatMessage>(lines.begin(), lines.end()));
    };

    ASSERT_TRUE(store->connect(url, QStringLiteral("kxchat"), QString(), HubTextEncoding::utf8, false, true, HubCounts{1, 0, 0}, 0).ok());
    HubChatView pane(*store, std::nullopt, {});
    pane.resize(1000, 600);
    pane.show();
    HubSessionView sessionPane(*store, defaults, {}, {});
    sessionPane.resize(1200, 760);
    sessionPane.show();
    ASSERT_TRUE(waitFor([&] { return store->isConnected(); }, 40000)) << store->status().toStdString();
    ASSERT_TRUE(ncdc.openHub(QStringLiteral("test"), url, [&] {
        return store->users().directory().users.contains(QStringLiteral("kxpeer"));
    })) << ncdc.screen().toStdString();
    const QString hubKey = store->activeAddress()->canonicalURL();

    // Ours to ncdc, typed into the composer and sent as Return would.
    store->drafts().set(QStringLiteral("hello from kx"), QString());
    pane.composer()->send();
    ASSERT_TRUE(waitFor([&] { return ncdc.screen().contains(QStringLiteral("hello from kx")); }, 20000)) << ncdc.screen().toStdString();
    EXPECT_TRUE(store->drafts().draft(QString()).isEmpty());
    ASSERT_TRUE(waitFor([&] { return hasLine(pane, QStringLiteral("kxchat"), QStringLiteral("hello from kx")); }, 10000));

    // ncdc's to us, shown as a row of the main chat.
    ncdc.type(QStringLiteral("hi from ncdc"));
    ASSERT_TRUE(waitFor([&] { return hasLine(pane, QStringLiteral("kxpeer"), QStringLiteral("hi from ncdc")); }, 20000));

    // A private message: its own conversation with an unread count, and a notification.
    ncdc.type(QStringLiteral("/msg kxchat private one"));
    ASSERT_TRUE(waitFor([&] { return store->chat().conversations.value(QStringLiteral("kxpeer")).unread == 1; }, 20000))
        << ncdc.screen().toStdString();
    EXPECT_FALSE(hasLine(pane, QStringLiteral("kxpeer"), QStringLiteral("private one"))); // not in the main chat
    ASSERT_EQ(poster->posted.size(), 1);
    EXPECT_EQ(poster->posted.front().body, QStringLiteral("private one"));
    EXPECT_TRUE(poster->posted.front().title.contains(QStringLiteral("kxpeer")));

    // That conversation selected in the active app: the user is reading it, no notification.
    now += std::chrono::seconds(11);
    tabs.setSection(WorkspaceSection::messages);
    tabs.setSelectedConversation(WorkspaceConversation{hubKey, QStringLiteral("kxpeer")});
    ncdc.type(QStringLiteral("/msg kxchat private two"));
    ASSERT_TRUE(waitFor([&] { return store->chat().conversations.value(QStringLiteral("kxpeer")).unread == 2; }, 20000));
    EXPECT_EQ(poster->posted.size(), 1);
    EXPECT_EQ(notices.withheld(), 1);

    // The same selection while another application is active: notified again.
    now += std::chrono::seconds(11);
    appActive = false;
    ncdc.type(QStringLiteral("/msg kxchat private three"));
    ASSERT_TRUE(waitFor([&] { return store->chat().conversations.value(QStringLiteral("kxpeer")).unread == 3; }, 20000));
    ASSERT_EQ(poster->posted.size(), 2);
    EXPECT_EQ(poster->posted.back().body, QStringLiteral("private three"));

    // Shown in a pane of its own, the conversation is read.
    HubChatView conversation(*store, QStringLiteral("kxpeer"), true, std::nullopt, {});
    conversation.resize(1000, 600);
    conversation.show();
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("kxpeer")).unread, 0);
    EXPECT_EQ(conversation.lines().size(), 3);
    EXPECT_TRUE(hasLine(conversation, QStringLiteral("kxpeer"), QStringLiteral("private three")));

    // The session pane: the main chat beside the users, in both languages.
    ASSERT_TRUE(waitFor([&] { return sessionPane.users()->table().rows().size() == 2; }, 10000));
    const QString shots = QStringLiteral(KX_BINARY_DIR "/screenshots/");
    QDir().mkpath(shots);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        HubSessionView shown(*store, defaults, {}, {});
        shown.resize(1200, 760);
        shown.show();
        ASSERT_TRUE(waitFor([&] { return shown.users()->table().rows().size() == 2 && shown.chat()->lines().size() >= 2; }, 10000));
        waitFor([] { return false; }, 300);
        EXPECT_TRUE(shown.users()->statusBar()->leading().contains(QStringLiteral("2 ")));
        EXPECT_TRUE(shown.grab().save(shots + QStringLiteral("hub-session-") + suffix + QStringLiteral(".png")));
        HubChatView privateChat(*store, QStringLiteral("kxpeer"), true, std::nullopt, {});
        privateChat.resize(900, 500);
        privateChat.show();
        waitFor([] { return false; }, 300);
        EXPECT_TRUE(privateChat.grab().save(shots + QStringLiteral("hub-chat-") + suffix + QStringLiteral(".png")));
    }
    LanguageSelection::shared().select(AppLanguage::russian);

    hubtest::endRealHubSessions(made);
    ncdc.stop();
    hub.stop();
}

}
