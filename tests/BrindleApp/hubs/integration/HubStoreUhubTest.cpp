// The hub store end to end: the real Hubwarden in its sandbox, through the relay, to a real uhub
// on 127.0.0.1, with a scripted ADC client as the other user.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/UhubProcess.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

using namespace hubstoretest;

namespace {

const std::string kRoot = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// The store under test makes its own sessions through a factory, and its callbacks collect endings
// and chat lines for the tests to poll. What the hub passed on is read from the other side,
// through bob.
struct HubStoreUhubTest : ::testing::Test {
    hubtest::UhubProcess hub;
    hubtest::AdcTestClient bob;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // Shares ownership of the sessions, so their profile folders can still be found in TearDown
    // after the store has dropped them.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::vector<HubSessionEnding> endings;
    std::vector<HubChatMessage> lines;
    std::unique_ptr<HubBrowserStore> store;
    QElapsedTimer sinceConnect;
    // Stays at -1 until a session ends. It goes into failure messages, where an early ending and a
    // late one point to different causes.
    qint64 endedAfterMs = -1;

    void SetUp() override
    {
        if (const auto why = hubtest::cannotRunRealHub())
            GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
        defaults = std::make_unique<UserDefaults>(dir.path());
        store = std::make_unique<HubBrowserStore>(*defaults, nullptr, nullptr, [this] {
            made.push_back(HubSessionAdapter::make(helperPath()));
            return made.back();
        });
        // Endings are appended, not overwritten, so a test can tell one report from two for the
        // same loss.
        store->onSessionEnded = [this](HubBrowserStore *, const HubSessionEnding &e) {
            endings.push_back(e);
            endedAfterMs = sinceConnect.elapsed();
        };
        // Lines of the public chat and of private conversations land in one list; the conversation
        // name is ignored. Tests therefore search by sender and text, not by position.
        store->onChatLines = [this](const QString &, const std::vector<HubChatMessage> &m) {
            lines.insert(lines.end(), m.begin(), m.end());
        };
        // The user list arrives at a window's pace, not the background bucket's.
        store->users().viewers = 1;
    }
    void TearDown() override
    {
        bob.leave();
        // After a skipped SetUp there is no store, yet TearDown still runs.
        if (store) {
            bool done = false;
            // The flag comes in as a parameter, not as a capture: a coroutine copies its
            // parameters into its own frame, while captures stay behind in the lambda object.
            auto quitting = [](bool *flag) -> QCoro::Task<> {
                co_await HubBrowserStore::prepareAllForTermination();
                *flag = true;
            };
            // A QCoro task starts running at the call and goes on although the returned object is
            // dropped here. The wait below spins until the flag reports the end.
            quitting(&done);
            waitUntil([&done] { return done; }, 15000);
        }
        // The hub outlives the sessions, so they close against a live hub instead of each
        // reporting a lost connection during the clean-up.
        hub.stop();
        for (const auto &s : made) {
            const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
            if (profile)
                QDir(profile->path()).removeRecursively();
        }
    }

    QString address() const { return QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port()); }
    // True means only that the store accepted the request. Whether the hub was joined shows later
    // in isConnected(), or in needsPassword() for a registered nick.
    bool connectAs(const QString &nick, const QString &password = QString())
    {
        sinceConnect.start();
        return store->connect(address(), nick, password, HubTextEncoding::utf8, false, true, HubCounts{1, 0, 0}, 0)
            .ok();
    }
    // Gives back the last text read even when the wait runs out, so callers still have to search
    // it for the part they want.
    std::string bobReceives(const std::string &part)
    {
        std::string seen;
        waitUntil(
            [&] {
                seen = bob.received();
                return seen.find(part) != std::string::npos;
            },
            10000);
        return seen;
    }
    // Looks for the INF broadcast that carries the nick and cuts out the session ID behind the
    // five characters of "BINF ". From "BINF AAAB NIalice" it returns AAAB. An empty string means
    // that no such line came in time, which callers catch by checking for length 4.
    std::string sidOf(const std::string &nick)
    {
        std::istringstream all(bobReceives(" NI" + nick));
        for (std::string line; std::getline(all, line);) {
            if (line.rfind("BINF ", 0) == 0 && line.find(" NI" + nick) != std::string::npos)
                return line.substr(5, 4);
        }
        return {};
    }
    // Sums up the store's state for failure messages. It has to work at any moment, so a missing
    // snapshot prints as phase -1 and a missing session as not running.
    std::string describe() const
    {
        std::ostringstream out;
        out << "status '" << store->status().toStdString() << "' session " << store->hasSession() << " busy "
            << store->isBusy() << " phase " << (store->snapshot() ? int(store->snapshot()->phase) : -1) << " running "
            << (store->session() && store->session()->isRunning()) << " endings " << endings.size() << " after " << endedAfterMs << " ms; ";
        return out.str();
    }
    // A line sent during the cooldown could be refused, so tests wait for this between two
    // messages. A snapshot without chat details counts as ready; no snapshot at all does not.
    bool readyToChat() const
    {
        return !store->isBusy() && store->snapshot() && (!store->snapshot()->chat || store->snapshot()->chat->cooldownMs == 0);
    }
    // Needs a live session: the pointer is used unchecked. The cast relies on the factory in SetUp
    // handing out nothing but adapters.
    HubSession &session() { return *static_cast<HubSessionAdapter *>(store->session())->session(); }
};

