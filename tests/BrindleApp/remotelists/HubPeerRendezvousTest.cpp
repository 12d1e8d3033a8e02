// The rendezvous over a real hub store whose helper session is scripted: what each answer of
// the helper gives, the hub's turn, and that the request, the inbox expectation and the turn are
// always given back.
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/remotelists/HubPeerRendezvous.h"

#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using namespace hubstoretest;
using Phase = HubPeerRequest::Phase;

// Both identities are 39 characters from A to Z and 2 to 7. They differ from each other, so an
// introduction with own and peer swapped fails the comparison in the ADC test.
const QString peerCID = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG");
const QString ownCID = QStringLiteral("BCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGH");

using Door = InboxDoor;

// The message streamed behind an assertion. error() is read only when there is no offer, so it
// works for either result.
std::string describe(const HubPeerRendezvous::Outcome &o)
{
    return o ? std::string("an offer") : o.error().errorDescription().toStdString();
}

// The tests run the real rendezvous against a FakeHubSession whose peerRequest is played forward
// by develop. A test sets develop, and wraps configure if it needs more, before it connects. It
// then calls offer() to wait for the result, or start() to act while the rendezvous is under way.
// Afterwards turns, the store and the command counts show whether anything is still held.
struct HubPeerRendezvousTest : HubStoreFixture {
    HubPeerTurns turns;
    PeerInbox inbox{10s};
    // The helper's request as it develops: called when the request is sent (0) and at every
    // status poll after it (1, 2, ...).
    std::function<void(HubPeerRequest &, int step)> develop = [](HubPeerRequest &, int) {};
    // The intent each nickname is asked for under.
    QHash<QString, QUuid> intents;
    // Nicknames in the order their requests reached the helper, which is the order in which the
    // hub's turn was granted.
    QStringList asked;
    // Set back to 0 by each requestPeer, so a script written for step 1 works again for the next
    // request in the same test.
    int step = 0;
    // Copied into the pace by start(), so a change counts for rendezvous started after it.
    std::chrono::milliseconds hubReady = 5s;

    void SetUp() override
    {
        // Later tests wrap this function instead of replacing it; without it the fake would not
        // answer requestPeer with a request at all.
        configure = [this](FakeHubSession &f) {
            // The handler is stored inside f itself, so the captured reference lives as long as
            // the handler does.
            f.onCommand = [this, &f](const QString &name) {
                if (name == QStringLiteral("requestPeer")) {
                    asked.append(f.lastPeer);
                    HubPeerRequest r;
                    // The id comes from the nickname, so the intent must be in the table before
                    // the rendezvous starts. An unknown nickname would give the text of a null id.
                    r.id = HubPeerRequest::intentText(intents.value(f.lastPeer));
                    r.nick = f.lastPeer;
                    r.remainingMs = 15000;
                    step = 0;
                    // The script runs before the request is put into the state. A change made at
                    // step 0 is therefore already there when the request first becomes visible,
                    // and no waiting phase is seen before it.
                    develop(r, step);
                    f.state.peerRequest = r;
                } else if (name == QStringLiteral("status") && f.state.peerRequest &&
                           f.state.peerRequest->phase == Phase::waiting) {
                    // Reached only while the request is waiting. A script that sets offered at
                    // step 1 is not called for step 2, and one that sets expecting at step 0 is
                    // not called again, so the phase it chose stays until a cancel.
                    develop(*f.state.peerRequest, ++step);
                } else if (name == QStringLiteral("cancelPeer") && f.state.peerRequest) {
                    // The cancelled request stays in the state with its address and TLS flag
                    // cleared, so a later status shows a cancelled request instead of none. This
                    // applies whatever phase the script had reached.
                    f.state.peerRequest->phase = Phase::cancelled;
                    f.state.peerRequest->remainingMs = 0;
                    f.state.peerRequest->endpoint.reset();
                    f.state.peerRequest->secure = false;
                }
            };
        };
        HubStoreFixture::SetUp();
        store->peerInbox = &inbox;
    }

