// What the views read about sources and people: status lines, source and person states, the
// problems of sources, rows of files no longer queued, running downloads and client tags.
#include "StoreFixtures.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/LocaleText.h"
#include "BrindleApp/hublink/HubAddress.h"

using namespace opsfixtures;
using Clock = std::chrono::steady_clock;
using Health = DownloadQueueStore::SourceHealth;
using Activity = DownloadQueueStore::SourceActivity;
using Standing = DownloadQueueStore::SourceStanding;

namespace {

// Stands for a second hub whose title no test sets, so the help text of a person falls back to its
// bare host, 127.0.0.2.
const QString otherHub = QStringLiteral("adc://127.0.0.2:1511");

// A pool whose idle sessions and free sessions the test decides.
struct SlotPool : FakePool {
    QSet<QString> idle;  // nicknames with an idle unshared session
    QSet<QString> full;  // nicknames the pool has no slot for
    // Both answers go by nickname alone and ignore the hub, so marking alice affects her sources
    // on every hub. With both sets empty, everyone has a free slot and nobody has an idle session.
    bool isAvailable(const DownloadSource &s) const override { return !full.contains(s.nickname); }
    bool hasIdleConnection(const DownloadSource &s) const override { return idle.contains(s.nickname); }
};

// Hubs keyed by their canonical address, as the registry finds them whatever spelling asks.
QString canonical(const QString &hub)
{
    const auto address = HubAddress::validating(hub);
    // Text that does not validate as an address comes back unchanged and so stays a key of its
    // own. The "no hub" case below passes through here.
    return address ? address->canonicalURL() : hub;
}

// User, store and connection lookups canonicalise the hub first. Titles do not: they are found
// only under the exact spelling they were inserted with, so a test must use the spelling its
// sources carry.
struct TitledHubs : FakeHubs {
    QHash<QString, QString> titles;
    std::optional<bool> isConnected(const QString &hub) const override { return FakeHubs::isConnected(canonical(hub)); }
    std::optional<QueueStoreHubUser> listedUser(const QString &hub, const QString &nick) const override
    {
        return FakeHubs::listedUser(canonical(hub), nick);
    }
    bool hasStore(const QString &hub) const override { return FakeHubs::hasStore(canonical(hub)); }
    // Creates the hub's table on first use. Filling users through this method keeps the keys
    // canonical, which the overridden lookups rely on.
    QHash<QString, QueueStoreHubUser> &at(const QString &hub) { return users[canonical(hub)]; }
    std::optional<QString> title(const QString &hub) const override
    {
        return titles.contains(hub) ? std::optional<QString>(titles.value(hub)) : std::nullopt;
    }
};

struct TextRig : Rig {
    // The rig and the store share these two objects, so a test can change sessions, listed users
    // or shares after the store is made and the next query sees it.
    std::shared_ptr<SlotPool> sessions = std::make_shared<SlotPool>();
    std::shared_ptr<TitledHubs> titled = std::make_shared<TitledHubs>();
    // Alice is listed on both hubs and bob on the first only, all with default details. Other
    // nicknames, such as dave or gone, start out unlisted.
    TextRig()
    {
        titled->at(storefixtures::hub).insert(QStringLiteral("alice"), {});
        titled->at(storefixtures::hub).insert(QStringLiteral("bob"), {});
        titled->at(otherHub).insert(QStringLiteral("alice"), {});
    }
    std::unique_ptr<DownloadQueueStore> texts() const
    {
        auto o = options();
        o.pool = sessions;
        o.hubs = titled;
        return make(std::move(o));
    }
};

DownloadSource source(const QString &nick, const QString &hub = storefixtures::hub)
{
    return DownloadSource{hub, nick, QStringLiteral("Share/file")};
}

// Sets the same moment on two clocks: the steady one for comparing and the wall clock for the time
// shown in texts. A negative value gives a retry time already past, so -5 means five seconds ago.
Health resting(std::chrono::seconds in, const QString &problem)
{
    Health h;
    h.retryAt = Clock::now() + in;
    h.retryDate = QDateTime::currentDateTime().addSecs(in.count());
    h.problem = problem;
    return h;
}

} // namespace

