// The pieces the composition root wires with: the reserve hubs taken from the public lists, the
// fallbacks of hooks whose store is gone, the import summary made from the import's own plans,
// and the favourite download places reordered as the settings window asks.
#include "BrindleApp/app/shell/HubRegistryViews.h"
#include "BrindleApp/app/shell/LegacyImportSummary.h"
#include "BrindleApp/app/shell/SettingsViews.h"
#include "BrindleApp/app/shell/ShellHooks.h"
#include "BrindleApp/hublink/HostScope.h"
#include "BrindleApp/downloads/frontend/DownloadPlaces.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Exercises the small hooks and views that stand between the shell and its stores. Hooks are built
// from a store pointer and return a callable, so a test can build one over a missing store and
// call it at once; views are asked directly, also after their store is destroyed. Where a store
// has to save something, it works on real files in temporary folders, and the result is read back
// through the hook, the view or a second store. Objects that others refer to are declared first,
// so they are destroyed last. The printer here makes a failed comparison show the text of a
// QString.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// An encoding left at nullopt means that the public list named none, which is different from
// naming one that cannot be used.
PublicHubEntry entry(const char *address, const char *name, std::optional<QString> encoding = std::nullopt)
{
    PublicHubEntry e;
    e.address = QString::fromLatin1(address);
    e.name = QString::fromUtf8(name);
    e.encoding = std::move(encoding);
    return e;
}

} // namespace

TEST(CompositionPartsTest, OnlyPublicHubsWithAUsableAddressAndEncodingBecomeReserveHubs)
{
    // Only the first and the last entry survive. The others fall out for a loopback address, a
    // private address, a .local name, an address that does not parse, and an encoding that is not
    // accepted for a dchub hub.
    const std::vector<PublicHubEntry> entries{
        entry("dchub://hub.example.org:411", "Пример", QStringLiteral("CP1251")),
        entry("dchub://127.0.0.1:411", "Петля"),
        entry("adc://192.168.1.5:1511", "Дом"),
        entry("dchub://printer.local", "Принтер"),
        entry("nonsense://", "Мусор"),
        entry("dchub://other.example.org", "Другой", QStringLiteral("koi8-r")),
        entry("adcs://secure.example.net:1511", "Защищённый", QStringLiteral("anything")),
    };
    // With the switch off the result is empty even though usable entries are present.
    EXPECT_TRUE(ShellHooks::discoveryFavorites(false, entries, QStringLiteral("ник")).empty());

    const std::vector<HubFavorite> hubs = ShellHooks::discoveryFavorites(true, entries, QStringLiteral("ник"));
    ASSERT_EQ(hubs.size(), 2u);
    // The address comes back in normalised form, with a closing slash that the list did not have.
    EXPECT_EQ(hubs[0].address, QStringLiteral("dchub://hub.example.org:411/"));
    // The list's spelling CP1251 is turned into the name the application uses for that encoding.
    EXPECT_EQ(hubs[0].encoding, QStringLiteral("windows1251"));
    EXPECT_EQ(hubs[0].name, QStringLiteral("Пример"));
    EXPECT_EQ(hubs[0].nickname, QStringLiteral("ник"));
    // A reserve hub is not marked to connect by itself and belongs to no group.
    EXPECT_FALSE(hubs[0].autoConnect);
    EXPECT_TRUE(hubs[0].group.isEmpty());
    // ADC hubs speak UTF-8 whatever the list says.
    EXPECT_EQ(hubs[1].address, QStringLiteral("adcs://secure.example.net:1511/"));
    EXPECT_EQ(hubs[1].encoding, QStringLiteral("utf8"));
}