    // Takes the connection's id and address as they are at the time of the call. The store must be
    // connected, since the active address is dereferenced, and a source made before a reconnect
    // keeps the old id.
    RemoteFileListSource source(const QString &nick = QStringLiteral("alice"))
    {
        return RemoteFileListSource{store->connectionID(), store->activeAddress()->canonicalURL(), nick};
    }

    // Runs one rendezvous to its end, driving the event loop meanwhile.
    HubPeerRendezvous::Outcome offer(const RemoteFileListSource &src, std::chrono::milliseconds wait = 3s,
                                     bool urgent = true, std::stop_token stop = {})
    {
        // An intent that is already there is kept, so a test can choose its own. Tests that loop
        // over cases clear the table to get a new one each time.
        if (!intents.contains(src.nickname))
            intents.insert(src.nickname, QUuid::createUuid());
        std::optional<HubPeerRendezvous::Outcome> out;
        start(src, wait, urgent, stop, out);
        waitUntil([&out] { return out.has_value(); }, 30000);
        // If no outcome has come after 30 seconds, the caller gets a busy failure instead of an
        // access to an empty optional.
        return out.value_or(HubPeerRendezvous::Outcome::failure(HubFileListError::Kind::busy));
    }
    // Returns without waiting for the outcome. The slot is written later from the event loop, so
    // out has to stay alive until it holds a value.
    void start(const RemoteFileListSource &src, std::chrono::milliseconds wait, bool urgent, std::stop_token stop,
               std::optional<HubPeerRendezvous::Outcome> &out)
    {
        if (!intents.contains(src.nickname))
            intents.insert(src.nickname, QUuid::createUuid());
        HubPeerPace pace;
        pace.hubReady = hubReady;
        auto running =
            HubPeerRendezvous::offer(src, store.get(), intents.value(src.nickname), wait, urgent, turns, stop, pace);
        // The slot and the task are parameters, not captures: a coroutine keeps its parameters in
        // its own frame, while captures would stay in this temporary lambda, which is gone at the
        // end of the statement. The wrapper runs on although the task it returns is dropped.
        [](std::optional<HubPeerRendezvous::Outcome> *slot,
           QCoro::Task<HubPeerRendezvous::Outcome> task) -> QCoro::Task<void> {
            slot->emplace(co_await std::move(task));
        }(&out, std::move(running));
    }
    // Everything the rendezvous held is given back.
    void expectReleased()
    {
        // The turn has to be free as soon as the outcome is there. The store may still be
        // finishing its cancel command, so its busy state is waited for with the event loop
        // running.
        EXPECT_FALSE(turns.holder(store.get()));
        EXPECT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    }
};

TEST_F(HubPeerRendezvousTest, AStaleSourceFailsAtOnceWithoutATurn)
{
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    RemoteFileListSource stale = source();
    // Address and nickname still fit the store; only the connection id is foreign, so that alone
    // must cause the failure.
    stale.connectionID = QUuid::createUuid();
    const auto got = offer(stale);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FileListFailure(HubFileListError::Kind::sourceDisconnected));
    // No command and an empty line show that the source was rejected before it could hold up other
    // rendezvous on this hub.
    EXPECT_EQ(fake().count(QStringLiteral("requestPeer")), 0);
    EXPECT_TRUE(turns.line(store.get()).empty());
}

