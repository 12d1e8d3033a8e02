// The hub menu's items for the focused window, the window's actions on its store and the
// registry, and trusting a certificate: a switched-off hub is refused before anything is pinned.
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/hubwindow/HubBrowserStatus.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/hubwindow/HubWindowState.h"
#include "BrindleApp/hubwindow/HubFavoritesFilter.h"
#include "BrindleApp/hubwindow/HubListRows.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceStoreReading.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "AppLocalization/LanguageSelection.h"

#include <gtest/gtest.h>

namespace {
using K = HubMenuItem::Kind;
using hubstoretest::waitUntil;

// A registry that connects nothing. Its public fields are the answers the code under test reads,
// set by the test beforehand, and calls keeps commands as text in the order they came. Opened
// configurations go into a list of their own. Lookups by address find nothing, and live feeds both
// store lists without owning the stores.
class FakeRegistry : public WorkspaceHubRegistry {
public:
    QSet<QString> disabled;
    bool running = false;
    int waiting = 0;
    int marked = 0;
    QStringList calls;
    QList<HubConnectionConfiguration> opened;
    QList<HubBrowserStore *> live;
    QList<HubBrowserStore *> stores() const override { return live; }
    QList<HubBrowserStore *> connectedStores() const override { return live; }
    HubBrowserStore *store(const QString &) const override { return nullptr; }
    QList<HubBrowserStore *> stores(const QString &, const std::optional<QString> &) const override { return {}; }
    SearchCenter *searches() const override { return nullptr; }
    QSet<QString> disabledAddresses() const override { return disabled; }
    void forgetAttempts(const QString &a) override { calls.append(QStringLiteral("forget ") + a); }
    Result<Unit, HubError> open(const HubConnectionConfiguration &c) override
    {
        opened.append(c);
        return Unit{};
    }
    void request(const QString &a) override { calls.append(QStringLiteral("request ") + a); }
    void disconnect(HubBrowserStore *) override { calls.append(QStringLiteral("disconnect")); }
    Result<Unit, QString> reconnect(HubBrowserStore *) override { return Unit{}; }
    void reconnectWaiting() override { calls.append(QStringLiteral("reconnectWaiting")); }
    // The two texts tell a start at launch from one made later; the menu's connectMarked has to
    // arrive as auto.
    void startAutoConnect(bool atLaunch) override { calls.append(atLaunch ? QStringLiteral("auto launch") : QStringLiteral("auto")); }
    bool autoConnectRunning() const override { return running; }
    int waitingCount() const override { return waiting; }
    int markedCount() const override { return marked; }
    void reportProblem(const QString &, const QString &) override {}
};

// Indexes the menu for lookups by kind. Separators are left out because they would overwrite one
// another under a single key. value() for a kind the menu lacks gives a default-constructed item
// and adds nothing to the hash.
QHash<K, HubMenuItem> byKind(const QList<HubMenuItem> &items)
{
    QHash<K, HubMenuItem> out;
    for (const HubMenuItem &i : items)
        if (i.kind != K::separator)
            out.insert(i.kind, i);
    return out;
}

QString u8(const char *s) { return QString::fromUtf8(s); }

struct HubMenuFixture : hubstoretest::HubStoreFixture {
    WorkspaceTabs tabs;
    FakeRegistry registry;
    void SetUp() override
    {
        // The base set-up has to be called by hand, since this override replaces it. Russian is
        // then chosen in the shared selection, because the expected titles are written in Russian.
        HubStoreFixture::SetUp();
        LanguageSelection::shared().select(AppLanguage::russian);
    }
};
}

TEST_F(HubMenuFixture, NoWorkspaceWindowFocused)
{
    // An empty optional means that no window offers actions. Commands that need a hub are
    // disabled, the Disconnect title names no hub and the counts read 0, but connectionMode stays
    // enabled.
    const auto items = byKind(HubMenu::items(std::nullopt));
    for (K k : {K::connect, K::disconnect, K::reconnect, K::reconnectWaiting, K::connectMarked, K::newConversation, K::commands})
        EXPECT_FALSE(items.value(k).enabled) << int(k);
    EXPECT_EQ(items.value(K::disconnect).title, u8("Отключиться"));
    EXPECT_EQ(items.value(K::reconnectWaiting).title, u8("Переподключить отключённые (0)"));
    EXPECT_EQ(items.value(K::connectMarked).title, u8("Подключить отмеченные хабы (0)"));
    EXPECT_FALSE(items.value(K::commands).submenu);
    EXPECT_TRUE(items.value(K::connectionMode).enabled);
}