// The probe's public hub list named hubs inside this computer and the LAN in spellings that a
// text check on the literal host let through. Judged by address, or after resolving the name.
TEST(CompositionPartsTest, ReserveHubsNeverLeadIntoThisComputerOrTheLan)
{
    const struct {
        const char *host;
        std::optional<bool> internal;
    } cases[] = {
        {"0x7f000001", true},  {"2130706433", true},     {"127.1", true},           {"0177.0.0.1", true},
        {"10.1.2.3", true},    {"224.0.0.251", true},    {"239.255.255.250", true}, {"255.255.255.255", true},
        {"0.0.0.0", true},     {"nas", true},            {"localhost", true},       {"router.lan", true},
        {"box.home.arpa", true}, {"printer.local", true}, {"[::1]", true},          {"[fe80::1]", true},
        {"[::ffff:192.168.0.1]", true}, {"8.8.8.8", false}, {"[2001:4860::8888]", false},
        {"hub.example.org", std::nullopt}, // only its addresses can tell
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostScope::internalByText(QString::fromLatin1(c.host)), c.internal) << c.host;

    // Names are asked of the resolver; until it answers they are left out.
    QHash<QString, QList<QHostAddress>> answers{
        {QStringLiteral("hub.example.org"), {QHostAddress(QStringLiteral("93.184.216.34"))}},
        {QStringLiteral("sneaky.example.org"), {QHostAddress(QStringLiteral("93.184.216.35")), QHostAddress(QStringLiteral("192.168.1.9"))}},
        {QStringLiteral("mapped.example.org"), {QHostAddress(QStringLiteral("::ffff:127.0.0.1"))}},
        {QStringLiteral("nowhere.example.org"), {}},
    };
    QStringList asked;
    // Resolver answers are parked here, so the test decides when they arrive and can look at the
    // state before that.
    std::vector<std::function<void()>> later;
    ShellHooks::DiscoveryHosts hosts([&](const QString &host, QObject *, std::function<void(QList<QHostAddress>)> done) {
        asked.append(host);
        // The addresses are looked up now and stored in the closure; running it later only
        // delivers them.
        later.push_back([done, list = answers.value(host)] { done(list); });
    });
    const std::vector<PublicHubEntry> entries{
        entry("dchub://hub.example.org:411", "Пример"),        entry("dchub://sneaky.example.org:411", "Хитрый"),
        entry("adc://mapped.example.org:1511", "Петля"),        entry("dchub://nowhere.example.org:411", "Нет"),
        entry("dchub://0x7f000001:411", "Число"),              entry("dchub://8.8.8.8:411", "Адрес"),
    };
    // Builds the reserve list afresh on each call, so the same entries can be judged before and
    // after the answers.
    const auto reserve = [&] {
        QStringList addresses;
        for (const HubFavorite &hub : ShellHooks::discoveryFavorites(true, entries, QStringLiteral("ник"),
                                                                      [&](const QString &h) { return hosts.isPublic(h); }))
            addresses.append(hub.address);
        return addresses;
    };
    EXPECT_EQ(reserve(), QStringList{QStringLiteral("dchub://8.8.8.8:411/")});
    // The second pass comes while all lookups are still open. It must not ask again, or the count
    // below would be 8 instead of 4.
    EXPECT_EQ(reserve(), QStringList{QStringLiteral("dchub://8.8.8.8:411/")});
    EXPECT_EQ(asked.size(), 4) << asked.join(QLatin1Char(' ')).toStdString(); // each name once, the address never
    for (const auto &answer : later)
        answer();
    EXPECT_EQ(reserve(), (QStringList{QStringLiteral("dchub://hub.example.org:411/"), QStringLiteral("dchub://8.8.8.8:411/")}));
}

TEST(CompositionPartsTest, HooksWhoseStoreIsGoneFallBackQuietly)
{
    // Each hook is made over a null store and called straight away. With no share to wait for, the
    // answer is that it has settled; the other hooks answer no or empty.
    EXPECT_TRUE(ShellHooks::shareSettled(nullptr)());
    PeerSessionPool pool;
    EXPECT_FALSE(ShellHooks::canRotateIdleHub(nullptr, pool)(QStringLiteral("adc://hub.example.org:1511")));
    EXPECT_TRUE(ShellHooks::queuedHubWeights(nullptr)().isEmpty());
    EXPECT_TRUE(ShellHooks::discoveryHubs(nullptr, nullptr)().empty());
}