TEST_F(HubPeerRendezvousTest, AnOfferedAddressIsDialledWithTheHubsLoopbackRule)
{
    const auto tls = PeerTLSIdentity::makeNow();
    ASSERT_TRUE(tls);
    struct Case {
        const char *address;
        bool secure;
        bool allowLoopback;
    } cases[] = {
        {"dchub://127.0.0.1:4111", false, true},
        {"dchub://127.0.0.1:4111", true, true},
        {"dchub://127.0.0.2:4111", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        step = 0;
        // The offer appears at the first status poll after the request, so the rendezvous has to
        // get past a waiting answer first. The captured case belongs to an array that outlives the
        // loop.
        develop = [&c](HubPeerRequest &r, int n) {
            if (n == 1) {
                r.phase = Phase::offered;
                r.endpoint = HubEndpoint::make(QStringLiteral("127.0.0.1"), 5000).value();
                r.secure = c.secure;
            }
        };
        ASSERT_TRUE(connected(QString::fromLatin1(c.address)));
        // Set before the offer is asked for. The offer carries this identity in the unencrypted
        // cases too; whether TLS is used is told by secure alone.
        store->tlsIdentity = tls.value();
        intents.clear();
        const auto got = offer(source());
        ASSERT_TRUE(got) << describe(got);
        EXPECT_EQ(got->endpoint, HubEndpoint::make(QStringLiteral("127.0.0.1"), 5000).value());
        EXPECT_EQ(got->ownNickname, QStringLiteral("tester"));
        EXPECT_EQ(got->allowLoopback, c.allowLoopback);
        EXPECT_EQ(got->secure, c.secure);
        EXPECT_EQ(got->tls, tls.value());
        EXPECT_FALSE(got->inbound);
        EXPECT_FALSE(got->adc);
        // The helper's request is cancelled once the offer is in hand.
        EXPECT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("cancelPeer")) == 1; }));
        expectReleased();
        // Each case needs a connection to its own address, so the store must be ready to connect
        // again before the loop goes on.
        store->disconnect();
        waitUntil([this] { return store->canConnect(); });
    }
}

TEST_F(HubPeerRendezvousTest, ThePeerDiallingUsArrivesThroughTheInbox)
{
    // With expecting at step 0 and no endpoint, the helper never names an address. The only way to
    // an offer is a connection accepted by the inbox.
    develop = [](HubPeerRequest &r, int n) {
        if (n == 0)
            r.phase = Phase::expecting;
    };
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    Door door(inbox);
    intents.insert(QStringLiteral("alice"), QUuid::createUuid());
    std::optional<HubPeerRendezvous::Outcome> out;
    start(source(), 5s, true, {}, out);
    // The peer must not dial before the request is known to the store, or it could come before the
    // rendezvous expects it.
    ASSERT_TRUE(waitUntil([this] { return store->snapshot()->peerRequest.has_value(); }));
    // Expecting, nobody there yet: still waiting.
    waitUntil([] { return false; }, 300);
    // The predicate above is never true, so that call just runs the event loop for 300 ms. An
    // expecting phase alone must not end the rendezvous.
    EXPECT_FALSE(out);
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, door.serverPort());
    // Blocks without the event loop. That is enough, because the system completes a connection to
    // a listening port before the server object picks it up.
    ASSERT_TRUE(peer.waitForConnected(5000));
    // Two commands, each ended by a bar. The nickname is the one asked for, which ties this
    // connection to the expectation. The bytes are only buffered here and go out while the next
    // wait runs the event loop.
    peer.write("$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|");
    ASSERT_TRUE(waitUntil([&out] { return out.has_value(); }, 10000));
    ASSERT_TRUE(*out) << describe(*out);
    const PeerOffer &got = out->value();
    ASSERT_TRUE(got.inbound);
    EXPECT_EQ(got.inbound->nickname, QByteArray("alice"));
    // No address came from the helper, so the endpoint can only be the far end of the accepted
    // connection.
    EXPECT_EQ(got.endpoint, got.inbound->remote);
    // The connection already exists and nothing is left to dial. The permission stays off here,
    // although a dialled offer from this same hub address has it on.
    EXPECT_FALSE(got.allowLoopback);
    EXPECT_FALSE(got.tls);
    EXPECT_FALSE(got.adc);
    expectReleased();
}