bool hasLine(const std::vector<HubChatMessage> &lines, const QString &from, const QString &text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const HubChatMessage &m) { return m.from == from && m.text == text; });
}

}

TEST_F(HubStoreUhubTest, ConnectsFillsUsersChatsBothWaysAndSearches)
{
    ASSERT_TRUE(hub.start({}));
    // TCP4 among bob's features, with an address, makes him an active user. The search further
    // down is addressed to such users alone, so without it he would never be asked.
    ASSERT_TRUE(bob.login(hub.port(), "bob", {"SS1000", "SL2", "SUTCP4,UDP4", "I4127.0.0.1"}));
    ASSERT_TRUE(connectAs(QStringLiteral("alice")));
    ASSERT_TRUE(waitUntil([this] { return store->isConnected(); }, 20000)) << describe() << hub.log();
    // The private message needs bob in the user list, and that fills some time after the
    // connection is up.
    ASSERT_TRUE(waitUntil([this] { return store->users().directory().users.contains(QStringLiteral("bob")); }, 10000));
    EXPECT_EQ(store->recentAddresses().size(), 1);
    const std::string alice = sidOf("alice");
    ASSERT_EQ(alice.size(), 4u);

    store->send(QStringLiteral("hello all"), QString());
    // ADC writes a space inside a field as \s, so "hello all" travels as hello\sall. The doubled
    // backslash is only C++ quoting.
    EXPECT_NE(bobReceives("BMSG " + alice + " hello\\sall").find("BMSG " + alice + " hello\\sall"), std::string::npos);
    ASSERT_TRUE(waitUntil([this] { return readyToChat(); }, 10000));
    store->openConversation(QStringLiteral("bob"));
    store->send(QStringLiteral("psst"), QStringLiteral("bob"));
    EXPECT_FALSE(store->chatError().has_value()) << store->chatError()->toStdString();
    // An E message goes to the target and is echoed to its sender. The PM field names the session
    // to which replies belong, here alice herself.
    const std::string pm = "EMSG " + alice + " " + bob.sid() + " psst PM" + alice;
    EXPECT_NE(bobReceives(pm).find(pm), std::string::npos);

    bob.send("BMSG " + bob.sid() + " hi\\sall");
    // A direct message with a PM field is a private one; bob's own ID in that field files it under
    // the conversation with him.
    bob.send("DMSG " + bob.sid() + " " + alice + " secret PM" + bob.sid());
    ASSERT_TRUE(waitUntil([this] {
        return hasLine(lines, QStringLiteral("bob"), QStringLiteral("hi all")) &&
               hasLine(lines, QStringLiteral("bob"), QStringLiteral("secret"));
    }, 10000));
    EXPECT_GE(store->chat().conversations.value(QStringLiteral("bob")).unread, 1);

    ASSERT_TRUE(waitUntil([this] { return store->canSearch(); }, 10000));
    auto document = store->searches().open();
    ASSERT_TRUE(store->queueSearch(request(QStringLiteral("two")), document->id()));
    // A passive searcher asks the active users only.
    const std::string question = "FSCH " + alice + " +TCP4 TO";
    const std::string asked = bobReceives(question);
    const std::size_t at = asked.find(question);
    ASSERT_NE(at, std::string::npos) << asked;
    // The question ends in TO, so the 16 characters right behind it are the token of this search.
    // It is made at run time and can't be known beforehand.
    const std::string token = asked.substr(at + question.size(), 16);
    // The reply must repeat the token, since that is what links a result to the search that asked
    // for it.
    bob.send("DRES " + bob.sid() + " " + alice + " FN/share/two.txt SI100 SL2 TR" + kRoot + " TO" + token);
    ASSERT_TRUE(waitUntil([&document] { return document->result() && document->result()->results.size() == 1; }, 10000))
        << int(document->state());
    EXPECT_EQ(document->result()->results.front().nick, QStringLiteral("bob"));
    EXPECT_TRUE(endings.empty());
}