TEST_F(HubMenuFixture, AConnectedHubInAHubSectionAndInDownloads)
{
    ASSERT_TRUE(connected());
    HubWindowActions actions(*store, &tabs, &registry);
    // Set after actions was built: the counts are read from the registry anew for the menu, not
    // kept from construction.
    registry.waiting = 3;
    registry.marked = 2;
    auto items = byKind(HubMenu::items(actions.commandActions(WorkspaceSection::hubs)));
    EXPECT_TRUE(items.value(K::disconnect).enabled);
    EXPECT_EQ(items.value(K::disconnect).title, u8("Отключиться от «%1»").arg(store->title()));
    EXPECT_TRUE(items.value(K::newConversation).enabled);
    EXPECT_TRUE(items.value(K::reconnect).enabled);
    EXPECT_EQ(items.value(K::reconnectWaiting).title, u8("Переподключить отключённые (3)"));
    EXPECT_TRUE(items.value(K::reconnectWaiting).enabled);
    EXPECT_TRUE(items.value(K::connectMarked).enabled);

    items = byKind(HubMenu::items(actions.commandActions(WorkspaceSection::downloads)));
    for (K k : {K::connect, K::disconnect, K::reconnect, K::newConversation, K::commands})
        EXPECT_FALSE(items.value(k).enabled) << int(k);
    EXPECT_TRUE(items.value(K::reconnectWaiting).enabled) << "follows the registry alone";

    // marked is still 2, so it is the running auto-connect that disables the item.
    registry.running = true;
    EXPECT_FALSE(byKind(HubMenu::items(actions.commandActions(WorkspaceSection::hubs))).value(K::connectMarked).enabled);
    registry.running = false;
    registry.waiting = 0;
    // offered is kept and its callables are run directly, past the menu. The exact list of calls
    // also shows that building the menus above recorded no command.
    const HubBrowserCommandActions offered = actions.commandActions(WorkspaceSection::hubs);
    EXPECT_FALSE(byKind(HubMenu::items(offered)).value(K::reconnectWaiting).enabled);
    offered.connectMarked();
    offered.disconnect();
    EXPECT_EQ(registry.calls, (QStringList{QStringLiteral("auto"), QStringLiteral("disconnect")}));

    // Both items act through the registry, so without one they are off although the same store is
    // connected.
    HubWindowActions alone(*store, &tabs, nullptr);
    items = byKind(HubMenu::items(alone.commandActions(WorkspaceSection::hubs)));
    EXPECT_FALSE(items.value(K::reconnectWaiting).enabled);
    EXPECT_FALSE(items.value(K::connectMarked).enabled);
}

TEST_F(HubMenuFixture, AHubWaitingToReconnect)
{
    HubWindowActions actions(*store, &tabs, &registry);
    // The retry is noted under the store's current connection ID, and the assertion makes sure it
    // was taken. With a retry pending, Disconnect stays enabled with no connection up, even from
    // the messages section, but its title does not name the hub.
    store->noteRetry(QDateTime::currentDateTimeUtc().addSecs(60), store->connectionID());
    ASSERT_TRUE(store->retryAt());
    const auto items = byKind(HubMenu::items(actions.commandActions(WorkspaceSection::messages)));
    EXPECT_EQ(items.value(K::disconnect).title, u8("Отключиться"));
    EXPECT_TRUE(items.value(K::disconnect).enabled);
}

TEST_F(HubMenuFixture, ShowingAConversationSelectsItInTheWorkspace)
{
    ASSERT_TRUE(connected());
    HubWindowActions actions(*store, &tabs, &registry);
    QString chat;
    // show hands the nickname to this callback and also moves the tabs to the messages section.
    // The conversation is keyed by the hub's canonical address, with its closing slash, together
    // with the nickname.
    actions.setChatSelection = [&](const QString &nick) { chat = nick; };
    actions.show(QStringLiteral("bob"), *store);
    EXPECT_EQ(chat, QStringLiteral("bob"));
    EXPECT_EQ(tabs.section(), WorkspaceSection::messages);
    EXPECT_EQ(tabs.selectedConversation(), (WorkspaceConversation{QStringLiteral("adc://127.0.0.1:4111/"), QStringLiteral("bob")}));
}