TEST_F(HubPeerRendezvousTest, AdcOffersCarryTheIdentitiesAndOnlyADialledOneTheToken)
{
    configure = [base = configure](FakeHubSession &f) {
        // The earlier function was copied into base before the assignment replaced it. Calling
        // configure here instead would call this lambda again without end.
        base(f);
        // Our own identity is part of the session's state, while the peer's arrives with the
        // request.
        f.state.ownCID = ownCID;
    };
    develop = [](HubPeerRequest &r, int n) {
        // Set at each step and not just with the offer, because the identities are already checked
        // while the request is waiting.
        r.cid = peerCID;
        if (n == 1) {
            r.phase = Phase::offered;
            r.endpoint = HubEndpoint::make(QStringLiteral("127.0.0.1"), 5001).value();
        }
    };
    ASSERT_TRUE(connected(QStringLiteral("adc://127.0.0.1:4111")));
    const auto got = offer(source());
    ASSERT_TRUE(got) << describe(got);
    ASSERT_TRUE(got->adc);
    // The third part is the text of the intent, the same string the fixture gives the helper's
    // request as its id.
    EXPECT_EQ(*got->adc, (AdcIntroduction{ownCID, peerCID, HubPeerRequest::intentText(intents.value("alice"))}));
    expectReleased();
}

TEST_F(HubPeerRendezvousTest, AnswersThatDoNotFitAreRefused)
{
    using K = HubFileListError::Kind;
    // A wrong nickname or a missing CID is refused as invalid from the first answer on. A request
    // with a foreign id is treated as not ours: it is passed over until the time runs out, so it
    // ends as noOffer like silence does.
    struct Case {
        const char *name;
        const char *address;
        std::function<void(HubPeerRequest &, int)> develop;
        FileListFailure expected;
    } cases[] = {
        {"another nickname", "dchub://127.0.0.1:4111", [](HubPeerRequest &r, int) { r.nick = QStringLiteral("mallory"); },
         K::invalidOffer},
        {"ADC without our CID, even while waiting", "adc://127.0.0.1:4111",
         [](HubPeerRequest &r, int) { r.cid = peerCID; }, K::invalidOffer},
        {"offered without an address", "dchub://127.0.0.1:4111",
         [](HubPeerRequest &r, int n) {
             // The phase changes but the endpoint stays unset, so there would be nothing to dial.
             if (n == 1)
                 r.phase = Phase::offered;
         },
         K::invalidOffer},
        {"another intent's request only", "dchub://127.0.0.1:4111",
         [](HubPeerRequest &r, int) { r.id = HubPeerRequest::intentText(QUuid::createUuid()); }, K::noOffer},
        {"no answer in time", "dchub://127.0.0.1:4111", [](HubPeerRequest &, int) {}, K::noOffer},
        {"the helper gave up", "dchub://127.0.0.1:4111",
         [](HubPeerRequest &r, int n) {
             if (n == 1) {
                 r.phase = Phase::failed;
                 // The kind of failure is read from this text, so it must match the wording that
                 // peerFailure recognises.
                 r.error = QStringLiteral("The hub connection ended before the source replied");
             }
         },
         K::sourceDisconnected},
        {"the helper cancelled it", "dchub://127.0.0.1:4111",
         [](HubPeerRequest &r, int n) {
             // Comes back as a cancellation and not as one of the list error kinds, the same form
             // a stop request from the caller takes.
             if (n == 1)
                 r.phase = Phase::cancelled;
         },
         FileListFailure::cancelled()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        develop = c.develop;
        ASSERT_TRUE(connected(QString::fromLatin1(c.address)));
        intents.clear();
        // Rows that never get a usable answer run this time out in full. It is far below the
        // 15,000 ms the helper still reports, so the caller's own limit is what ends them.
        const auto got = offer(source(), 1500ms);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.expected) << describe(got);
        // The turn and the store must be free after each kind of failure, or the next row could
        // not run.
        expectReleased();
        store->disconnect();
        waitUntil([this] { return store->canConnect(); });
    }
}