TEST_F(HubStoreUhubTest, ARegisteredNickLogsInThroughThePasswordQuestion)
{
    ASSERT_TRUE(hub.start({{"alice", "open sesame", "user"}}));
    ASSERT_TRUE(connectAs(QStringLiteral("alice")));
    // Both conditions matter: the password may be asked for while the store is still busy with the
    // connect, and the answer should not be given before that is over.
    ASSERT_TRUE(waitUntil([this] { return store->needsPassword() && !store->isBusy(); }, 20000)) << describe() << hub.log();
    ASSERT_TRUE(store->submitPassword(QStringLiteral("open sesame"), store->connectionID()).ok());
    ASSERT_TRUE(waitUntil([this] { return store->isConnected(); }, 10000)) << store->status().toStdString();
    EXPECT_TRUE(store->snapshot()->registered.value_or(false));
    // connectAs() passed no password, so this value can only have come from the answer to the
    // hub's question.
    EXPECT_EQ(store->activeConfiguration()->password(), QStringLiteral("open sesame"));
    EXPECT_TRUE(endings.empty());
}

TEST_F(HubStoreUhubTest, AWrongPasswordEndsWithThePasswordKind)
{
    ASSERT_TRUE(hub.start({{"alice", "open sesame", "user"}}));
    ASSERT_TRUE(connectAs(QStringLiteral("alice")));
    ASSERT_TRUE(waitUntil([this] { return store->needsPassword() && !store->isBusy(); }, 20000)) << describe() << hub.log();
    ASSERT_TRUE(store->submitPassword(QStringLiteral("wrong guess"), store->connectionID()).ok());
    ASSERT_TRUE(waitUntil([this] { return !endings.empty(); }, 15000)) << store->status().toStdString();
    EXPECT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings.front().failure, HubFailure::password);
    // The ending carries the password that was really tried, not the empty one from the connect
    // request, so whoever handles the ending can tell which one failed.
    EXPECT_EQ(endings.front().configuration.password(), QStringLiteral("wrong guess"));
    EXPECT_FALSE(store->hasSession());
    EXPECT_TRUE(store->canConnect());
}

TEST_F(HubStoreUhubTest, AKilledHelperEndsAsHelperAndInterruptsItsSearches)
{
    ASSERT_TRUE(hub.start({}));
    ASSERT_TRUE(connectAs(QStringLiteral("alice")));
    ASSERT_TRUE(waitUntil([this] { return store->isConnected() && store->canSearch(); }, 20000)) << describe() << hub.log();
    auto document = store->searches().open();
    ASSERT_TRUE(store->queueSearch(request(QStringLiteral("lost")), document->id()));
    // The helper must die in the middle of the search. Killed earlier, the test would show what
    // becomes of a queued search instead of a running one.
    ASSERT_TRUE(waitUntil([&document] { return document->state() == HubSearchDocument::State::searching; }, 10000));
    const qint64 pid = session().launcherPid();
    // The check guards the kill below: to kill(), 0 means the caller's whole process group and -1
    // every process it may signal.
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(waitUntil([this] { return !endings.empty(); }, 10000));
    spin(1200); // a later poll adds no second ending
    EXPECT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings.front().failure, HubFailure::helper);
    EXPECT_EQ(endings.front().hubIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(document->state(), HubSearchDocument::State::interrupted);
    // The search shows the same error as the store, so the user reads one cause for both.
    EXPECT_EQ(document->error(), store->error());
    EXPECT_FALSE(store->hasSession());
    EXPECT_TRUE(store->users().directory().users.isEmpty());
}

