// The hub store's derived state, what a poll fetches besides the status, and the recent
// addresses it records.
#include "HubStoreTestSupport.h"

#include "AppLocalization/L10n.h"

using namespace hubstoretest;
using namespace std::chrono_literals;

using HubStoreStateTest = HubStoreFixture;

namespace {
HubUserChange arriving(const QString &nick, bool legacy = false)
{
    HubUser user;
    user.nick = nick;
    user.isLegacyName = legacy;
    return HubUserChange{nick, user};
}
}

TEST_F(HubStoreStateTest, UnreadableRecentAddressesAreNeverOverwritten)
{
    const QByteArray stored = QByteArrayLiteral("{\"version\": 7}");
    defaults->setValue(HubRecentAddressesRepository::key(), stored);
    store = make();
    EXPECT_EQ(store->recentAddressesError(),
              HubRecentAddressesRepository::message(HubRecentAddressesRepository::Failure::invalidData));
    ASSERT_TRUE(connected());
    EXPECT_TRUE(store->recentAddresses().isEmpty());
    EXPECT_FALSE(store->clearRecentAddresses().ok());
    EXPECT_EQ(defaults->data(HubRecentAddressesRepository::key()), stored);
}

TEST_F(HubStoreStateTest, EachConnectionRecordsItsAddressOnceAndMovesItToTheFront)
{
    ASSERT_TRUE(connected(QStringLiteral("adc://127.0.0.1:4111")));
    store->disconnect();
    ASSERT_TRUE(waitUntil([this] { return store->canConnect(); }));
    ASSERT_TRUE(connected(QStringLiteral("adc://127.0.0.1:4222")));
    store->disconnect();
    ASSERT_TRUE(waitUntil([this] { return store->canConnect(); }));
    ASSERT_TRUE(connected(QStringLiteral("adc://127.0.0.1:4111")));
    EXPECT_EQ(store->recentAddresses(),
              (QStringList{QStringLiteral("adc://127.0.0.1:4111/"), QStringLiteral("adc://127.0.0.1:4222/")}));
    ASSERT_TRUE(store->clearRecentAddresses().ok());
    EXPECT_TRUE(store->recentAddresses().isEmpty());
    EXPECT_TRUE(HubRecentAddressesRepository(*defaults).load().value().isEmpty());
}

TEST_F(HubStoreStateTest, APollFetchesUserPagesCommandsAndTheTraceOnlyWhenTheyChanged)
{
    configure = [](FakeHubSession &f) {
        f.state.userRevision = 2;
        f.state.commandRevision = 4;
        HubUserPage page;
        page.since = 0;
        page.next = 2;
        page.changes = {arriving(QStringLiteral("bob")), arriving(QStringLiteral("olga"), true)};
        f.pages.push_back(page);
        f.commands = {HubUserCommandSnapshot{1, 1, QStringLiteral("Info\\Who"), QStringLiteral("<%[mynick]> who|")},
                      HubUserCommandSnapshot{7, 1, QStringLiteral("Broken"), QStringLiteral("x")},
                      HubUserCommandSnapshot{0, 1, QString(), QString()}};
    };
    store->users().viewers = 1;
    store->watchProtocol(true);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(waitUntil([this] { return store->users().directory().users.size() == 2; }, 3000));
    EXPECT_EQ(store->peerEncoding(QStringLiteral("olga")), HubTextEncoding::windows1251);
    EXPECT_EQ(store->peerEncoding(QStringLiteral("bob")), HubTextEncoding::utf8);
    // Commands that cannot be built keep their places: ids follow the helper's list.
    ASSERT_EQ(store->userCommands().size(), 2u);
    EXPECT_EQ(store->userCommands()[0].id, 0);
    EXPECT_EQ(store->userCommands()[1].id, 2);
    EXPECT_EQ(fake().count(QStringLiteral("watchOn")), 1);
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("takeProtocol")) == 1; }, 3000));
    EXPECT_EQ(fake().count(QStringLiteral("users")), 1);
    EXPECT_EQ(fake().count(QStringLiteral("userCommands")), 1);

    store->watchProtocol(false);
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("watchOff")) == 1; }, 3000));
    const int polls = fake().count(QStringLiteral("status"));
    ASSERT_TRUE(waitUntil([this, polls] { return fake().count(QStringLiteral("status")) > polls; }, 3000));
    spin(20);
    EXPECT_EQ(fake().count(QStringLiteral("watchOff")), 1);
    EXPECT_TRUE(store->protocolTrace().lines.empty());
}