TEST(CompositionPartsTest, TheImportSummaryIsMadeFromTheImportsPlans)
{
    LegacyImportCommand::Summary summary;
    HubFavorite automatic;
    automatic.autoConnect = true;
    // Two of the three new hubs connect automatically, and so does one of the two already present.
    // Both lists feed the automatic count, 2 + 1 = 3, while the hub count takes only the three new
    // ones.
    summary.favourites.hubs = {automatic, HubFavorite{}, automatic};
    summary.favourites.present = {automatic, HubFavorite{}};
    summary.favourites.hubsAlreadyHere = 2;
    summary.favourites.people = {LegacyProfile::Person{}, LegacyProfile::Person{}};
    summary.favourites.passwords = 3;
    summary.favourites.left = {{LegacyProfile::Left::address, 4}};
    summary.queue.files = 10;
    summary.queue.fileBytes = 12345;
    summary.queue.resumed = 2;
    summary.queue.left = {{LegacyProfile::Left::place, 1}, {LegacyProfile::Left::nickname, 5}};
    summary.names = 7;
    summary.shares = {{QStringLiteral("Музыка"), QStringLiteral("/home/u/Music")}};
    summary.connection.port = 4000;
    // Cut to 32 bits this value would be 0 and could pass for a real count. The cast comes before
    // the shift because shifting a plain int by 40 is undefined.
    summary.connection.uploadSlots = qint64(1) << 40; // no such slot count: left out, not wrapped
    summary.ownQueue = 6;
    summary.oldNickname = QStringLiteral("старый");
    summary.keepsPasswords = true;

    const LegacyImportSummary::Input input = LegacyImportSummary::inputOf(summary);
    EXPECT_EQ(input.favourites.hubs, 3);
    EXPECT_EQ(input.favourites.hubsAlreadyHere, 2);
    EXPECT_EQ(input.favourites.autoConnect, 3); // two new ones and one already here
    EXPECT_EQ(input.favourites.people, 2);
    EXPECT_EQ(input.favourites.passwords, 3);
    EXPECT_EQ(input.queue.files, 10);
    EXPECT_EQ(input.queue.fileBytes, 12345);
    EXPECT_EQ(input.queue.resumed, 2);
    // The reasons arrive as raw text, nickname with 5 before place with 1, although they were
    // entered above the other way round.
    const QList<QPair<QString, qint64>> queueLeft{{LegacyProfile::rawValue(LegacyProfile::Left::nickname), 5},
                                                  {LegacyProfile::rawValue(LegacyProfile::Left::place), 1}};
    EXPECT_EQ(input.queue.left, queueLeft);
    EXPECT_EQ(input.names, 7);
    ASSERT_EQ(input.shares.size(), 1);
    EXPECT_EQ(input.shares.front().path, QStringLiteral("/home/u/Music"));
    EXPECT_EQ(input.connection.port, 4000);
    // The slot count is dropped alone; the port from the same connection settings is kept.
    EXPECT_FALSE(input.connection.slots_);
    EXPECT_EQ(input.ownQueue, 6);
    EXPECT_EQ(input.oldNickname, QStringLiteral("старый"));
    EXPECT_TRUE(input.keepsPasswords);

    using Choice = LegacyImportSummary::Choice;
    // The tick for the old nickname is passed on as it stands, even together with cancel.
    const struct {
        Choice choice;
        bool checked;
        LegacyImportCommand::Choice expected;
    } answers[] = {{Choice::replace, true, LegacyImportCommand::Choice::replace},
                   {Choice::add, false, LegacyImportCommand::Choice::add},
                   {Choice::cancel, true, LegacyImportCommand::Choice::cancel}};
    for (const auto &a : answers) {
        const LegacyImportCommand::Answer answer = LegacyImportSummary::commandAnswer({a.choice, a.checked});
        EXPECT_EQ(answer.choice, a.expected);
        EXPECT_EQ(answer.usesOldNickname, a.checked);
    }
}

