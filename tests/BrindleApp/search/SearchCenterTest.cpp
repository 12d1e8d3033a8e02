// The search centre over hub stores with scripted sessions: where a search goes, what closing it
// withdraws, the remembered queries and the scope menu.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/app/LinkRouter.h"
#include "SearchTestSupport.h"

#include "support/SyncWait.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
using namespace hubstoretest;

// A file root of 39 characters. The tests use it both as an answer's root and as a query that must
// not be remembered.
const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// The centre is given callbacks and not a fixed list, so hubs and groups that a test adds after
// SetUp are seen at its next call. The keys of groups are canonical addresses, which end in a
// slash.
struct CenterFixture : HubStoreFixture {
    std::unique_ptr<HubBrowserStore> second;
    std::map<QString, QString> groups;
    std::unique_ptr<SearchCenter> center;

    void SetUp() override
    {
        HubStoreFixture::SetUp();
        center = makeCenter();
    }
    void TearDown() override
    {
        // The centre goes first because its callbacks and searches reach into the hub stores;
        // those have to be there while it shuts down.
        center.reset();
        if (second)
            second->disconnect();
        HubStoreFixture::TearDown();
    }
    std::unique_ptr<SearchCenter> makeCenter()
    {
        return std::make_unique<SearchCenter>(
            [this] {
                // The order matters to the tests: the first store comes first, so it supplies the
                // first leg of a search. The second appears only once it has been made.
                std::vector<HubBrowserStore *> list{store.get()};
                if (second)
                    list.push_back(second.get());
                return list;
            },
            [this](const QString &address) -> std::optional<QString> {
                // Looks the address up without inserting it, so a hub with no group gives no value
                // instead of an empty group name.
                const auto found = groups.find(address);
                return found == groups.end() ? std::nullopt : std::optional<QString>(found->second);
            },
            SearchDocument::Timing{}, QPointer<UserDefaults>(defaults.get()));
    }
    // Both hubs connected; while `busy`, each runs a search of its own, so new ones wait in its queue.
    void connectBoth(bool busy)
    {
        // The fake sessions report a search of generation 3 as already running when they connect.
        // A store in that state holds new searches back, which lets tests count them in its queue.
        if (busy) {
            configure = [](FakeHubSession &f) {
                HubSearchSnapshot running;
                running.generation = 3;
                running.request = request(QStringLiteral("earlier"));
                f.state.search = running;
            };
        }
        ASSERT_TRUE(connected(QStringLiteral("adc://127.0.0.1:4111")));
        // The base fixture connects whatever is in store, so the first hub is parked in second
        // while a new store connects to port 4112. The last swap puts them back: store is 4111 and
        // second is 4112.
        std::swap(store, second);
        store = make();
        ASSERT_TRUE(connected(QStringLiteral("adc://127.0.0.1:4112")));
        std::swap(store, second);
    }
    HubSearchDraft draft(const QString &query)
    {
        HubSearchDraft d;
        d.query = query;
        return d;
    }
};

