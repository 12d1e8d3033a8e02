// The hub session's own rules, driven by a stand-in helper in the real sandbox: it answers each
// command word as the test's plan says, notes every line it reads in its profile folder, and
// keeps a tiny hub state (phase, one search, one peer request). Timings are shortened.
#include "BrindleApp/hublink/HubSession.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "HubTestPeers.h"
#include "support/SyncWait.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Task<> has no value to hand back, so a plain overload takes it below. Overload resolution
// prefers that one, and run can be written alike for both kinds.
template <typename T>
T run(QCoro::Task<T> task)
{
    return syncwait::wait(std::move(task));
}
void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

// Plan keys: a command word with "ok" (the default), "silent" (no reply), "reject" or
// "delay:<ms>"; "results": the result counts of the current search in successive replies;
// "term": "ignore" to outlive the end of input (the launcher below blocks SIGTERM).
const char standInSource[] = R"PY(
import json, os, sys, time
args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
plan = json.loads(PLAN)
logged = os.open(args['--profile'] + '/commands', os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
def note(text):
    os.write(logged, text.encode())
revision = 1
phase = 'disconnected'
search = None
peer = None
counts = list(plan.get('results', []))
def result(n):
    return {'id': str(n).rjust(64, '0'), 'nick': 'peer', 'path': 'share\\file%d.bin' % n, 'size': 100,
            'tth': None, 'freeSlots': 1, 'totalSlots': 2, 'isDirectory': False}
def send(ident, ok=True, error=None):
    global revision
    revision += 1
    state = {'revision': revision, 'phase': phase, 'hubName': 'Stand-in', 'message': '', 'userCount': 0,
             'userRevision': 1, 'commandRevision': 1, 'externalIP': None, 'ownCID': None, 'mode': 'passive',
             'registered': False, 'op': False, 'failure': None, 'redirect': None, 'activeEndpoint': None,
             'search': search, 'peerRequest': peer, 'share': {'slots': 0, 'bytes': 0, 'files': 0},
             'uploadLimit': 0, 'tls': {'capable': False, 'required': False},
             'peerCalls': {'nextSeq': 1, 'calls': []},
             'chat': {'nextSeq': 1, 'cooldownMs': 0, 'firstSeq': 1, 'messages': []}}
    reply = {'protocol': 1, 'kind': 'hub-browser', 'id': ident, 'ok': ok, 'pid': os.getpid(),
             'profile': args['--profile'], 'host': args['--host'], 'ip': args['--ip'], 'port': int(args['--port']),
             'encoding': args['--encoding'], 'relayPort': int(args['--relay-port']), 'state': state}
    if error:
        reply['error'] = error
    sys.stdout.write(json.dumps(reply) + '\n')
    sys.stdout.flush()
send(0)
for line in sys.stdin:
    note(line)
    parts = line.split()
    word, ident = parts[0], int(parts[1])
    action = plan.get(word, 'ok')
    if word == 'datagram' or action == 'silent':
        continue
    if action.startswith('delay:'):
        time.sleep(int(action[6:]) / 1000)
    if action == 'reject':
        send(ident, False, 'Refused by the stand-in')
        continue
    if word == 'connect':
        phase = 'connected'
    if word == 'search':
        search = {'generation': (search['generation'] if search else 0) + 1,
                  'query': bytes.fromhex(parts[6]).decode(), 'type': parts[2], 'sizeMode': parts[3],
                  'sizeBytes': int(parts[4]), 'onlyFree': parts[5] == '1', 'phase': 'searching',
                  'remainingCooldownMs': 1000, 'results': [], 'truncated': False}
    if search is not None and counts:
        search['results'] = [result(n) for n in range(counts.pop(0))]
    if word == 'peer-request':
        peer = {'id': parts[2], 'nick': bytes.fromhex(parts[3]).decode(), 'phase': 'expecting', 'remainingMs': 0}
    send(ident)
    if word == 'quit':
        break
# One that ignores SIGTERM also outlives the end of its input.
while plan.get('term') == 'ignore':
    time.sleep(60)
)PY";

// A launcher that runs the helper directly (bubblewrap would die of SIGTERM) with SIGTERM
// blocked: the helper ignores the request, and the request stays visible as pending.
const char directLauncherSource[] = R"PY(#!/usr/bin/python3
import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
rest = sys.argv[sys.argv.index('--') + 1:]
os.execv(rest[0], rest)
)PY";