TEST_F(HubStoreUhubTest, PagesInOverAHundredUsersIntoTheTableAndKeepsAnOddOneOut)
{
    // The test brings 123 users in all: alice, 120 peers and two more. The limit is raised to
    // leave room for them.
    ASSERT_TRUE(hub.start({}, {"max_users=300"}));
    ASSERT_TRUE(connectAs(QStringLiteral("alice")));
    ASSERT_TRUE(waitUntil([this] { return store->isConnected(); }, 20000)) << describe() << hub.log();
    HubUserTable table;
    table.show(&store->users());
    // The store outlives this body (it is stopped in TearDown): the reports are shared with it.
    auto reports = std::make_shared<std::vector<HubUserDirectory::Delta>>();
    store->users().onChange = [reports](const QString &, const HubUserDirectory::Delta &d) { reports->push_back(d); };

    constexpr int peers = 120;
    std::vector<std::unique_ptr<hubtest::AdcTestClient>> crowd;
    for (int i = 0; i < peers; ++i) {
        crowd.push_back(std::make_unique<hubtest::AdcTestClient>());
        char nick[16];
        std::snprintf(nick, sizeof nick, "peer%03d", i);
        // Shares run from 1000 to 120000 in steps of 1000, so they differ from peer to peer and a
        // missed or doubled one shifts the total.
        ASSERT_TRUE(crowd.back()->login(hub.port(), nick, {"SS" + std::to_string(1000 * (i + 1)), "SL2", "I4127.0.0.1"}))
            << nick << hub.log();
    }
    const auto present = [this](const QString &nick) { return store->users().directory().users.contains(nick); };
    // The first and the last peer to log in stand for the whole crowd; the size check after it
    // covers those between.
    ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("peer000")) && present(QStringLiteral("peer119")); }, 20000))
        << describe() << store->users().directory().users.size();
    EXPECT_GE(store->users().directory().users.size(), peers);
    // The table follows the list, in natural nick order, within its coalescing interval.
    ASSERT_TRUE(waitUntil([&] { return table.rows().size() == store->users().directory().users.size(); }, 5000));
    EXPECT_LT(*table.rowOf(QStringLiteral("peer002")), *table.rowOf(QStringLiteral("peer010")));
    double share = 0;
    for (const HubUser &u : store->users().directory().users)
        share += double(u.share);
    // Comparing doubles for equality works here because whole numbers this small add up exactly in
    // a double, in whatever order they are summed.
    EXPECT_EQ(store->users().directory().totalShare, share);

    // A nick with a space (ADC-escaped) and a 300-byte description: the helper keeps what our
    // checks would refuse out of its replies, so the session goes on.
    hubtest::AdcTestClient odd;
    ASSERT_TRUE(odd.login(hub.port(), "odd\\sone", {"SS1", "DE" + std::string(300, 'd'), "I4127.0.0.1"})) << hub.log();
    hubtest::AdcTestClient wordy;
    ASSERT_TRUE(wordy.login(hub.port(), "wordy", {"SS1", "DE" + std::string(300, 'w'), "I4127.0.0.1"})) << hub.log();
    // Wordy logged in after the odd one, so once wordy is listed, the odd nick has had its chance
    // to appear and its absence means something.
    ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("wordy")); }, 10000)) << describe();
    EXPECT_FALSE(present(QStringLiteral("odd one")));
    // The user is kept and only the description is shortened: 300 bytes were sent, at most 256 may
    // arrive. The size is taken in UTF-8 bytes, not characters.
    EXPECT_LE(store->users().directory().users.value(QStringLiteral("wordy")).description.toUtf8().size(), 256);

    // Leaves arrive as departures and rows go.
    for (int i = 0; i < 10; ++i)
        crowd[std::size_t(i)]->leave();
    // Peers 000 to 009 left in that order, so the last of them is waited for. The table follows
    // the directory with a delay and gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !present(QStringLiteral("peer009")); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !table.rowOf(QStringLiteral("peer009")); }, 5000));
    bool departed = false;
    // Departures may be spread over several reports, so they are all searched, not just the
    // latest.
    for (const auto &d : *reports)
        departed = departed || d.departed.contains(QStringLiteral("peer000"));
    EXPECT_TRUE(departed);
    EXPECT_TRUE(store->isConnected()) << describe();
    EXPECT_TRUE(endings.empty());
    for (auto &c : crowd)
        c->leave();
}