TEST_F(HubPeerRendezvousTest, HelperFailureTextsMapOntoTheListErrors)
{
    const QString tlsText = QStringLiteral("The source offered an unencrypted connection, and TLS is required");
    // A failure without a text counts as no offer, like the timeout text below it.
    EXPECT_EQ(HubFileListError::peerFailure(std::nullopt), HubFileListError(HubFileListError::Kind::noOffer));
    EXPECT_EQ(HubFileListError::peerFailure(
                  QStringLiteral("The source did not provide a reachable endpoint within fifteen seconds")),
              HubFileListError(HubFileListError::Kind::noOffer));
    EXPECT_EQ(HubFileListError::peerFailure(QStringLiteral("The hub connection ended before the source replied")),
              HubFileListError(HubFileListError::Kind::sourceDisconnected));
    EXPECT_EQ(HubFileListError::peerFailure(tlsText).kind(), HubFileListError::Kind::refused);
    // This refusal is recognised and shown in other words. The text about two passive sides is
    // not, and is passed on unchanged.
    EXPECT_NE(HubFileListError::peerFailure(tlsText).text(), tlsText);
    EXPECT_EQ(HubFileListError::peerFailure(QStringLiteral("Both are passive: neither can reach the other")),
              HubFileListError::refused(QStringLiteral("Both are passive: neither can reach the other")));

    // Refused by the helper at once: an absent user is the hub's refusal a list load waits out.
    configure = [base = configure](FakeHubSession &f) {
        base(f);
        // An error refuses the command; nullopt lets it through, so everything except requestPeer
        // still works.
        f.refuse = [](const QString &name) -> std::optional<HubError> {
            if (name == QStringLiteral("requestPeer"))
                return HubError::rejected(QStringLiteral("No such user on this hub"));
            return std::nullopt;
        };
    };
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    const auto got = offer(source());
    ASSERT_FALSE(got);
    // The hub's rejection arrives as it is, not turned into a list error kind, so callers can
    // still tell an absent user from a missing offer.
    EXPECT_EQ(got.error(), FileListFailure(HubError::rejected(QStringLiteral("No such user on this hub"))))
        << describe(got);
    expectReleased();
}

TEST_F(HubPeerRendezvousTest, AHubThatStaysUnreadyIsBusyWithoutARequest)
{
    configure = [base = configure](FakeHubSession &f) {
        base(f);
        // A waiting request for bob under another intent occupies the helper from the start. It is
        // never answered, so it outlasts the 400 ms allowed below for the hub to become ready.
        HubPeerRequest previous;
        previous.id = HubPeerRequest::intentText(QUuid::createUuid());
        previous.nick = QStringLiteral("bob");
        previous.remainingMs = 15000;
        f.state.peerRequest = previous;
    };
    hubReady = 400ms;
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    // Checks the setup: if the store could take a request now, the busy result would prove
    // nothing.
    ASSERT_FALSE(store->canRequestPeer());
    const auto got = offer(source());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FileListFailure(HubFileListError::Kind::busy));
    EXPECT_EQ(fake().count(QStringLiteral("requestPeer")), 0);
    // Only the turn is checked, since bob's request is still in the session's state and does not
    // belong to this rendezvous.
    EXPECT_FALSE(turns.holder(store.get()));
}

TEST_F(HubPeerRendezvousTest, OneRendezvousPerHubAndUrgentOnesFirst)
{
    // Every request stays unanswered until it runs out.
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    std::optional<HubPeerRendezvous::Outcome> first, slow, urgent;
    start(source(QStringLiteral("first")), 600ms, false, {}, first);
    // The first one must hold the turn before the others start; otherwise the urgent one could be
    // served ahead of it.
    ASSERT_TRUE(waitUntil([this] { return asked.size() == 1; }));
    start(source(QStringLiteral("slow")), 300ms, false, {}, slow);
    start(source(QStringLiteral("urgent")), 300ms, true, {}, urgent);
    // The line counts those still waiting and not the holder: three started, one at work, two in
    // line.
    EXPECT_EQ(turns.line(store.get()).size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return first && slow && urgent; }, 20000));
    // The urgent one was started after the slow one and still goes before it, but it does not
    // interrupt the first. Time in line is not taken from a rendezvous's own wait: the slow one
    // has 300 ms, stands behind 600 ms and another 300 ms, and is still asked for.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("first"), QStringLiteral("urgent"), QStringLiteral("slow")}));
    for (const auto *o : {&first, &slow, &urgent})
        EXPECT_EQ((*o)->error(), FileListFailure(HubFileListError::Kind::noOffer));
    expectReleased();
}