// "Новое личное сообщение" opens its form a turn later, once the messages section is built; a
// window closed in the same turn (its actions go with it) is never called.
TEST_F(HubMenuFixture, ANewConversationOpensItsFormALaterTurnAndNeverInAClosedWindow)
{
    ASSERT_TRUE(connected());
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        int opened = 0;
        // Held by a pointer so that the second pass can destroy the actions between the command
        // and the event loop. opened is declared earlier and therefore outlives the callback that
        // refers to it.
        auto actions = std::make_unique<HubWindowActions>(*store, &tabs, &registry);
        actions->showNewConversation = [&opened] { ++opened; };
        actions->commandActions(WorkspaceSection::hubs).newConversation();
        EXPECT_EQ(tabs.section(), WorkspaceSection::messages);
        EXPECT_EQ(opened, 0);
        if (closed)
            actions.reset();
        // Delivers what was queued in this turn. In the closed pass the form must stay shut,
        // although the command was given before the actions were destroyed.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, closed ? 0 : 1);
        // Both passes share tabs, so the section is put back; otherwise the check for messages
        // would hold in the second pass without any switch.
        tabs.setSection(WorkspaceSection::hubs);
    }
}

struct TrustingACertificate : HubMenuFixture {
    // Brings the store to an open certificate question: the fake session reports an untrusted
    // certificate and its connection attempt ends in an error, and once the store is no longer
    // busy the question is there. The function returns void because the ASSERT macros require it.
    void askAboutCertificate()
    {
        const HubCertificate certificate(HubKeyprint::fromCertificate(QByteArray(1, 'k')), QStringLiteral("CN=hub"),
                                         std::nullopt, std::nullopt);
        // certificate is captured by value, since configure keeps the lambda after this function's
        // locals are gone.
        configure = [certificate](FakeHubSession &f) {
            f.connectError = HubError(HubError::Kind::stopped);
            f.report->failed(HubTransportFailure::untrusted(certificate, false));
        };
        ASSERT_TRUE(start(QStringLiteral("adcs://127.0.0.1:4113")).ok());
        ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
        ASSERT_TRUE(store->certificateQuestion());
    }
};

TEST_F(TrustingACertificate, OfASwitchedOffHubIsRefusedBeforeAnythingIsPinned)
{
    askAboutCertificate();
    const QString address = QStringLiteral("adcs://127.0.0.1:4113/");
    // The entry is the canonical address with its closing slash, although the hub was started
    // without one.
    registry.disabled.insert(address);
    HubWindowActions actions(*store, &tabs, &registry);
    const auto trusted = actions.trustCertificate();
    ASSERT_FALSE(trusted.ok());
    EXPECT_EQ(trusted.error(), u8("Хаб отключён. Включите его в списке хабов."));
    // The switched-off state has to be checked before the pin is written; otherwise a refused call
    // would still leave the certificate pinned.
    EXPECT_FALSE(store->pins().pin(store->certificateQuestion()->address).has_value());
    EXPECT_TRUE(store->certificateQuestion()) << "the question stays for when the hub is switched on";
    EXPECT_TRUE(registry.opened.isEmpty());
}

TEST_F(TrustingACertificate, PinsThenOpensThroughTheRegistry)
{
    askAboutCertificate();
    const QString address = QStringLiteral("adcs://127.0.0.1:4113/");
    // Copied before trusting, so the look-up of the pin below does not depend on the question
    // still being there.
    const HubAddress hub = store->certificateQuestion()->address;
    HubWindowActions actions(*store, &tabs, &registry);
    ASSERT_TRUE(actions.trustCertificate().ok());
    EXPECT_TRUE(store->pins().pin(hub).has_value());
    ASSERT_EQ(registry.opened.size(), 1);
    EXPECT_EQ(registry.opened.first().address().canonicalURL(), address);
    EXPECT_EQ(registry.opened.first().encoding(), HubTextEncoding::utf8);
    EXPECT_EQ(registry.calls, (QStringList{QStringLiteral("forget ") + address, QStringLiteral("request ") + address}));
}

TEST_F(HubMenuFixture, APasswordWithoutAPendingConnection)
{
    HubWindowActions actions(*store, &tabs, &registry);
    // This test does not connect first, so there is no connection the password could answer, and
    // the call returns the stopped text as its error.
    const auto answered = actions.submitPassword(std::nullopt, QStringLiteral("secret"), true);
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error(), u8("Соединение с хабом остановлено."));
}