TEST(CompositionPartsTest, FavouriteDownloadPlacesMoveAsTheListAsks)
{
    // The destination is a position in the list before anything is taken out. For offsets 0 and 2
    // with destination 2, a and c are lifted out, leaving b and d; one of them stood before
    // position 2, so the pair goes in at 2 - 1 = 1 and gives b, a, c, d. Moved items keep their
    // order among themselves, and moving 1 to 1 changes nothing.
    const struct {
        QList<int> offsets;
        int destination;
        QStringList expected;
    } cases[] = {
        {{0}, 4, {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("a")}},
        {{3}, 0, {QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {{0, 2}, 2, {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}},
        {{1}, 1, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        {{1, 3}, 0, {QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("c")}},
    };
    for (const auto &c : cases) {
        // Each case has its own settings folder, so an order saved by one case cannot reach the
        // next.
        QTemporaryDir config;
        QTemporaryDir folders;
        UserDefaults defaults(config.path());
        NamedDownloadPlaces places(&defaults);
        NamedPlacesView view(places);
        for (const char *name : {"a", "b", "c", "d"})
            view.add(folders.path() + QLatin1Char('/') + QLatin1String(name));
        view.move(c.offsets, c.destination);
        QStringList order;
        for (const SettingsNamedPlaces::Place &place : view.places())
            order.append(place.path.section(QLatin1Char('/'), -1));
        EXPECT_EQ(order, c.expected) << c.destination;
        // Saved: a fresh store reads the same order.
        NamedDownloadPlaces again(&defaults);
        // Stops the test if the count is wrong, because front() must not be called on an empty
        // list.
        ASSERT_EQ(again.places().size(), 4);
        EXPECT_EQ(again.places().front().path.section(QLatin1Char('/'), -1), c.expected.front());
    }
}

TEST(CompositionPartsTest, AKeptListOfSomeoneOfflineIsFetchedAgainFromItsStoredHub)
{
    QTemporaryDir config;
    QTemporaryDir lists;
    UserDefaults defaults(config.path());
    PeerInbox inbox;
    HubRegistry registry(defaults, inbox);
    // The hook takes the URL of a kept list and answers with the source to fetch it from again, or
    // with nothing.
    const auto source = ShellHooks::cachedListSource(&registry, lists.path());

    const RemoteFileListSource owner{QUuid::createUuid(), QStringLiteral("adc://hub.example.org:1511/"), QStringLiteral("peer")};
    // Passing the owner stores the origin record with the list, which is where the address below
    // comes from; the registry has no connection to that hub.
    const std::optional<QString> kept = ReceivedFileLists::keep("<FileListing/>", owner.nickname, lists.path(), &owner);
    ASSERT_TRUE(kept);
    const std::optional<RemoteFileListSource> again = source(QUrl::fromLocalFile(*kept));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, owner.address);
    EXPECT_EQ(again->nickname, owner.nickname);
    EXPECT_NE(again->connectionID, owner.connectionID); // a new connection, not the old one

    // A list without its origin record is known by its owner's nickname alone.
    const std::optional<QString> anonymous = ReceivedFileLists::keep("<FileListing/>", QStringLiteral("nobody"), lists.path(), nullptr);
    ASSERT_TRUE(anonymous);
    const std::optional<RemoteFileListSource> byName = source(QUrl::fromLocalFile(*anonymous));
    ASSERT_TRUE(byName);
    // Without the record no hub is known, so the address is empty, but a source is still returned.
    EXPECT_TRUE(byName->address.isEmpty());
    EXPECT_EQ(byName->nickname, QStringLiteral("nobody"));
    // A file outside the kept lists, and any list once the registry is gone, have no source.
    QTemporaryDir elsewhere;
    // Same content and same origin record as the first list; only the folder differs, and that
    // alone makes the hook refuse it.
    const std::optional<QString> stray = ReceivedFileLists::keep("<FileListing/>", owner.nickname, elsewhere.path(), &owner);
    ASSERT_TRUE(stray);
    EXPECT_FALSE(source(QUrl::fromLocalFile(*stray)));
    // The file is the one that was resolved above, so the empty answer comes from the missing
    // registry.
    EXPECT_FALSE(ShellHooks::cachedListSource(nullptr, lists.path())(QUrl::fromLocalFile(*kept)));
}

TEST(CompositionPartsTest, TheRegistryViewsAnswerNothingKnownOnceTheRegistryIsGone)
{
    QTemporaryDir config;
    UserDefaults defaults(config.path());
    PeerInbox inbox;
    // Held by a unique_ptr so that it can be destroyed in mid-test while the views live on. The
    // defaults and the inbox it refers to are declared earlier and outlast it.
    auto registry = std::make_unique<HubRegistry>(defaults, inbox);
    const QString hub = QStringLiteral("adc://hub.example.org:1511/");
    // The three views receive a plain pointer and do not own the registry, so they have to cope
    // with its destruction themselves.
    RegistryShellView shell(registry.get());
    RegistryWorkspaceView workspace(registry.get(), nullptr);
    RegistryQueueHubs queue(registry.get());

    // With the registry: an idle store and no connected hub.
    EXPECT_EQ(workspace.stores().size(), 1);
    EXPECT_TRUE(workspace.connectedStores().isEmpty());
    EXPECT_FALSE(queue.isConnected(hub));
    EXPECT_TRUE(queue.connectedHubs().isEmpty());
    // Set through the view, then read from both sides, which shows that the value lives in the
    // registry.
    shell.setUploadLimit(5000);
    EXPECT_EQ(registry->uploadLimit(), 5000);
    EXPECT_EQ(shell.uploadLimit(), 5000);

    // From here on every view call has to do without the registry.
    registry.reset();
    EXPECT_FALSE(shell.hub(hub));
    EXPECT_FALSE(shell.favorite(hub));
    // The answer is 0 and not the 5000 set before: the view keeps no copy of the limit.
    EXPECT_EQ(shell.uploadLimit(), 0);
    shell.setUploadLimit(10); // nothing to hold it, nothing breaks
    EXPECT_TRUE(workspace.stores().isEmpty());
    // The address and the configuration are valid, so the failed result is due to the missing
    // registry and not to the input.
    EXPECT_FALSE(workspace.open(HubConnectionConfiguration(HubAddress::validating(hub).value(), QStringLiteral("me"), {},
                                                           HubTextEncoding::utf8))
                     .ok());
    EXPECT_FALSE(workspace.reconnect(nullptr).ok());
    EXPECT_EQ(workspace.waitingCount(), 0);
    // Questions about a hub are answered with no or with an empty value, the same as for a hub
    // that is not known.
    EXPECT_FALSE(queue.hasStore(hub));
    EXPECT_FALSE(queue.listedUser(hub, QStringLiteral("peer")));
    EXPECT_FALSE(queue.nmdcPeople(hub));
}