// Whether SIGTERM waits, blocked, for the process `pid`.
bool termPending(qint64 pid)
{
    // A process that has ended has no status file, which counts as not pending.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // ShdPnd is the mask of signals pending for the whole process, in hexadecimal, with signal
        // n at bit n - 1: SIGTERM is 15 on Linux, so a mask of 4000 means that it is pending.
        if (line.startsWith("ShdPnd:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    }
    return false;
}

// Common limits that a test copies and then changes: a test about a command time-out lowers
// command alone and keeps the others generous enough for a loaded machine.
HubSession::Timing quick()
{
    HubSession::Timing t;
    t.ready = 10s;
    t.command = 10s;
    t.stopCommand = 3s;
    t.killAfterTerm = 2s;
    return t;
}

// Owns the helper scripts and the sessions made from them. Holding the sessions here keeps them
// and their profile paths available to TearDown, which needs them after the helpers have stopped.
struct HubSessionPaths : ::testing::Test {
    QTemporaryDir files;
    std::vector<std::shared_ptr<HubSession>> made;

    void SetUp() override
    {
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox launcher does not work here";
    }
    void TearDown() override
    {
        // values() returns a list of its own, so sessions can leave the registry while they are
        // being stopped. Stopping comes first because a running helper still has its log open in
        // the profile folder that is removed next.
        for (const auto &s : HubSession::sessions().values())
            run(s->stop());
        for (const auto &s : made) {
            if (s->profile())
                QDir(s->profile()->path()).removeRecursively();
        }
    }

    QString executable(const QString &name, const QByteArray &text)
    {
        const QString path = files.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Linux refuses to execute a file that is still open for writing, so the script is closed
        // before anyone can start it; closing also flushes the text.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Writes a helper script with the plan built in and wraps it in a HubSession. The number of
    // sessions so far is part of the file name, so two sessions in one test do not overwrite each
    // other's plan. With direct set, the launcher that blocks SIGTERM takes the place of the
    // default one.
    std::shared_ptr<HubSession> session(const QJsonObject &plan = {}, HubSession::Timing timing = quick(),
                                        bool direct = false)
    {
        const QByteArray planText = QJsonDocument(plan).toJson(QJsonDocument::Compact);
        // The raw triple-quoted string keeps Python from interpreting backslashes that belong to
        // the JSON.
        const QString helper = executable(QStringLiteral("stand-in-") + QString::number(made.size()),
                                          "#!/usr/bin/python3\nPLAN = r'''" + planText + "'''\n" + standInSource);
        std::optional<QString> launcher;
        if (direct)
            launcher = executable(QStringLiteral("direct-launcher"), directLauncherSource);
        made.push_back(HubSession::create(helper, launcher, timing));
        return made.back();
    }

    static HubConnectionConfiguration configuration(HubTextEncoding encoding = HubTextEncoding::utf8)
    {
        // Nothing ever connects to the hub: the stand-in never uses its relay. ADC is always
        // UTF-8, so another encoding takes an NMDC hub.
        const QString address = encoding == HubTextEncoding::utf8 ? QStringLiteral("adc://127.0.0.1:411")
                                                                  : QStringLiteral("dchub://127.0.0.1:411");
        return HubConnectionConfiguration(HubAddress::validating(address).value(), QStringLiteral("tester"), QString(),
                                          encoding);
    }

    // ASSERT_TRUE leaves only this function, not the test that called it: after a failed connect
    // the test is marked as failed but goes on.
    static void connect(HubSession &s, HubSession::ConnectOptions options = {},
                        HubTextEncoding encoding = HubTextEncoding::utf8)
    {
        const auto r = run(s.connect(configuration(encoding), std::move(options)));
        ASSERT_TRUE(r.ok()) << "connect failed: " << r.error().errorDescription().toStdString();
    }

    // The command lines the stand-in read, in order.
    static QList<QByteArray> lines(const HubSession &s)
    {
        // The helper appends a line before it acts on it, so once a reply is in, the line that
        // caused it can be read here. Commands it leaves unanswered or rejects show up as well.
        QFile f(s.profile()->path() + QStringLiteral("/commands"));
        QList<QByteArray> all;
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &l : f.readAll().split('\n')) {
                if (!l.isEmpty())
                    all << l;
            }
        }
        return all;
    }
    static QList<QByteArray> words(const HubSession &s)
    {
        QList<QByteArray> out;
        for (const QByteArray &l : lines(s))
            out << l.split(' ').first();
        return out;
    }

    // value() requires that make accepts the text, Cyrillic included, so a refusal in the encoding
    // test comes from the session and not from building the request.
    static HubSearchRequest request(const QString &query = QStringLiteral("ubuntu iso"))
    {
        return HubSearchRequest::make(query, HubSearchFileType::any, HubSearchSizeMode::any, 0, false).value();
    }
};

std::optional<HubError> refusal(const LocalizedMessage &m) { return HubError::rejected(L10n::tr(m)); }

// A call that succeeds by mistake gives an empty optional, which simply fails the comparison
// instead of asking a successful result for its error.
template <typename T>
std::optional<HubError> errorOf(const Result<T, HubError> &r)
{
    if (r.ok())
        return std::nullopt;
    return r.error();
}

}