TEST(QueueStoreTexts, SourceStatesInTheirOrderOfPrecedence)
{
    TextRig rig;
    auto store = rig.texts();
    const auto j = job(rig.downloads(), 1);
    ASSERT_TRUE(store->add(j));
    const DownloadSource alice = source(QStringLiteral("alice"));
    // Fetches the entry anew on each call, so every check sees the queue as it is then. The job
    // must still be queued, since the optional is dereferenced unchecked.
    const auto state = [&](const DownloadSource &s) { return store->sourceState(s, *store->queue().entry(j.id)); };

    // Activity wins over a bad mark.
    Health bad;
    bad.bad = true;
    bad.problem = QStringLiteral("wrong leaves");
    store->setSourceHealth(j.id, alice, bad);
    // The expected text is built from 2048 for a rate of 2048.7: the fraction is dropped, not
    // rounded up.
    store->setActivity(j.id, alice, Activity{Activity::Phase::transferring, 2048.7, Clock::now()});
    auto s = state(alice);
    EXPECT_EQ(s.standing, Standing::transferring);
    EXPECT_EQ(s.text, L10n::tr(ru("Скачивает · {0}/с", FileSize::text(2048))));
    // Ending the activity uncovers the bad mark set earlier, which shows that activity hides the
    // health record without erasing it.
    store->setActivity(j.id, alice, std::nullopt);
    s = state(alice);
    EXPECT_EQ(s.standing, Standing::bad);
    EXPECT_EQ(s.help, QStringLiteral("wrong leaves"));

    // A person resting longer than the source's own back-off speaks for it.
    store->setSourceHealth(j.id, alice, resting(std::chrono::seconds(60), QStringLiteral("own")));
    const Health person = resting(std::chrono::seconds(600), QStringLiteral("person"));
    store->setPersonRest(DownloadPerson{alice.hubAddress, alice.nickname}, person);
    s = state(alice);
    EXPECT_EQ(s.standing, Standing::resting);
    // The 60 and 600 second rests end nine minutes apart, so the expected time can come only from
    // the person's record.
    EXPECT_EQ(s.text, L10n::tr(ru("Повтор в {0}", LocaleText::shortTime(*person.retryDate))));
    EXPECT_EQ(s.help, QStringLiteral("person"));

    // A retry time that has passed falls through to the connection rules, the problem remembered.
    store->setPersonRest(DownloadPerson{alice.hubAddress, alice.nickname}, std::nullopt);
    Health passed = resting(std::chrono::seconds(-5), QStringLiteral("timed out"));
    store->setSourceHealth(j.id, alice, passed);
    s = state(alice);
    EXPECT_EQ(s.text, L10n::tr(ru("Готов, была ошибка")));
    EXPECT_EQ(s.help, QStringLiteral("timed out"));

    struct Case {
        const char *what;
        DownloadSource source;
        // Runs just before its own check, and its effect stays for the cases after it.
        std::function<void()> arrange;
        Standing expected;
    };
    // Order matters for dave: he must be found unreachable before the next case gives him an idle
    // session, which then makes him ready although no hub lists him.
    const Case cases[] = {
        {"unusable hub address, even with an idle session", source(QStringLiteral("alice"), QStringLiteral("no hub")),
         [&] { rig.sessions->idle.insert(QStringLiteral("alice")); }, Standing::hubOffline},
        {"hub without a store", source(QStringLiteral("carol"), QStringLiteral("adc://127.0.0.9:1511")), [] {},
         Standing::hubOffline},
        {"unlisted user", source(QStringLiteral("dave")), [] {}, Standing::unreachable},
        {"unlisted user with an idle session skips the hub tests", source(QStringLiteral("dave")),
         [&] { rig.sessions->idle.insert(QStringLiteral("dave")); }, Standing::ready},
        {"no free slot", source(QStringLiteral("bob")), [&] { rig.sessions->full.insert(QStringLiteral("bob")); },
         Standing::waitingForConnection},
    };
    for (const Case &c : cases) {
        c.arrange();
        EXPECT_EQ(state(c.source).standing, c.expected) << c.what;
    }
    stop(*store);
}

