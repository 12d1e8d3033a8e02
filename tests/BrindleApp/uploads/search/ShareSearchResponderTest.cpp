/*
 * Checks the search responder without a socket or a hub. The admission and log tests work on a
 * live responder whose clock is moved by hand, so limits can be tried at exact milliseconds. The
 * answer tests call static functions on small made-up shares instead: answer() turns searches into
 * datagrams and groups for passive searchers, and answeredCounts() then reduces its counts to what
 * was really sent. Searches are known by their position in the input throughout, which ties
 * counts, datagrams and passive groups together.
 */
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Clock = ShareSearchResponder::Clock;
const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
const QString hub = QStringLiteral("203.0.114.9:411");

// The address and port must be ones that HubEndpoint::make accepts: the expectation only records a
// failure, and the result is dereferenced right after it.
HubEndpoint at(const char *ip, int port)
{
    auto e = HubEndpoint::make(QString::fromLatin1(ip), port);
    EXPECT_TRUE(e.ok()) << ip;
    return *e;
}

// Both lambdas capture this, so a Fixture has to stay where it was built. The vector and the clock
// are declared before the responder and so outlive it.
struct Fixture {
    std::vector<std::pair<QByteArray, HubEndpoint>> sent;
    Clock::time_point clock = Clock::time_point{} + 1h;
    ShareSearchResponder responder{{}, [this](const QByteArray &b, const HubEndpoint &e) { sent.emplace_back(b, e); }};
    // The time is read from the member at each call, so adding to clock moves the responder's time
    // without sleeping.
    Fixture() { responder.now = [this] { return clock; }; }
    // Returns how many of the attempts were let through. Admitted attempts use up budget, so
    // successive calls in one test build on each other unless the clock moves.
    int admitted(const char *ip, int port, int times, bool loopbackHub = false)
    {
        int n = 0;
        for (int i = 0; i < times; ++i)
            n += responder.mayReach(at(ip, port), loopbackHub);
        return n;
    }
};

// File i is 1000 + i bytes long and its number is padded to two digits, as in "song 00.mp3". All
// files carry the same root, so size and path are what tell answers apart.
ShareSearchIndex shareOf(int files, const QString &stem = QStringLiteral("song"))
{
    ShareSearchIndex::Directory d{QStringLiteral("Music"), {}};
    for (int i = 0; i < files; ++i) {
        ShareIndex::Entry e;
        e.path = QStringLiteral("%1 %2.mp3").arg(stem).arg(i, 2, 10, QLatin1Char('0'));
        e.identity.size = 1000 + i;
        e.tth = root;
        d.entries.append(e);
    }
    return ShareSearchIndex({d});
}

// A passive search names a nickname and an active one an address and port, which decides the route
// of the answer. The default term matches the default stem of shareOf().
HubIncomingSearch search(bool passive, QStringList terms = {QStringLiteral("song")})
{
    HubIncomingSearch s;
    s.passive = passive;
    s.terms = std::move(terms);
    if (passive)
        s.nick = QStringLiteral("seeker");
    else {
        s.ip = QStringLiteral("203.0.114.7");
        s.port = 4000;
    }
    return s;
}

}

TEST(ShareSearchResponder, PortRuleAndAddressCheck)
{
    struct Case { const char *ip; int port; bool loopbackHub; bool admitted; };
    for (const Case &c : {Case{"203.0.114.7", 412, false, true}, Case{"203.0.114.7", 1024, false, true},
                          Case{"203.0.114.7", 1023, false, false}, Case{"203.0.114.7", 80, false, false},
                          Case{"192.168.1.10", 5000, false, false}, Case{"10.0.0.5", 5000, false, false},
                          Case{"100.64.0.1", 5000, false, false}, Case{"127.0.0.1", 5000, false, false},
                          Case{"127.0.0.1", 5000, true, true}, Case{"127.0.0.2", 5000, true, false}}) {
        // A new responder for each case, so that no budget is carried from one row to the next.
        Fixture f;
        EXPECT_EQ(f.admitted(c.ip, c.port, 1, c.loopbackHub), c.admitted ? 1 : 0) << c.ip << ":" << c.port;
    }
}