TEST_F(HubSessionPaths, SetUpCommandsGoOutInOrderAndOnlyWhenTheySaySomething)
{
    // Everything empty: only connect.
    auto bare = session();
    // Set but empty: an advert and counts made of defaults lead to no command, just like absent
    // ones.
    HubSession::ConnectOptions nothing;
    nothing.share = HubShareAdvert{};
    nothing.hubCounts = HubCounts{};
    connect(*bare, nothing);
    EXPECT_EQ(words(*bare), QList<QByteArray>{"connect"});

    // Everything given: each in its fixed place, connect last.
    auto full = session();
    HubSession::ConnectOptions all;
    all.share = HubShareAdvert{2, 1000, 4};
    all.tls.capable = true;
    all.listeningPort = 4000;
    all.uploadLimit = 100;
    all.tagPace = HubTagPace{};
    all.hubCounts = HubCounts{};
    // One hub in a single category is enough to make the counts worth sending.
    all.hubCounts->normal = 1;
    all.searchInterval = 20000;
    // connect has to come last, so that the helper holds all of its settings before it goes to the
    // hub.
    connect(*full, all);
    EXPECT_EQ(words(*full), (QList<QByteArray>{"share", "tls", "listen", "limit", "tag-timing", "hubs",
                                               "search-interval", "connect"}));
    EXPECT_TRUE(full->isRunning());
}

TEST_F(HubSessionPaths, ASetUpCommandTheHelperRefusesEndsTheSession)
{
    auto s = session(QJsonObject{{"listen", "reject"}});
    HubSession::ConnectOptions options;
    options.listeningPort = 4000;
    const auto r = run(s->connect(configuration(), options));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), HubError::Kind::rejected);
    EXPECT_FALSE(s->isRunning());
    EXPECT_EQ(words(*s), QList<QByteArray>{"listen"}); // connect never sent
    // isRunning is already false, but the session may leave the registry later, once the helper
    // has ended, so this is waited for.
    EXPECT_TRUE(peers::waitUntil([&] { return !HubSession::sessions().contains(s->presentationIdentity()); }));
}

TEST_F(HubSessionPaths, ACommandWhileOneWaitsIsBusyAndTheFirstGoesOn)
{
    auto s = session(QJsonObject{{"status", "delay:500"}});
    connect(*s);
    // The task starts on creation and sends status without being awaited, so the next call meets a
    // command whose reply takes 500 ms.
    auto first = s->perform(HubCommand::status());
    const auto second = run(s->perform(HubCommand::status()));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), HubError(HubError::Kind::busy));
    EXPECT_TRUE(run(s->sendChat(QStringLiteral("hello"))).error() == HubError(HubError::Kind::busy));
    EXPECT_TRUE(s->isRunning());
    EXPECT_TRUE(run(std::move(first)).ok());
    // One status and no chat: what is refused as busy never reaches the helper, and no queue sends
    // it afterwards.
    EXPECT_EQ(words(*s), (QList<QByteArray>{"connect", "status"}));
}

TEST_F(HubSessionPaths, AReplyThatNeverComesTimesOutAndFailsTheSessionOnce)
{
    // The default is checked by itself because the run below works with 300 ms.
    EXPECT_EQ(HubSession::Timing().command, 10s);
    auto timing = quick();
    timing.command = 300ms;
    auto s = session(QJsonObject{{"status", "silent"}}, timing);
    connect(*s);
    QStringList failures;
    s->onFailure = [&failures](const QString &text) { failures << text; };
    QElapsedTimer clock;
    clock.start();
    const auto r = run(s->perform(HubCommand::status()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), HubError(HubError::Kind::timeout));
    // The 50 ms below the limit allow for coarse timers.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_FALSE(s->isRunning());
    // The helper's end afterwards adds nothing.
    EXPECT_TRUE(peers::waitUntil([&] { return !HubSession::sessions().contains(s->presentationIdentity()); }));
    // One entry only: the time-out was reported, and the end of the helper that followed from it
    // would show here as a second text.
    EXPECT_EQ(failures, QStringList{HubError(HubError::Kind::timeout).errorDescription()});
    EXPECT_EQ(run(s->perform(HubCommand::status())).error(), HubError(HubError::Kind::stopped));
}