TEST(QueueStoreTexts, PeopleGroupSourcesAndExplainEachHub)
{
    TextRig rig;
    rig.titled->titles.insert(storefixtures::hub, QStringLiteral("Home hub"));
    auto store = rig.texts();
    auto j = job(rig.downloads(), 1);
    ASSERT_TRUE(store->add(j));
    // A copy: the sources set below exist only in it, while activity is stored in the store under
    // the job's id. The people queries read the entry they are handed.
    auto entry = *store->queue().entry(j.id);
    const DownloadSource here = source(QStringLiteral("alice"));
    const DownloadSource there = source(QStringLiteral("alice"), otherHub);
    const DownloadSource bob = source(QStringLiteral("bob"));
    entry.sources = {here, bob, there};

    // Shares decide: unknown on one hub is one person; two different positive shares are two.
    auto groups = store->people(entry);
    ASSERT_EQ(groups.size(), 2u);
    // The group stands where its first source stood, and bob, who sat between the two alices, does
    // not split it.
    EXPECT_EQ(groups[0], (std::vector<DownloadSource>{here, there}));
    rig.titled->at(storefixtures::hub)[QStringLiteral("alice")].share = 5'000'000;
    rig.titled->at(otherHub)[QStringLiteral("alice")].share = 7'000'000;
    EXPECT_EQ(store->people(entry).size(), 3u);
    // Zero is not a positive share, so alice counts as one person again. With 5,000,000 against
    // 7,000,000 the two sources would belong to different people.
    rig.titled->at(otherHub)[QStringLiteral("alice")].share = 0;

    // One source transfers through the other hub: the person reads as transferring, and the
    // help lists each hub by its title, or its host without one.
    store->setActivity(j.id, there, Activity{Activity::Phase::connecting, std::nullopt, Clock::now()});
    const auto person = store->personState({here, there}, entry);
    EXPECT_EQ(person.text, L10n::tr(ru("Соединение")));
    // This source has no activity of its own; its text comes from the same person's activity on
    // the other hub.
    const QString throughOther = store->sourceState(here, entry).text;
    EXPECT_EQ(throughOther, L10n::tr(ru("Подключён через другой хаб")));
    EXPECT_EQ(person.help, QStringLiteral("Home hub: ") + throughOther + QStringLiteral("\n127.0.0.2: ")
                               + L10n::tr(ru("Соединение")));
    // Connecting already counts as serving, and one active source is enough for the group. An
    // empty group serves nothing.
    EXPECT_TRUE(store->isServing({here, there}, j.id));
    EXPECT_FALSE(store->isServing({bob}, j.id));
    EXPECT_FALSE(store->isServing({}, j.id));
    stop(*store);
}