TEST(ShareSearchResponder, TenPerAddressPerSecondSharedByAllPorts)
{
    Fixture f;
    EXPECT_EQ(f.admitted("203.0.114.7", 4000, 6), 6);
    EXPECT_EQ(f.admitted("203.0.114.7", 5000, 6), 4); // the same address on another port
    EXPECT_EQ(f.admitted("203.0.114.8", 4000, 1), 1); // another address has its own budget
    f.clock += 999ms;
    EXPECT_EQ(f.admitted("203.0.114.7", 4000, 1), 0);
    f.clock += 1ms; // the first ten are exactly one second old now
    // Ten of the eleven pass, so the attempt refused a millisecond earlier took no budget. Had it
    // been counted, it would still be within the second and only nine would pass.
    EXPECT_EQ(f.admitted("203.0.114.7", 4000, 11), 10);
}

// Ten addresses with ten requests each reach the total while none exceeds its own limit. The next
// address has its whole budget left, so its refusal can only come from the total.
TEST(ShareSearchResponder, HundredInTotalPerSecond)
{
    Fixture f;
    for (int a = 1; a <= 10; ++a)
        EXPECT_EQ(f.admitted(QStringLiteral("203.0.114.%1").arg(a).toLatin1().constData(), 4000, 10), 10);
    EXPECT_EQ(f.admitted("198.51.99.1", 4000, 1), 0); // the 101st
    f.clock += 999ms;
    EXPECT_EQ(f.admitted("198.51.99.1", 4000, 1), 0);
    f.clock += 1ms;
    EXPECT_EQ(f.admitted("198.51.99.1", 4000, 1), 1);
}

TEST(ShareSearchResponder, AddressTableDoesNotGrowWithoutEnd)
{
    Fixture f;
    // Thousands of different addresses over many seconds: the table keeps only recent ones.
    for (int second = 0; second < 30; ++second) {
        // A hundred addresses are just what the total allows in one second, so each must be
        // admitted. The clock then moves a full second to free the total for the next hundred;
        // 3000 different addresses pass in all.
        for (int i = 0; i < 100; ++i) {
            const QString ip = QStringLiteral("203.%1.%2.1").arg(second).arg(i);
            EXPECT_TRUE(f.responder.mayReach(at(ip.toLatin1().constData(), 4000), false));
        }
        f.clock += 1s;
    }
    // The margin of 100 is one second's worth of new addresses.
    EXPECT_LE(f.responder.trackedAddresses(), ShareSearchResponder::addressesBeforeSweep + 100);
    // This address was not used in the loop, and its own limit must still hold after the table has
    // been trimmed.
    EXPECT_EQ(f.admitted("203.99.0.1", 4000, 11), 10);
}