TEST_F(HubMenuFixture, AUsersListOpensOncePerConnection)
{
    HubWindowActions actions(*store, &tabs, &registry);
    QStringList errors;
    actions.userListError = [&](const QString &text) { errors.append(text); };
    // Not connected yet: the failure goes out through userListError as well as through the empty
    // result, and no tab is left behind.
    EXPECT_FALSE(actions.userList(*store, QStringLiteral("bob")));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(), u8("Исходное подключение к хабу закрыто. Выполните поиск заново после подключения."));
    EXPECT_TRUE(tabs.fileLists().isEmpty());

    ASSERT_TRUE(connected());
    const auto first = actions.userList(*store, QStringLiteral("bob"));
    ASSERT_TRUE(first);
    // Asking again for the same user on the same connection returns the ID of the list already
    // open, so the count stays at 1.
    EXPECT_EQ(actions.userList(*store, QStringLiteral("bob")), first);
    EXPECT_EQ(tabs.fileLists().size(), 1);
    EXPECT_FALSE(actions.userList(*store, QString(200, QLatin1Char('n')))) << "a nickname no hub accepts";
    EXPECT_EQ(errors.size(), 2);

    // requireConnection can veto a list by returning a text, which is passed on unchanged through
    // userListError. carol is asked for because bob already has an open list.
    actions.requireConnection = [](const RemoteFileListSource &, HubBrowserStore &) { return std::optional(QStringLiteral("gone")); };
    EXPECT_FALSE(actions.userList(*store, QStringLiteral("carol")));
    EXPECT_EQ(errors.last(), QStringLiteral("gone"));
}

TEST_F(HubMenuFixture, PublicHubsTitlesAndSearchesWithoutARegistry)
{
    HubWindowActions actions(*store, &tabs, nullptr);
    PublicHubEntry entry;
    entry.address = QStringLiteral("dchub://public.example:411/");
    entry.name = QStringLiteral("Public");
    entry.encoding = QStringLiteral("koi8-r"); // none we can connect with
    EXPECT_EQ(actions.publicFavorite(entry).encoding, QStringLiteral("utf8"));
    std::optional<HubFavorite> asked;
    actions.openConnection = [&](const std::optional<HubFavorite> &f) { asked = f; };
    // Connecting to a public hub goes through openConnection with a favourite made from the entry;
    // canConnect still being true shows that the store itself began nothing.
    actions.connectPublic(entry);
    EXPECT_TRUE(store->canConnect());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->name, QStringLiteral("Public"));

    // With true, an address that parses is cut down to its host, here host.example without scheme,
    // port and slash, and other text comes back unchanged. With false even a valid address is left
    // whole.
    EXPECT_EQ(actions.hubTitle(QStringLiteral("adc://host.example:411/"), true), QStringLiteral("host.example"));
    EXPECT_EQ(actions.hubTitle(QStringLiteral("not an address"), true), QStringLiteral("not an address"));
    EXPECT_EQ(actions.hubTitle(QStringLiteral("adc://host.example:411/"), false), QStringLiteral("adc://host.example:411/"));
    EXPECT_FALSE(actions.search(HubSearchDraft(), SearchScope::connected())) << "no registry: nothing happens";
}

TEST_F(HubMenuFixture, TheConnectWindowsFavouritesTable)
{
    ASSERT_TRUE(store->rememberFavorite(QStringLiteral("adc://fav.example:411"), QStringLiteral("fan"), HubTextEncoding::utf8).ok());
    // A copy, so all[0] stays valid after the favourite is removed from the store further down.
    const std::vector<HubFavorite> all = store->favoriteHubs().hubs();
    ASSERT_EQ(all.size(), 1u);
    HubConnectionDraft draft;
    HubConnectionFavorites::selected(draft, all[0].address, all);
    EXPECT_EQ(draft.nickname(), QStringLiteral("fan"));
    // Activation needs a row that is in the list: an empty selection and an unknown address both
    // give false.
    EXPECT_FALSE(HubConnectionFavorites::activated(draft, {}, all));
    EXPECT_FALSE(HubConnectionFavorites::activated(draft, {QStringLiteral("adc://gone:411/")}, all));
    EXPECT_TRUE(HubConnectionFavorites::activated(draft, {all[0].address}, all));
    EXPECT_FALSE(HubConnectionFavorites::canRemove({}));

    HubConnectionFavorites::remove(draft, *store, all[0].address);
    EXPECT_TRUE(store->favoriteHubs().hubs().empty());
    EXPECT_FALSE(draft.selectedFavorite());
    EXPECT_EQ(draft.address(), all[0].address) << "the draft keeps what it held";

    EXPECT_FALSE(HubListRows::canConnect(true, {}));
    EXPECT_TRUE(HubListRows::canConnect(true, {all[0].address}));
    EXPECT_FALSE(HubListRows::canRemove({}, {all[0].address}));
}