TEST_F(CenterFixture, ASearchGoesToEveryConnectedHubAndClosingWithdrawsItsQueuedLegs)
{
    connectBoth(true);
    auto document = *center->create(draft(QStringLiteral("ubuntu iso")), SearchScope::connected());
    const auto sent = center->search(*document);
    ASSERT_TRUE(sent.ok());
    // The value returned is the number of hubs the search goes to, counting those where it only
    // waits in the queue.
    EXPECT_EQ(*sent, 2);
    ASSERT_EQ(document->legs().size(), 2u);
    // The address was given without a final slash and comes back in canonical form with one, the
    // same form that scopes and groups are compared in.
    EXPECT_EQ(document->legs()[0].hub.address, QStringLiteral("adc://127.0.0.1:4111/"));
    EXPECT_EQ(store->queuedSearchCount(), 1);
    EXPECT_EQ(second->queuedSearchCount(), 1);
    // A document counts as searching even while all its legs are still queued.
    EXPECT_EQ(document->phase(), SearchDocument::Phase::searching);

    // Sending again withdraws the first legs before queuing new ones.
    ASSERT_TRUE(center->search(*document).ok());
    // Without the withdrawal the queue would hold two entries and the store two search documents,
    // one pair for each call.
    EXPECT_EQ(store->queuedSearchCount(), 1);
    EXPECT_EQ(store->searches().documents().size(), 1u);

    // Closing has to reach both hubs: it empties their queues and also drops the search documents
    // the stores kept for the legs. The test's own pointer keeps the closed document alive for the
    // call below.
    center->close(document->id());
    EXPECT_EQ(store->queuedSearchCount(), 0);
    EXPECT_EQ(second->queuedSearchCount(), 0);
    EXPECT_TRUE(store->searches().documents().empty());
    EXPECT_TRUE(center->documents().empty());
    // A closed search sends nothing.
    EXPECT_EQ(*center->search(*document), 0);
    EXPECT_EQ(store->queuedSearchCount(), 0);
}

TEST_F(CenterFixture, ScopesPickHubsByAddressAndGroup)
{
    connectBoth(false);
    // Only the hub on 4112 has a group so far, so the group scope must pick the second store
    // alone.
    groups[QStringLiteral("adc://127.0.0.1:4112/")] = QStringLiteral("Films 10");
    EXPECT_EQ(center->targets(SearchScope::hub(QStringLiteral("adc://127.0.0.1:4111/"))),
              std::vector<HubBrowserStore *>{store.get()});
    EXPECT_EQ(center->targets(SearchScope::group(QStringLiteral("Films 10"))),
              std::vector<HubBrowserStore *>{second.get()});
    groups[QStringLiteral("adc://127.0.0.1:4111/")] = QStringLiteral("films 2");
    // The menu lists all hubs, then the groups, then the hub passed in as the current one. The hub
    // on 4112 has no entry of its own, which makes four. Groups sort without regard to case and by
    // number value, so "films 2" comes before "Films 10".
    const auto options = center->scopeOptions(SearchScope::connected(), store.get());
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].hubs, 2);
    EXPECT_EQ(options[1].scope, SearchScope::group(QStringLiteral("films 2"))); // 2 before 10
    EXPECT_EQ(options[2].scope, SearchScope::group(QStringLiteral("Films 10")));
    EXPECT_EQ(options[3].scope, SearchScope::hub(QStringLiteral("adc://127.0.0.1:4111/")));
    EXPECT_EQ(options[3].hubs, 1);
}

TEST_F(CenterFixture, WithoutHubsTheMenuKeepsTheChosenScope)
{
    // The chosen hub isn't connected, but its entry stays in the menu with a count of 0, titled
    // with the bare host name without scheme or port.
    const auto options = center->scopeOptions(SearchScope::hub(QStringLiteral("adc://hub.example.org:5000")), nullptr);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].title, L10n::tr(ru("Все хабы ({0})", QStringLiteral("0"))));
    EXPECT_EQ(options[1].title, QStringLiteral("hub.example.org"));
    EXPECT_EQ(options[1].hubs, 0);

    auto document = *center->create(draft(QStringLiteral("x")), SearchScope::connected());
    // Having no hub to ask is not an error of the call: it succeeds with 0, and the document shows
    // the failure in its phase.
    EXPECT_EQ(*center->search(*document), 0);
    EXPECT_EQ(document->phase(), SearchDocument::Phase::failed);
}