TEST(ShareSearchResponder, DatagramFormAndBounds)
{
    HubSearchAnswer a{1234, 2, 3, root, QStringLiteral("Music\\song.mp3")};
    const auto d = ShareSearchResponder::datagram(a, QStringLiteral("me"), hub, HubTextEncoding::utf8, false);
    ASSERT_TRUE(d);
    // The literal is split after \x05 because a hex escape takes in every hex digit that follows:
    // joined to "1234" it would be read as one far larger number.
    EXPECT_EQ(*d, QByteArray("$SR me Music\\song.mp3\x05" "1234 2/3\x05TTH:") + root.toLatin1() +
                      QByteArray(" (203.0.114.9:411)|"));

    // The whole datagram at 1600 bytes is built, at 1601 it is not.
    const qsizetype rest = d->size() - a.path.size();
    // The filler is ASCII, one byte per character in UTF-8, so a path of 1600 - rest characters
    // brings the datagram to the limit exactly.
    a.path = QString(1600 - rest, u'x');
    EXPECT_EQ(ShareSearchResponder::datagram(a, QStringLiteral("me"), hub, HubTextEncoding::utf8, false)->size(), 1600);
    a.path += u'x';
    EXPECT_FALSE(ShareSearchResponder::datagram(a, QStringLiteral("me"), hub, HubTextEncoding::utf8, false));

    // A legacy searcher on a UTF-8 hub gets the path in code page 1251, the nickname stays UTF-8.
    a.path = QStringLiteral("Книги\\Война.txt");
    const auto legacy = ShareSearchResponder::datagram(a, QStringLiteral("Ёж"), hub, HubTextEncoding::utf8, true);
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->startsWith(QStringLiteral("$SR Ёж ").toUtf8()));
    EXPECT_TRUE(legacy->contains(QByteArray("\xca\xed\xe8\xe3\xe8\\\xc2\xee\xe9\xed\xe0.txt")));
    // Windows-1252 has no Cyrillic letters. The path cannot be written in it, so there is no
    // datagram at all, with or without the legacy flag; the nickname here is plain ASCII and not
    // the cause.
    EXPECT_FALSE(ShareSearchResponder::datagram(a, QStringLiteral("me"), hub, HubTextEncoding::windows1252, false));
    EXPECT_FALSE(ShareSearchResponder::datagram(a, QStringLiteral("me"), hub, HubTextEncoding::windows1252, true));
}

TEST(ShareSearchResponder, AnswerLimitsAndRouting)
{
    // Twelve matching files are more than either route allows, so both limits show: five answers
    // for a passive searcher and ten for an active one.
    const ShareSearchIndex index = shareOf(12);
    const std::vector<HubIncomingSearch> searches{search(true), search(false), search(false, {QStringLiteral("none")})};
    auto m = ShareSearchResponder::answer(searches, index, QStringLiteral("me"), hub, HubTextEncoding::utf8, 1, 3, true, {});
    ASSERT_EQ(m.passive.size(), 1u);
    EXPECT_EQ(m.passive[0].nickname, QStringLiteral("seeker"));
    EXPECT_EQ(m.passive[0].answers.size(), 5u);
    EXPECT_EQ(m.passive[0].answers[0], (HubSearchAnswer{1000, 1, 3, root, QStringLiteral("Music\\song 00.mp3")}));
    EXPECT_EQ(m.datagrams.size(), 10u);
    EXPECT_EQ(m.datagrams[0].first, at("203.0.114.7", 4000));
    // Keys are positions in the list of searches. A search that found nothing still has its entry,
    // with 0, which is why at() can be used on the counts below.
    EXPECT_EQ(m.counts, (std::map<int, int>{{0, 5}, {1, 10}, {2, 0}}));

    // Not active on that hub: passive searchers cannot be answered through it.
    m = ShareSearchResponder::answer(searches, index, QStringLiteral("me"), hub, HubTextEncoding::utf8, 1, 3, false, {});
    EXPECT_TRUE(m.passive.empty());
    EXPECT_EQ(m.counts.at(0), 0);

    // An active searcher naming a private address is counted but gets no datagrams.
    HubIncomingSearch local = search(false);
    // An IPv4 octet ends at 255, so no endpoint can be made from this text. The ten answers are
    // found and counted before that matters, and only the datagrams are missing.
    local.ip = QStringLiteral("300.1.1.1");
    m = ShareSearchResponder::answer({local}, index, QStringLiteral("me"), hub, HubTextEncoding::utf8, 1, 3, true, {});
    EXPECT_EQ(m.counts.at(0), 10);
    EXPECT_TRUE(m.datagrams.empty());
}