TEST_F(HubStoreStateTest, PasswordAndConnectingPhasesAskForNothingElse)
{
    configure = [](FakeHubSession &f) {
        f.state.phase = HubSnapshot::Phase::passwordRequired;
        f.state.userRevision = 3;
        f.state.commandRevision = 1;
    };
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("status")) == 2; }, 4000)) << fake().events.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(fake().begun(), (QStringList{QStringLiteral("status"), QStringLiteral("status")}));
    EXPECT_TRUE(store->needsPassword());
    EXPECT_FALSE(store->canConnect());
}

TEST_F(HubStoreStateTest, ALegacyEncodingHubSpeaksItToEveryPeer)
{
    configure = [](FakeHubSession &f) {
        f.state.userRevision = 1;
        HubUserPage page;
        page.next = 1;
        page.changes = {arriving(QStringLiteral("olga"), true)};
        f.pages.push_back(page);
    };
    store->users().viewers = 1;
    ASSERT_TRUE(store->connect(QStringLiteral("nmdc://127.0.0.1:4111"), QStringLiteral("tester"), QString(),
                               HubTextEncoding::windows1252, false, true, {}, 0)
                    .ok());
    ASSERT_TRUE(waitUntil([this] { return store->users().directory().users.size() == 1; }, 3000));
    EXPECT_EQ(store->peerEncoding(QStringLiteral("olga")), HubTextEncoding::windows1252);
    EXPECT_EQ(store->peerEncoding(QStringLiteral("anyone")), HubTextEncoding::windows1252);
}

TEST_F(HubStoreStateTest, StatusTellsWhatTheStoreIsDoing)
{
    configure = [](FakeHubSession &f) {
        f.delays[QStringLiteral("connect")] = 100ms;
        f.state.message.clear();
    };
    EXPECT_EQ(store->status(), L10n::tr(ru("Нет подключения")));
    ASSERT_TRUE(start().ok());
    EXPECT_EQ(store->status(), L10n::tr(ru("Подключение…")));
    EXPECT_FALSE(store->canConnect());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_EQ(store->status(), L10n::tr(ru("Ожидание ответа хаба…")));
    store->disconnect();
    ASSERT_TRUE(waitUntil([this] { return !store->hasSession(); }));
    EXPECT_EQ(store->status(), L10n::tr(ru("Отключён")));
    EXPECT_TRUE(store->canConnect());
    EXPECT_EQ(store->title(), QStringLiteral("Test hub"));
}

TEST_F(HubStoreStateTest, TheFirstCertificateOfATlsHubIsExpectedFromThenOn)
{
    const HubKeyprint seen = HubKeyprint::fromCertificate(QByteArray(1, 'f'));
    configure = [&seen](FakeHubSession &f) {
        f.report->setReport(HubTLSReport{QStringLiteral("TLS 1.3"),
                                         HubCertificate(seen, QStringLiteral("CN=hub"), {}, {}), HubTrust::unverified()});
    };
    const HubAddress address = HubAddress::validating(QStringLiteral("adcs://127.0.0.1:4111")).value();
    EXPECT_FALSE(store->pins().security(address)->firstUse.has_value());
    ASSERT_TRUE(connected(QStringLiteral("adcs://127.0.0.1:4111")));
    const auto security = store->pins().security(address);
    ASSERT_TRUE(security && security->firstUse);
    EXPECT_EQ(security->firstUse->keyprint, seen);
}