TEST_F(HubSessionPaths, DatagramsGetNoReplyAndUseUpTheirRequestNumber)
{
    auto s = session();
    connect(*s);
    // connect took number 1, so the datagram is 2 and the status after it 3, although no reply
    // ever names the 2.
    ASSERT_TRUE(s->post(HubCommand::datagram("$SR a|")).ok());
    // The helper reads in order, so the reply to status proves that the datagram line before it
    // has been logged; post itself gives nothing to wait for.
    ASSERT_TRUE(run(s->perform(HubCommand::status())).ok());
    const QList<QByteArray> seen = lines(*s);
    ASSERT_EQ(seen.size(), 3);
    // The payload travels as hexadecimal, here 24535220617c, so spaces and line ends inside it
    // cannot split the command line.
    EXPECT_EQ(seen[1], "datagram 2 " + QByteArray("$SR a|").toHex());
    EXPECT_TRUE(seen[2].startsWith("status 3"));
    // An empty or oversized datagram is refused and the session goes on.
    EXPECT_FALSE(s->post(HubCommand::datagram(QByteArray())).ok());
    EXPECT_FALSE(s->post(HubCommand::datagram(QByteArray(1601, 'x'))).ok());
    EXPECT_TRUE(s->isRunning());
    run(s->stop());
    EXPECT_EQ(s->post(HubCommand::datagram("$SR a|")).error(), HubError(HubError::Kind::stopped));
}

TEST_F(HubSessionPaths, SearchResultsOnlyGrow)
{
    // The search reply brings two results, the next status three, the one after only one.
    auto s = session(QJsonObject{{"results", QJsonArray{2, 3, 1}}});
    // Connecting uses up none of the counts, because the helper applies them once a search exists.
    connect(*s);
    int failures = 0;
    s->onFailure = [&failures](const QString &) { ++failures; };
    const auto searched = run(s->search(request()));
    ASSERT_TRUE(searched.ok()) << searched.error().errorDescription().toStdString();
    EXPECT_EQ(searched->search->results.size(), 2);
    const auto grown = run(s->perform(HubCommand::status()));
    ASSERT_TRUE(grown.ok());
    EXPECT_EQ(grown->search->results.size(), 3);
    // One result after three would mean that results had vanished, so the reply counts as invalid
    // and ends the session, with one failure reported.
    const auto shrunk = run(s->perform(HubCommand::status()));
    ASSERT_FALSE(shrunk.ok());
    EXPECT_EQ(shrunk.error(), HubError(HubError::Kind::invalidReply));
    EXPECT_FALSE(s->isRunning());
    EXPECT_EQ(failures, 1);
    // The last accepted state stays what it was.
    EXPECT_EQ(s->snapshot()->search->results.size(), 3);
}

TEST_F(HubSessionPaths, TextsTheHubEncodingCannotCarryAreRefusedBeforeSending)
{
    auto s = session();
    connect(*s, {}, HubTextEncoding::windows1252);
    // Windows-1252 has no Cyrillic letters, so each call below fails on its text, whatever the
    // state of the hub.
    const QString cyrillic = QStringLiteral("привет");
    const std::optional<HubError> unencodable = HubError(HubError::Kind::unsupportedEncoding);
    EXPECT_EQ(errorOf(run(s->sendChat(cyrillic))), unencodable);
    // The message itself can be encoded; the second argument is what gets refused, so the check
    // covers more than the first text.
    EXPECT_EQ(errorOf(run(s->sendChat(QStringLiteral("hi"), cyrillic))), unencodable);
    EXPECT_EQ(errorOf(run(s->search(request(cyrillic)))), unencodable);
    EXPECT_EQ(errorOf(run(s->requestPeerConnection(cyrillic, QUuid::createUuid()))), unencodable);
    EXPECT_EQ(errorOf(run(s->answerPeer(cyrillic))), unencodable);
    EXPECT_EQ(errorOf(run(s->sendSearchResults(cyrillic, {}, false))), unencodable);
    EXPECT_EQ(errorOf(run(s->submitPassword(QStringLiteral("пароль")))), unencodable);
    EXPECT_TRUE(s->isRunning());
    // Seven refusals and still one line in the log: they were decided on this side of the pipe,
    // which is why the session can simply go on.
    EXPECT_EQ(words(*s), QList<QByteArray>{"connect"});
}