TEST(ShareSearchResponder, WhoIsAnsweredByOurModeAndTheSearchers)
{
    // Answers are only of use when one side can reach the other: passive to passive is refused,
    // whichever way the answer would travel.
    HubIncomingSearch listening = search(true); // an ADC searcher whose INF says it listens
    // The search stays passive, so its answer still goes through the hub, but it can now be
    // answered even when we are passive ourselves.
    listening.reachable = true;
    struct Case {
        const char *searcher;
        HubIncomingSearch search;
        bool weAreActive;
        bool answered;
    };
    const Case cases[] = {
        {"passive, through the hub", search(true), true, true},
        {"passive, through the hub", search(true), false, false},
        {"listening, through the hub", listening, true, true},
        {"listening, through the hub", listening, false, true},
        {"active, by UDP", search(false), true, true},
        {"active, by UDP", search(false), false, true},
    };
    const ShareSearchIndex index = shareOf(2);
    for (const Case &c : cases) {
        const auto m = ShareSearchResponder::answer({c.search}, index, QStringLiteral("me"), hub,
                                                    HubTextEncoding::utf8, 1, 3, c.weAreActive, {});
        // Only the passive flag picks the route; being reachable does not turn the answer into a
        // datagram.
        const bool throughHub = c.search.passive;
        EXPECT_EQ(m.counts.at(0) > 0, c.answered) << c.searcher << (c.weAreActive ? ", we active" : ", we passive");
        // Both files found go into one group for a passive searcher, but into one datagram each
        // for an active one.
        EXPECT_EQ(m.passive.size(), c.answered && throughHub ? 1u : 0u) << c.searcher;
        EXPECT_EQ(m.datagrams.size(), c.answered && !throughHub ? 2u : 0u) << c.searcher;
        if (!m.passive.empty()) {
            EXPECT_EQ(m.passive[0].listens, c.search.reachable.has_value()) << c.searcher;
        }
    }
}

TEST(ShareSearchResponder, AnswersCarryOnlyPublishableFields)
{
    // A name with "$" or "|" cannot travel in an answer; zero total slots cannot either.
    const ShareSearchIndex index = shareOf(2, QStringLiteral("pay$me"));
    // The term leaves out the "$", so it does occur in both file names and the count of 0 comes
    // from the names being unfit to send.
    auto m = ShareSearchResponder::answer({search(false, {QStringLiteral("pay")})}, index, QStringLiteral("me"), hub,
                                          HubTextEncoding::utf8, 1, 3, true, {});
    EXPECT_EQ(m.counts.at(0), 0);
    // These names are fine and would give two answers; here the total of 0 slots alone prevents
    // them.
    m = ShareSearchResponder::answer({search(false)}, shareOf(2), QStringLiteral("me"), hub, HubTextEncoding::utf8, 0,
                                     0, true, {});
    EXPECT_EQ(m.counts.at(0), 0);
}

TEST(ShareSearchResponder, PartialOfferAnswersARootSearch)
{
    PartialShare::Offer offer;
    offer.url = QStringLiteral("/home/me/.local/partial/abc.part");
    offer.size = 5000;
    offer.name = QStringLiteral("film.mkv");
    offer.tth = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQ");
    // No terms, only a root that differs from that of the one shared file, so the single datagram
    // expected below must come from the offer.
    HubIncomingSearch byRoot = search(false, {});
    byRoot.type = 9;
    byRoot.tth = offer.tth;
    const auto m = ShareSearchResponder::answer({byRoot}, shareOf(1), QStringLiteral("me"), hub, HubTextEncoding::utf8,
                                                1, 3, true, {offer});
    ASSERT_EQ(m.datagrams.size(), 1u);
    EXPECT_TRUE(m.datagrams[0].second.contains("film.mkv\x05" "5000 1/3"));
    EXPECT_FALSE(m.datagrams[0].second.contains("/home")); // the shared name, never the local path
}