TEST_F(CenterFixture, RecentQueriesAreRememberedWithoutRootsAndSurviveARestart)
{
    auto document = *center->create(draft(QStringLiteral("foo")), SearchScope::connected());
    // Each query is sent through the same document. After this loop the list reads, newest first:
    // Föod, food, foo, bar. Searches are remembered even though no hub is connected.
    for (const char *q : {"bar", "foo", "food", "Föod"}) {
        document->setDraft(draft(QString::fromUtf8(q)));
        ASSERT_TRUE(center->search(*document).ok());
    }
    // The query is trimmed and compared without regard to case, so "Foo" replaces "foo" and moves
    // to the front instead of adding a fifth entry.
    document->setDraft(draft(QStringLiteral("  Foo ")));
    ASSERT_TRUE(center->search(*document).ok());
    document->setDraft(draft(root));
    ASSERT_TRUE(center->search(*document).ok());
    document->setDraft(draft(QStringLiteral("   ")));
    // A query of blanks alone is refused outright, unlike the root above, which is searched but
    // not remembered.
    EXPECT_FALSE(center->search(*document).ok());
    EXPECT_EQ(center->recentQueries(), (QStringList{"Foo", "Föod", "food", "bar"}));
    // The typed text is trimmed, and the match ignores case and accents, so "foo" finds "Föod".
    // The entry equal to the typed text is left out, since suggesting it would add nothing. Blank
    // text filters nothing.
    EXPECT_EQ(center->recentQueries(QStringLiteral(" foo ")), (QStringList{"Föod", "food"}));
    EXPECT_EQ(center->recentQueries(QStringLiteral(" ")), center->recentQueries());

    // Twelve new queries overflow the list of ten, so q2 to q11 remain and all the earlier words
    // are pushed out.
    for (int i = 0; i < 12; ++i) {
        document->setDraft(draft(QStringLiteral("q%1").arg(i)));
        ASSERT_TRUE(center->search(*document).ok());
    }
    EXPECT_EQ(center->recentQueries().size(), 10);
    EXPECT_EQ(center->recentQueries().front(), QStringLiteral("q11"));

    // The second centre shares only the settings object with the first, so an equal list shows
    // that the queries were stored there.
    const auto restarted = makeCenter();
    EXPECT_EQ(restarted->recentQueries(), center->recentQueries());
}