TEST_F(HubMenuFixture, TheWindowIsLaidOutAgainOnlyForItsSnapshotsFields)
{
    std::optional<HubWindowState> held;
    EXPECT_TRUE(HubWindowState::refresh(held, *store)) << "the first snapshot";
    // The notice is no field of the window's snapshot, so refresh sees no change and returns
    // false; a noted retry does change the snapshot.
    store->setNotice(QStringLiteral("a notice"));
    EXPECT_FALSE(HubWindowState::refresh(held, *store));
    store->noteRetry(QDateTime::currentDateTimeUtc().addSecs(60), store->connectionID());
    EXPECT_TRUE(HubWindowState::refresh(held, *store));
    // Differs from the menu, where Disconnect is enabled for a hub waiting to reconnect.
    EXPECT_FALSE(held->canDisconnect);
}

TEST_F(HubMenuFixture, TheStatusBarNamesAWaitingHubOutsideTheChatOnly)
{
    store->noteRetry(QDateTime::currentDateTimeUtc().addSecs(60), store->connectionID());
    const QString title = store->title();
    // The flag tells whether the status is for the chat, where the hub's name is left out of the
    // text.
    EXPECT_TRUE(HubBrowserStatus::observed(*store, false).connectionText.contains(title));
    EXPECT_FALSE(HubBrowserStatus::observed(*store, true).connectionText.contains(title));
    ChatFilterStore filter(defaults.get());
    store->chatFilter = &filter;
    store->setNotice(QStringLiteral("store notice"));
    // With a filter attached but nothing hidden, chatNotice is empty, and the store's own notice
    // reaches the help text in the chat.
    EXPECT_FALSE(HubBrowserStatus::chatNotice(*store)) << "nothing hidden yet";
    EXPECT_TRUE(HubBrowserStatus::observed(*store, true).connectionHelp.contains(QStringLiteral("store notice")));
}

TEST_F(HubMenuFixture, AHubLinkInChatOpensTheConnectWindowForIt)
{
    HubWindowActions actions(*store, &tabs, &registry);
    std::optional<HubFavorite> asked;
    actions.openConnection = [&](const std::optional<HubFavorite> &f) { asked = f; };
    // A web address does not reach openConnection. The hub link below does, as a favourite built
    // from the link: the canonical address with its slash added, utf8, and the default nickname
    // kept with the store's favourites.
    actions.openLink(QStringLiteral("https://example.org/"));
    EXPECT_FALSE(asked);
    actions.openLink(QStringLiteral("dchub://linked.example:4111"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->address, QStringLiteral("dchub://linked.example:4111/"));
    EXPECT_EQ(asked->encoding, QStringLiteral("utf8"));
    EXPECT_EQ(asked->nickname, store->favoriteHubs().defaultNickname());
}

TEST_F(HubMenuFixture, TheSidebarReadsTheLiveStores)
{
    ASSERT_TRUE(connected());
    store->openConversation(QStringLiteral("bob"));
    // Hubs and their conversations reach the sidebar through the registry, so the store has to be
    // listed there; the file list comes from tabs.
    registry.live = {store.get()};
    const QUuid list = tabs.prepareFile(QUrl::fromLocalFile(QStringLiteral("/lists/a.xml")));
    const auto entries = WorkspaceSidebarRows::entries(WorkspaceStoreReading::children(&registry, &tabs));
    EXPECT_TRUE(entries.contains(WorkspaceSidebarEntry{WorkspaceSidebarItem::hub(QStringLiteral("adc://127.0.0.1:4111/")), true}));
    EXPECT_TRUE(entries.contains(WorkspaceSidebarEntry{
        WorkspaceSidebarItem::conversation({QStringLiteral("adc://127.0.0.1:4111/"), QStringLiteral("bob")}), true}));
    EXPECT_TRUE(entries.contains(WorkspaceSidebarEntry{WorkspaceSidebarItem::list(list), true}));
    const WorkspaceSidebarCounts counts = WorkspaceSidebarCounting::counts(WorkspaceStoreReading::sidebar(store.get(), &registry, nullptr, nullptr));
    EXPECT_EQ(counts.hubs, 1);
    // Passing no registry leaves the user count intact, because it comes from the store given as
    // the first argument.
    EXPECT_EQ(WorkspaceSidebarCounting::counts(WorkspaceStoreReading::sidebar(store.get(), nullptr, nullptr, nullptr)).users,
              qint64(store->users().directory().users.size()));
}