TEST_F(HubSessionPaths, PeerRequestsAreRefusedWhileOneIsPendingOrForAnotherIntent)
{
    auto s = session();
    // Before the hub is connected there is no one to ask.
    HubSession::ConnectOptions options;
    connect(*s, options);
    const QUuid intent = QUuid::createUuid();
    // The space makes the nick invalid, so the request is refused here and never sent.
    EXPECT_EQ(errorOf(run(s->requestPeerConnection(QStringLiteral("bad nick"), intent))),
              refusal(ru("Некорректный ник источника.")));
    EXPECT_EQ(errorOf(run(s->cancelPeerConnection(intent))), refusal(ru("Запрос списка уже изменился.")));
    const auto asked = run(s->requestPeerConnection(QStringLiteral("alice"), intent));
    ASSERT_TRUE(asked.ok()) << asked.error().errorDescription().toStdString();
    // The helper reported the request for alice as expecting, so a second one has to wait even
    // though it is for another nick.
    EXPECT_EQ(errorOf(run(s->requestPeerConnection(QStringLiteral("bob"), QUuid::createUuid()))),
              refusal(ru("Дождитесь ответа источника и интервала между запросами списка.")));
    // A fresh intent does not match the pending one, so the request for alice stays in place.
    EXPECT_EQ(errorOf(run(s->cancelPeerConnection(QUuid::createUuid()))), refusal(ru("Запрос списка уже изменился.")));
    EXPECT_TRUE(s->isRunning());
    EXPECT_EQ(words(*s), (QList<QByteArray>{"connect", "peer-request"}));
}

TEST_F(HubSessionPaths, AHelperThatIgnoresTheEndIsKilledTwoSecondsAfterSigterm)
{
    EXPECT_EQ(HubSession::Timing().killAfterTerm, 2s);
    auto timing = quick();
    timing.command = 300ms;
    auto s = session(QJsonObject{{"status", "silent"}, {"term", "ignore"}}, timing, true);
    connect(*s);
    // The direct launcher replaces itself through exec, which keeps both the process number and
    // the blocked SIGTERM, so this number names the helper itself.
    const qint64 pid = s->launcherPid();
    auto pending = s->perform(HubCommand::status());
    // The time-out asks the helper to end and arms the kill in one step.
    QElapsedTimer clock;
    ASSERT_TRUE(peers::waitUntil([&] { return termPending(pid); }, 8000));
    // The clock starts when the signal is first seen pending, which can be a little after it was
    // sent; hence 1800 ms and not 2000 as the lower bound.
    clock.start();
    EXPECT_EQ(run(std::move(pending)).error(), HubError(HubError::Kind::timeout));
    ASSERT_TRUE(peers::waitUntil([&] { return !HubSession::sessions().contains(s->presentationIdentity()); }, 8000));
    const qint64 ended = clock.elapsed();
    EXPECT_GE(ended, 1800);
    EXPECT_LT(ended, 6000);
}

TEST_F(HubSessionPaths, ASecondStopWaitsForTheFirstAndLeavesTheRegistryAlone)
{
    // The helper never answers "disconnect" and ignores SIGTERM: the first stop ends it by
    // SIGKILL; a second stop meanwhile only waits.
    auto timing = quick();
    // 300 ms for the unanswered disconnect, then 2 s from SIGTERM to SIGKILL: about 2.3 s in all,
    // far under the 8 s checked below.
    timing.stopCommand = 300ms;
    auto s = session(QJsonObject{{"disconnect", "silent"}, {"term", "ignore"}}, timing, true);
    connect(*s);
    int failures = 0;
    s->onFailure = [&failures](const QString &) { ++failures; };
    QElapsedTimer clock;
    clock.start();
    auto first = s->stop();
    auto second = s->stop();
    // Both stops began when they were created, so awaiting the second one first does not change
    // which of them leads.
    run(std::move(second));
    run(std::move(first));
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_FALSE(HubSession::sessions().contains(s->presentationIdentity()));
    // An end that was asked for is no failure, even when it takes a SIGKILL.
    EXPECT_EQ(failures, 0);
    // One disconnect: the second stop joined the first and sent nothing of its own.
    EXPECT_EQ(words(*s), (QList<QByteArray>{"connect", "disconnect"}));
    // A stop after the end returns at once and changes nothing.
    clock.restart();
    run(s->stop());
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(HubSession::sessions().contains(s->presentationIdentity()));
    EXPECT_EQ(failures, 0);
}