TEST_F(CenterFixture, ThirtyTwoSearchesAtMost)
{
    std::vector<QUuid> ids;
    for (int i = 0; i < SearchCenter::maximumDocuments; ++i)
        ids.push_back((*center->create(draft(QStringLiteral("x")), SearchScope::connected()))->id());
    const auto refused = center->create(draft(QStringLiteral("x")), SearchScope::connected());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(SearchCenter::text(refused.error()),
              L10n::tr(ru("Открыто {0} поисков. Закройте ненужный в боковой панели под «Поиском», чтобы начать новый.",
                          QStringLiteral("32"))));
    // Closing a search from the middle of the list frees a place just as well as closing the last
    // one.
    center->close(ids[5]);
    EXPECT_TRUE(center->create(draft(QStringLiteral("x")), SearchScope::connected()).ok());
}
TEST_F(CenterFixture, AFileListRecoversDamagedPathsOfItsUsersAnswersOnly)
{
    auto document = *center->create(draft(QStringLiteral("x")), SearchScope::connected());
    const SearchHub hubA{QStringLiteral("adc://127.0.0.1:4111/"), QStringLiteral("A"), QUuid::createUuid()};
    const SearchHub hubB{QStringLiteral("adc://127.0.0.1:4112/"), QStringLiteral("B"), QUuid::createUuid()};
    using searchtest::answer;
    // This local name hides the fixture's map of hub groups for the rest of the test.
    auto &groups = document->results();
    // The five answers differ in one respect each: the second is from another hub, the third has
    // an undamaged path, the fourth has no root, and the fifth has a nickname with a capital
    // letter. Only the first two may be offered for recovery.
    groups.add(answer(QStringLiteral("1"), QStringLiteral("bob"), QStringLiteral("M?sica\\a.mp3"), 10, root), hubA, {});
    groups.add(answer(QStringLiteral("2"), QStringLiteral("bob"), QStringLiteral("M?sica\\b.mp3"), 20, root), hubB, {});
    groups.add(answer(QStringLiteral("3"), QStringLiteral("bob"), QStringLiteral("plain\\c.mp3"), 30, root), hubA, {});
    groups.add(answer(QStringLiteral("4"), QStringLiteral("bob"), QStringLiteral("M?sica\\d.mp3"), 40), hubA, {});
    groups.add(answer(QStringLiteral("5"), QStringLiteral("Bob"), QStringLiteral("M?sica\\e.mp3"), 50, root), hubA, {});

    std::vector<QString> asked;
    // Stands in for the real matching: it records which paths it was asked about and answers at
    // once. Each replacement carries the path it was computed for, so the centre can check that
    // the answer still has it.
    center->findReplacements = [&asked](const std::vector<SearchSource> &candidates, const DCFileList &,
                                        const RemoteFileListSource &, std::stop_token) {
        SearchCenter::PathReplacements found;
        for (const SearchSource &s : candidates) {
            asked.push_back(s.result.path);
            // One replacement was computed for a path the answer no longer has.
            const QString original = s.result.path.endsWith(QLatin1String("b.mp3")) ? QStringLiteral("stale")
                                                                                    : s.result.path;
            found.insert(s.id, {original, QStringLiteral("Música\\") + s.result.name()});
        }
        return found;
    };
    const qint64 before = document->revision();
    // The empty hub address makes this list apply to the user's answers from any hub.
    RemoteFileListSource origin{QUuid::createUuid(), QString(), QStringLiteral("bob")};
    QCoro::waitFor(center->recoverPaths(DCFileList(), origin));
    // Any hub (the list names none), the same nickname byte for byte, files with a root only, and
    // only damaged paths.
    EXPECT_EQ(asked, (std::vector<QString>{"M?sica\\a.mp3", "M?sica\\b.mp3"}));
    const auto &sources = document->results().groups;
    ASSERT_FALSE(sources.empty());
    // Answers are looked up by their damaged path, because a recovered path is stored beside the
    // original and does not replace it.
    std::optional<QString> recoveredA, recoveredB;
    for (const auto &g : sources) {
        for (const auto &s : g.sources) {
            if (s.result.path == QStringLiteral("M?sica\\a.mp3"))
                recoveredA = s.recoveredPath;
            if (s.result.path == QStringLiteral("M?sica\\b.mp3"))
                recoveredB = s.recoveredPath;
        }
    }
    EXPECT_EQ(recoveredA, QStringLiteral("Música\\a.mp3"));
    // The replacement was computed for "stale", which is not this answer's path, so it was
    // dropped.
    EXPECT_FALSE(recoveredB.has_value());
    EXPECT_EQ(document->revision(), before + 1);

    // Recovered answers are not asked about again.
    asked.clear();
    // The first answer now has a recovered path and is skipped. The second is asked about again,
    // its replacement is refused again, and with nothing changed the revision stays put.
    QCoro::waitFor(center->recoverPaths(DCFileList(), origin));
    EXPECT_EQ(asked, std::vector<QString>{"M?sica\\b.mp3"});
    EXPECT_EQ(document->revision(), before + 1);
}

// A matching that would run on and on: it ends only when its stop token asks, or after a minute.
struct EndlessMatching {
    // Guards the token, which the matching writes on its own thread while the test reads it. The
    // two flags are atomic for the same reason.
    std::mutex lock;
    std::optional<std::stop_token> token;
    std::atomic<bool> started = false;
    std::atomic<bool> ended = false;