// Replies the address or rate limit held back answered nobody: the search log and the counters
// take only what was sent.
TEST(ShareSearchResponder, RefusedRepliesAreNotCountedAsAnswers)
{
    HubIncomingSearch active = search(false);
    HubIncomingSearch passive = search(true);
    const auto m = ShareSearchResponder::answer({active, passive, active}, shareOf(3), QStringLiteral("me"), hub,
                                                HubTextEncoding::utf8, 1, 3, true, {});
    ASSERT_EQ(m.datagrams.size(), 6u);
    // One entry per datagram, giving the position of its search: three files for search 0 and
    // three for search 2. The passive search 1 is listed separately.
    EXPECT_EQ(m.datagramSearch, (std::vector<int>{0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(m.passiveSearch, std::vector<int>{1});
    // The sent flags follow the order of the datagrams. In the third row the first three flags
    // hold two true values and the last three hold one, so search 0 keeps 2 and search 2 keeps 1.
    // The handed flag stands for the single passive group, whose answers count together or not at
    // all.
    const struct {
        std::vector<bool> sent;
        bool handed;
        std::map<int, int> counts;
    } cases[] = {
        {{true, true, true, true, true, true}, true, {{0, 3}, {1, 3}, {2, 3}}},
        {{false, false, false, false, false, false}, true, {{0, 0}, {1, 3}, {2, 0}}}, // the hub's answers still count
        {{true, false, true, false, false, true}, true, {{0, 2}, {1, 3}, {2, 1}}},
        // The hub session did not take the passive searcher's answers.
        {{true, true, true, true, true, true}, false, {{0, 3}, {1, 0}, {2, 3}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShareSearchResponder::answeredCounts(m, c.sent, {c.handed}), c.counts);
}

TEST(ShareSearchResponder, BatchesAreAnsweredOnlyWhileTheirHubStillListens)
{
    // A batch whose store is gone is dropped: nothing sent, counters unchanged.
    Fixture f;
    ShareSearchResponder::Batch batch;
    // Other tests here show this address and port being admitted, so they are not what keeps the
    // reply back.
    batch.searches = {search(false)};
    batch.seen = {};
    f.responder.enqueue(batch);
    EXPECT_EQ(f.responder.answered(), 0);
    EXPECT_TRUE(f.sent.empty());
}

TEST(ShareSearchResponder, PopularTerms)
{
    Fixture f;
    auto s = [](QStringList terms, bool byRoot = false) {
        HubIncomingSearch x;
        x.terms = std::move(terms);
        if (byRoot)
            x.tth = root;
        return x;
    };
    // All four searches count as received, but "ab" is left out of the popular terms, and so is
    // "zzz", whose search carries a root. "abc" occurs in two searches and "xyz" in one.
    f.responder.handle({s({QStringLiteral("abc")}), s({QStringLiteral("ab")}), s({QStringLiteral("abc"), QStringLiteral("xyz")}),
                        s({QStringLiteral("zzz")}, true)},
                       nullptr);
    EXPECT_EQ(f.responder.received(), 4);
    EXPECT_EQ(f.responder.popularTerms(5),
              (QList<std::pair<QString, int>>{{QStringLiteral("abc"), 2}, {QStringLiteral("xyz"), 1}}));
    // The log is newest delivery first, arrival order within a delivery.
    f.responder.handle({s({QStringLiteral("b1")})}, nullptr);
    EXPECT_EQ(f.responder.seen()[0].terms, QStringList{QStringLiteral("b1")});
    EXPECT_EQ(f.responder.seen()[1].terms, QStringList{QStringLiteral("abc")});

    std::vector<HubIncomingSearch> many(600, s({QStringLiteral("q")}));
    f.responder.handle(many, nullptr);
    // 4 + 1 + 600 searches so far. The total keeps growing while the log stops at 500 entries, so
    // neither can be worked out from the other.
    EXPECT_EQ(f.responder.received(), 605);
    EXPECT_EQ(f.responder.seen().size(), 500u);
}