TEST_F(HubPeerRendezvousTest, CancellingGivesEverythingBack)
{
    develop = [](HubPeerRequest &r, int n) {
        if (n == 0)
            r.phase = Phase::expecting;
    };
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    Door door(inbox);
    std::stop_source stop;
    std::optional<HubPeerRendezvous::Outcome> out;
    start(source(), 10s, true, stop.get_token(), out);
    // Stops only once the helper has the request, so that there is a request, an expectation and a
    // turn to give back.
    ASSERT_TRUE(waitUntil([this] { return store->snapshot()->peerRequest.has_value(); }));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&out] { return out.has_value(); }));
    // The outcome arrives long before the 10 seconds allowed to the rendezvous, so it comes from
    // the stop and not from a timeout.
    EXPECT_TRUE(out->error().isCancelled());
    EXPECT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("cancelPeer")) == 1; }));
    expectReleased();
    // The expectation is gone: the peer that comes now is turned away.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, door.serverPort());
    late.waitForConnected(5000);
    late.write("$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|");
    // The door still accepts the connection; the peer is dropped after it has named itself,
    // because nobody expects alice any more.
    EXPECT_TRUE(waitUntil([&late] { return late.state() == QAbstractSocket::UnconnectedState; }, 10000));
}

// The service's entry for callers: a source remembered from an earlier connection to the same
// address is bound to the store's current one; another address is a closed source.
TEST_F(HubPeerRendezvousTest, TheServiceRebindsASourceFromAnEarlierConnection)
{
    std::vector<RemoteFileListSource> fetched;
    HubFileListService::Transport t;
    // Stands in for the transfer: it notes the source it was given and fails as busy. A busy
    // result thus proves that the call got as far as the peer, and the noted source shows which
    // connection it was for.
    t.fetch = [&fetched](RemoteFileListSource source, HubBrowserStore *, QUuid, PeerFileListRequest, bool,
                         FileListProgress::Report, std::stop_token) -> QCoro::Task<Result<QByteArray, FileListFailure>> {
        fetched.push_back(source);
        Result<QByteArray, FileListFailure> refused = Result<QByteArray, FileListFailure>::failure(PeerFileListError::Kind::busy);
        co_return refused;
    };
    HubFileListService service(std::move(t));
    QTemporaryDir folder;
    auto run = [&](const RemoteFileListSource &src) {
        std::optional<Result<DCFileList, FileListFailure>> out;
        // Runs an event loop until the download has ended, so the result is set before it is read
        // below. Capturing by reference works here because the lambda lives until waitFor returns.
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            auto fetching = service.downloadRecovering(src, store.get(), folder.path(), true);
            out.emplace(co_await std::move(fetching));
        }());
        return std::move(*out);
    };

    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    const RemoteFileListSource remembered = source();
    store->disconnect();
    ASSERT_TRUE(waitUntil([this] { return store->canConnect(); }));
    // With no connection there is nothing to bind the source to, so it fails before the transport
    // is called.
    EXPECT_EQ(run(remembered).error(), FileListFailure(HubFileListError::Kind::sourceDisconnected));
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4111")));
    // Makes sure the reconnect really gave a new id; with the same one no rebinding would be
    // tested.
    ASSERT_NE(store->connectionID(), remembered.connectionID);
    // Reaches the peer (which is busy) with the current connection.
    EXPECT_EQ(run(remembered).error(), FileListFailure(PeerFileListError::Kind::busy));
    // One call after two runs: the attempt made while disconnected did not reach the transport.
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].connectionID, store->connectionID());
    EXPECT_EQ(fetched[0].nickname, remembered.nickname);

    store->disconnect();
    ASSERT_TRUE(waitUntil([this] { return store->canConnect(); }));
    ASSERT_TRUE(connected(QStringLiteral("dchub://127.0.0.1:4112")));
    // Only the port differs, 4112 instead of 4111, and that is enough to make it another address.
    // The count below stays at 1, so nothing was sent to the wrong hub.
    EXPECT_EQ(run(remembered).error(), FileListFailure(HubFileListError::Kind::sourceDisconnected));
    EXPECT_EQ(fetched.size(), 1u);
}
}