    // The callback holds a shared pointer to this object, so the state it writes to stays alive
    // even when the centre is destroyed during a matching.
    void install(SearchCenter &center, std::shared_ptr<EndlessMatching> self)
    {
        center.findReplacements = [self](const std::vector<SearchSource> &, const DCFileList &, const RemoteFileListSource &,
                                         std::stop_token stop) {
            {
                const std::lock_guard held(self->lock);
                self->token = stop;
            }
            // Set only after the token is stored, so a test that has seen this flag can rely on
            // stopAsked having a token to read.
            self->started = true;
            // 6000 rounds of 10 ms make the one-minute limit, so a stop request that never comes
            // shows up as a failed check and not as a hang.
            for (int i = 0; i < 6000 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            self->ended = true;
            return SearchCenter::PathReplacements();
        };
    }
    bool stopAsked()
    {
        const std::lock_guard held(lock);
        return token && token->stop_requested();
    }
};

TEST_F(CenterFixture, APathMatchingStopsOnceEverySearchItWorksForIsClosedOrTheCentreGoes)
{
    const SearchHub hub{QStringLiteral("adc://127.0.0.1:4111/"), QStringLiteral("A"), QUuid::createUuid()};
    const RemoteFileListSource origin{QUuid::createUuid(), QString(), QStringLiteral("bob")};
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "the centre goes" : "the searches close");
        if (!center)
            center = makeCenter();
        std::vector<QUuid> searches;
        // Both documents hold a damaged path of the same user, so a single matching works for the
        // two of them.
        for (const char *path : {"M?sica\\a.mp3", "M?sica\\b.mp3"}) {
            auto document = *center->create(draft(QStringLiteral("x")), SearchScope::connected());
            document->results().add(searchtest::answer(QStringLiteral("1"), QStringLiteral("bob"), QString::fromUtf8(path), 10, root),
                                    hub, {});
            searches.push_back(document->id());
        }
        auto matching = std::make_shared<EndlessMatching>();
        matching->install(*center, matching);
        // The task is kept, not awaited, because the searches must be closed while the matching is
        // still running. The wait below makes sure that it has really begun.
        auto recovering = center->recoverPaths(DCFileList(), origin);
        ASSERT_TRUE(syncwait::waitUntil([&] { return matching->started.load(); }, 10000));
        if (quitting) {
            center.reset();
            // The stop must have been requested by the time the destructor returns, so it is
            // checked without waiting.
            EXPECT_TRUE(matching->stopAsked());
        } else {
            // One of the two searches it works for is still open: it goes on.
            center->close(searches[0]);
            EXPECT_FALSE(matching->stopAsked());
            center->close(searches[1]);
            EXPECT_TRUE(matching->stopAsked());
        }
        // The task has to finish normally in both rounds, even with the centre already gone. Only
        // after it is the matching known to have left its loop.
        QCoro::waitFor(std::move(recovering));
        EXPECT_TRUE(matching->ended);
    }
}
} // namespace

TEST_F(CenterFixture, AMagnetLinkOpensAnUnstartedSearchByItsRootUntilTheLimit)
{
    const MagnetLink link(root, 1234, QStringLiteral("film.mkv"));
    const auto opened = LinkRouter::searchDocument(link, *center);
    ASSERT_TRUE(opened.ok());
    // The reference stays valid because the result above keeps its share of the document until the
    // test ends.
    const SearchDocument &document = *opened.value();
    EXPECT_EQ(document.draft().query, root);
    EXPECT_EQ(document.draft().type, HubSearchFileType::tth);
    EXPECT_EQ(document.scope().kind, SearchScope::Kind::connected);
    EXPECT_EQ(document.magnet(), link);
    // Opening the link only fills in the form: the query, the type and the scope are set, but
    // nothing is sent.
    EXPECT_EQ(document.phase(), SearchDocument::Phase::idle);

    // Counts from 1 because the document opened above already takes one of the places.
    for (int i = 1; i < SearchCenter::maximumDocuments; ++i)
        ASSERT_TRUE(LinkRouter::searchDocument(link, *center).ok());
    const auto refused = LinkRouter::searchDocument(link, *center);
    ASSERT_FALSE(refused.ok());
    // The router passes the centre's own failure on unchanged.
    EXPECT_EQ(refused.error(), SearchCenter::Failure::documentLimit);
}