TEST(QueueStoreTexts, StatusLinesOfWaitingAndRunningEntries)
{
    TextRig rig;
    auto store = rig.texts();
    auto j = job(rig.downloads(), 1, 1000, QStringLiteral("gone"));
    ASSERT_TRUE(store->add(j));
    const DownloadSource gone = source(QStringLiteral("gone"));
    const auto status = [&] { return store->statusText(*store->queue().entry(j.id)); };

    // No health record yet: the entry's own text.
    EXPECT_EQ(status(), store->queue().entry(j.id)->statusText());
    // A record that rests, a source nobody lists: waiting with the retry time.
    const Health rest = resting(std::chrono::seconds(120), QStringLiteral("refused"));
    store->setSourceHealth(j.id, gone, rest);
    EXPECT_EQ(status(), L10n::tr(ru("Ожидает источник · повтор в {0}", LocaleText::shortTime(*rest.retryDate))));
    // Each problem reads as the nickname with the reason in brackets.
    EXPECT_EQ(store->sourceProblems(*store->queue().entry(j.id), QDateTime::currentDateTime()),
              QStringLiteral("gone (refused)"));
    Health bad;
    bad.bad = true;
    store->setSourceHealth(j.id, gone, bad);
    EXPECT_EQ(status(), L10n::tr(ru("Нет исправных источников")));
    // A usable source: queued.
    rig.titled->at(storefixtures::hub).insert(QStringLiteral("gone"), {});
    store->setSourceHealth(j.id, gone, Health{});
    EXPECT_EQ(status(), L10n::tr(ru("В очереди")));

    // Running with three sources, two of them active.
    auto entry = *store->queue().entry(j.id);
    // Only this copy is running with three sources; the queued entry stays as it was.
    entry.sources = {gone, source(QStringLiteral("alice")), source(QStringLiteral("bob"))};
    entry.job.state = SingleDownloadState::transferring(10);
    store->setActivity(j.id, entry.sources[0], Activity{Activity::Phase::transferring, 10.0, Clock::now()});
    // A default activity counts as active too, so with nothing set for bob the line reads 2 of 3.
    store->setActivity(j.id, entry.sources[1], Activity{});
    EXPECT_EQ(store->statusText(entry), L10n::tr(ru("{0} · источников: {1} из {2}",
                                                   DownloadQueueStore::connectionStatus({}), LocaleText::count(2),
                                                   LocaleText::count(3))));
    // With a single source left the count is dropped and only the connection status remains.
    entry.sources.resize(1);
    EXPECT_EQ(store->statusText(entry), DownloadQueueStore::connectionStatus({}));
    stop(*store);
}

TEST(QueueStoreTexts, RowsLiveDownloadsAndSlots)
{
    TextRig rig;
    rig.titled->at(storefixtures::hub)[QStringLiteral("alice")].tag = QStringLiteral("<++ V:0.868,M:A,H:1/0/2,S:3>");
    rig.titled->at(storefixtures::hub)[QStringLiteral("bob")].tag = QStringLiteral("<++ V:0.868,M:A,H:1/0/2,S:-1>");
    auto store = rig.texts();
    EXPECT_EQ(store->reportedSlots(DownloadPerson{storefixtures::hub, QStringLiteral("alice")}), 3);
    // A negative slot count in the tag gives no value, the same answer as for an unlisted user.
    EXPECT_EQ(store->reportedSlots(DownloadPerson{storefixtures::hub, QStringLiteral("bob")}), std::nullopt);
    EXPECT_EQ(store->reportedSlots(DownloadPerson{otherHub, QStringLiteral("nobody")}), std::nullopt);

    // A row whose file is no longer queued shows the engine's bytes and nothing of an entry.
    const QueueRow row(7, QStringLiteral("old.bin"), QStringLiteral("f"), QStringLiteral("/x"), 200, 50,
                       QueuePriority::high);
    // A fresh id matches no queued job, so only the row can supply data: 50 of 200 bytes gives
    // 0.25.
    const auto model = store->rowModel(row, QUuid::createUuid());
    EXPECT_DOUBLE_EQ(model.progress, 0.25);
    EXPECT_TRUE(model.status.isEmpty() && model.errors.isEmpty() && model.tth.isEmpty());
    EXPECT_EQ(model.users, DownloadQueueRowModel::usersOf({}).text);
    EXPECT_EQ(model.priority, QueuePriority::high);

    // Running downloads: sorted with numbers by value; one whose entry went is left out.
    const auto a = job(rig.downloads(), 10);
    auto b = job(rig.downloads(), 2);
    ASSERT_TRUE(store->add(a));
    ASSERT_TRUE(store->add(b));
    attachRunner(*store, a.id);
    attachRunner(*store, b.id);
    // A third runner whose id was never queued, so three runners must yield two rows.
    attachRunner(*store, QUuid::createUuid());
    const auto live = store->liveDownloads();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].name, QStringLiteral("file-2.bin"));
    EXPECT_EQ(live[1].name, QStringLiteral("file-10.bin"));
    stop(*store);
}
