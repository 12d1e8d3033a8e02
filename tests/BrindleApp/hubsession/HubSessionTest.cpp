// Hub sessions end to end: the real Hubwarden in its sandbox, through the relay, to a real uhub
// on 127.0.0.1 (plain ADC and ADC over TLS with a certificate made by the test).
#include "BrindleApp/hublink/HubSession.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubSocketRelay.h"
#include "BrindleApp/platform/Landlock.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/UhubProcess.h"
#include "HubTestPeers.h"
#include "support/TestSockets.h"
#include "support/TestEnv.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

using namespace std::chrono_literals;

namespace {

// Puts the result in an optional, which has an empty state even when T has none; run takes it out
// again.
template <typename T>
QCoro::Task<std::optional<T>> wrapped(QCoro::Task<T> task)
{
    co_return co_await std::move(task);
}
// Blocks the test until the task ends while the Qt event loop keeps running, so socket and process
// events are still delivered.
template <typename T>
T run(QCoro::Task<T> task)
{
    return *QCoro::waitFor(wrapped(std::move(task)));
}
// A task without a result has nothing to put in an optional, so it gets its own overload.
void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// A connect that fails says why.
::testing::AssertionResult connected(const Result<HubSnapshot, HubError> &result)
{
    // Returning an AssertionResult lets ASSERT_TRUE print the error text where a plain bool would
    // print just false.
    if (result.ok())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "connect failed: " << result.error().errorDescription().toStdString();
}

// value() is taken without a check, so the address must be one that validating accepts. The
// default nick is also the account name that the NMDC password test registers.
HubConnectionConfiguration configuration(const QString &address, const QString &nick = QStringLiteral("tester"))
{
    return HubConnectionConfiguration(HubAddress::validating(address).value(), nick, QString(), HubTextEncoding::utf8);
}

// Gives each test its own hub process and ends sessions, hub and profile folders in that order,
// including after a test that failed halfway.
struct HubSessionTest : ::testing::Test {
    hubtest::UhubProcess hub;
    // Holds the sessions until TearDown, which needs their profile paths. A test that creates a
    // session with another helper adds it here itself.
    std::vector<std::shared_ptr<HubSession>> made;

    // Tests call this as this->session() because their local variable of the same name hides it,
    // even inside its own initializer.
    std::shared_ptr<HubSession> session()
    {
        made.push_back(HubSession::create(helperPath()));
        return made.back();
    }

    void SetUp() override
    {
        // A missing hub or a sandbox that does not work skips the test, while a missing Hubwarden
        // fails it, since that one belongs to the build. TearDown runs after a skip as well.
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox launcher does not work here";
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
    }
    void TearDown() override
    {
        // values() gives a separate list, so a session can leave the registry in stop while the
        // loop goes on.
        for (const auto &s : HubSession::sessions().values())
            run(s->stop());
        hub.stop();
        // The folders would stay for a later sweep; a test leaves nothing behind.
        for (const auto &s : made) {
            // A session refused before anything started has no profile.
            if (s->profile())
                QDir(s->profile()->path()).removeRecursively();
        }
    }

    // Polls with the status command until the hub state is `phase` (or an error).
    static bool reaches(HubSession &session, HubSnapshot::Phase phase)
    {
        // 100 rounds with a pause of 50 ms give about 5 seconds, plus the time the commands take.
        for (int i = 0; i < 100; ++i) {
            // The wanted phase is tested before the error phase, so a caller could also wait for
            // an error. The snapshot can be absent and is checked first.
            if (session.snapshot() && session.snapshot()->phase == phase)
                return true;
            if (session.snapshot() && session.snapshot()->phase == HubSnapshot::Phase::error)
                return false;
            // A failed status command means the session can no longer answer, so waiting on would
            // not help.
            if (!run(session.perform(HubCommand::status())).ok())
                return false;
            // The condition is never met, so this is a plain pause.
            peers::waitUntil([] { return false; }, 50);
        }
        return false;
    }
};

}

TEST_F(HubSessionTest, ConnectsChatsSearchesAndStopsInOrder)
{
    ASSERT_TRUE(hub.start({}));
    auto session = this->session();
    // Counts reports through onFailure. Refused commands and a requested stop are answered by
    // their own calls, so the count must still be 0 at the end.
    int failures = 0;
    session->onFailure = [&failures](const QString &) { ++failures; };
    const QString address = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    // A successful connect does not yet mean that the hub has let the user in; reaches waits for
    // that separately.
    ASSERT_TRUE(connected(run(session->connect(configuration(address), {}))));
    // The registry lists a session while it runs; the same lookup after the stop must find
    // nothing.
    EXPECT_TRUE(HubSession::sessions().contains(session->presentationIdentity()));
    EXPECT_EQ(session->endpoint(), HubEndpoint::make(QStringLiteral("127.0.0.1"), hub.port()).value());
    ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::connected)) << hub.log();
    EXPECT_TRUE(session->isRunning());

    EXPECT_TRUE(run(session->sendChat(QStringLiteral("hello from the session"))).ok());
    const auto request = HubSearchRequest::make(QStringLiteral("ubuntu iso"), HubSearchFileType::any, HubSearchSizeMode::any,
                                                0, false);
    ASSERT_TRUE(request.ok());
    const auto searched = run(session->search(request.value()));
    ASSERT_TRUE(searched.ok()) << searched.error().errorDescription().toStdString();
    ASSERT_TRUE(searched->search.has_value());
    // The first search of a session carries generation 1.
    EXPECT_EQ(searched->search->generation, 1);
    // A second search while the first runs or cools down is refused before anything is sent.
    const auto again = run(session->search(request.value()));
    // The refusal concerns this one command; the session goes on running, as checked below.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(),
              HubError::rejected(L10n::tr(ru("Дождитесь окончания текущего поиска и интервала между запросами."))));
    EXPECT_TRUE(session->isRunning());
    // A password nobody asked for is refused the same way.
    EXPECT_EQ(run(session->submitPassword(QStringLiteral("secret"))).error(),
              HubError::rejected(L10n::tr(ru("Хаб сейчас не запрашивает пароль."))));

    // Connecting a session that already runs is refused with the stopped error, and the running
    // connection is left as it was.
    const auto second = run(session->connect(configuration(address), {}));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), HubError(HubError::Kind::stopped));
    EXPECT_TRUE(session->isRunning());

    run(session->stop());
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(HubSession::sessions().contains(session->presentationIdentity()));
    EXPECT_EQ(failures, 0);
    // After a stop a command must come back with an error and not wait for a helper that is gone.
    const auto after = run(session->perform(HubCommand::status()));
    EXPECT_EQ(after.error(), HubError(HubError::Kind::stopped));
}

// A name the caller looked up and judged is connected to where it led then, with no lookup of
// its own (a name under .invalid never resolves); a hub the user did not choose is judged on the
// address the session connects to, however its name read.
TEST_F(HubSessionTest, AJudgedAddressIsTheOneConnectedToAndAPublicOnlyHubInsideIsRefused)
{
    ASSERT_TRUE(hub.start({}));
    const HubEndpoint judged = HubEndpoint::make(QStringLiteral("127.0.0.1"), hub.port()).value();
    auto pinned = this->session();
    // at() fixes the endpoint while the configuration keeps the name hub.invalid. Any lookup of
    // that name would fail, so a successful connect shows that none was needed.
    ASSERT_TRUE(connected(run(pinned->connect(
        configuration(QStringLiteral("adc://hub.invalid:") + QString::number(hub.port())).at(judged), {}))));
    run(pinned->stop());
    // One host is an address as written and the other a name that has to be resolved first; both
    // end at the loopback address.
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        auto inside = this->session();
        const auto refused =
            run(inside->connect(configuration(QStringLiteral("adc://") + host + QLatin1Char(':') + QString::number(hub.port()))
                                    .onlyPublic(),
                                {}));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), HubError::Kind::rejected);
        // The text names the host as the user wrote it and then the address it led to, so for
        // localhost the two differ.
        EXPECT_EQ(refused.error().errorDescription(),
                  L10n::tr(ru("Адрес {0} ведёт во внутреннюю сеть ({1}), подключение отклонено.", host,
                              QStringLiteral("127.0.0.1"))));
        EXPECT_FALSE(inside->profile()) << "nothing was started";
    }
}

TEST_F(HubSessionTest, AHelperKilledMidSessionEndsItOnceWithItsText)
{
    ASSERT_TRUE(hub.start({}));
    auto session = this->session();
    QStringList failures;
    // Collecting the texts lets one comparison check both the wording and the number of reports.
    session->onFailure = [&failures](const QString &text) { failures << text; };
    ASSERT_TRUE(connected(
        run(session->connect(configuration(QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port())), {}))));
    ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::connected));
    // Must come before the kill: a pid of 0 or below would send the signal to a whole process
    // group or more.
    ASSERT_GT(session->launcherPid(), 0);
    ::kill(pid_t(session->launcherPid()), SIGKILL);
    EXPECT_TRUE(peers::waitUntil([&] { return !failures.isEmpty(); }, 5000));
    // Gives a second report time to arrive before the list is compared.
    peers::waitUntil([] { return false; }, 200);
    // A list of exactly one text: a repeated report would fail here as much as a wrong one.
    EXPECT_EQ(failures, QStringList{HubError(HubError::Kind::stopped).errorDescription()});
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(HubSession::sessions().contains(session->presentationIdentity()));
}

TEST_F(HubSessionTest, TlsHubWithFirstUseConfirmedPinAndChangedCertificate)
{
    QTemporaryDir files;
    const peers::TestCertificate certificate = peers::makeCertificate("hub.test");
    ASSERT_TRUE(peers::writePemFiles(certificate, files.path() + QStringLiteral("/hub.crt"), files.path() + QStringLiteral("/hub.key")));
    // With tls_require set, the hub does not accept a clear-text login, so reaching the connected
    // phase means TLS was in use.
    ASSERT_TRUE(hub.start({}, {"tls_enable=yes", "tls_require=yes",
                               "tls_certificate=" + (files.path() + QStringLiteral("/hub.crt")).toStdString(),
                               "tls_private_key=" + (files.path() + QStringLiteral("/hub.key")).toStdString()}));
    const QString address = QStringLiteral("adcs://127.0.0.1:") + QString::number(hub.port());
    // Computed from the DER form of the hub's own certificate, the value that the reports and the
    // failure below are compared with.
    const HubKeyprint presented = HubKeyprint::fromCertificate(certificate.qt().toDer());

    {
        // Asking off, nothing known: connected, the certificate shown as unverified.
        auto session = this->session();
        HubSession::ConnectOptions options;
        // The two empty fields are the expected keyprint and where it came from; the next blocks
        // fill them in.
        options.security = HubTransportSecurity{QStringLiteral("127.0.0.1"), std::nullopt, std::nullopt, true};
        ASSERT_TRUE(connected(run(session->connect(configuration(address), options))));
        ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::connected)) << hub.log();
        const auto report = session->transport()->report();
        // The report is optional and is checked before it is read; after a refused certificate it
        // stays empty, as the last block shows.
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->trust, HubTrust::unverified());
        EXPECT_EQ(report->certificate.keyprint(), presented);
        run(session->stop());
    }
    {
        // The confirmed pin: connected as pinned.
        auto session = this->session();
        HubSession::ConnectOptions options;
        // The time is kept in a variable because the report must give back the same origin, time
        // included.
        const QDateTime confirmed = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC);
        options.security =
            HubTransportSecurity{QStringLiteral("127.0.0.1"), presented, HubPinOrigin::confirmed(confirmed), true};
        ASSERT_TRUE(connected(run(session->connect(configuration(address), options))));
        ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::connected));
        EXPECT_EQ(session->transport()->report()->trust, HubTrust::pinned(HubPinOrigin::confirmed(confirmed)));
        run(session->stop());
    }
    {
        // A certificate other than the confirmed one: the hub connection fails although
        // unverified certificates are otherwise accepted, and the reason names both keyprints.
        auto session = this->session();
        HubSession::ConnectOptions options;
        // The keyprint of a single byte, which merely has to differ from that of the hub's
        // certificate.
        const HubKeyprint other = HubKeyprint::fromCertificate(QByteArray(1, 'x'));
        options.security = HubTransportSecurity{QStringLiteral("127.0.0.1"), other,
                                                HubPinOrigin::confirmed(QDateTime::currentDateTimeUtc()), true};
        // The connect itself succeeds, because the certificate is judged later, when the hub
        // connection is made.
        ASSERT_TRUE(connected(run(session->connect(configuration(address), options))));
        // reaches gives up as soon as the error phase shows, so this does not normally use up its
        // whole wait.
        EXPECT_FALSE(reaches(*session, HubSnapshot::Phase::connected));
        const auto reason = session->transport()->reason();
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(reason->kind(), HubTransportFailure::Kind::keyprintMismatch);
        // The failure carries the certificate the hub presented, so its keyprint can be shown
        // beside the expected one.
        EXPECT_EQ(reason->certificate()->keyprint(), presented);
        EXPECT_FALSE(session->transport()->report().has_value());
        run(session->stop());
    }
}

TEST_F(HubSessionTest, NmdcHubAsksForThePasswordAndTheSessionGivesIt)
{
    hubtest::NmdcFixtureHub nmdc;
    // The account name equals the default nick of configuration(), which is why this hub asks for
    // a password.
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "accounts": {"tester": "open sesame"}})"));
    auto session = this->session();
    ASSERT_TRUE(connected(
        run(session->connect(configuration(QStringLiteral("dchub://127.0.0.1:") + QString::number(nmdc.port())), {}))));
    ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::passwordRequired));
    // Refused before anything is sent: an empty password, one with a bar.
    EXPECT_EQ(run(session->submitPassword(QString())).error(), HubError(HubError::Kind::invalidPassword));
    // In NMDC a bar ends a command, so a password containing one would be cut in two on the wire.
    EXPECT_EQ(run(session->submitPassword(QStringLiteral("a|b"))).error(), HubError(HubError::Kind::invalidPassword));
    ASSERT_TRUE(run(session->submitPassword(QStringLiteral("open sesame"))).ok());
    // Checks what the hub received: the password arrives whole, with its space.
    EXPECT_FALSE(nmdc.waitForCommand("$MyPass open sesame").empty());
    ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::connected));
    EXPECT_EQ(session->snapshot()->hubName, QStringLiteral("Fixture"));
    run(session->stop());
    nmdc.stop();
}

TEST_F(HubSessionTest, NmdcHubOverTlsThroughAPinnedCertificate)
{
    // Declared first so it ends last: its connections end when the fixture hub closes them.
    std::optional<peers::TestHub> front;
    hubtest::NmdcFixtureHub nmdc;
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Secure Fixture"})"));
    const quint16 plainPort = nmdc.port();
    // TLS in front of the fixture hub: each connection is carried on to its plain port.
    const peers::TestCertificate certificate = peers::makeCertificate("hub.test");
    // The optional splits declaration from construction: the object is built here, once the plain
    // port and certificate are known, yet is destroyed after the fixture hub because it was
    // declared earlier.
    front.emplace(
        [plainPort](peers::HubStream &tls) {
            const int plain = peers::connectTo(plainPort);
            if (plain < 0)
                return;
            // One loop serves both directions in turn. The short waits keep a quiet side from
            // holding up the other, and the loop ends when the plain side closes or a write fails.
            for (bool open = true; open;) {
                const QByteArray up = tls.read(20);
                if (!up.isEmpty() && !peers::sendAll(plain, up))
                    break;
                bool closed = false;
                const QByteArray down = peers::readSome(plain, 65536, 20, &closed);
                if (!down.isEmpty() && !tls.write(down))
                    break;
                // Acted on after the write above, so bytes that arrive together with the close
                // still reach the session.
                open = !closed;
            }
            ::close(plain);
        },
        peers::TestHub::Tls::modern, &certificate);
    const QString address = QStringLiteral("nmdcs://127.0.0.1:") + QString::number(front->port());
    auto session = this->session();
    HubSession::ConnectOptions options;
    // Unlike the pins above, this one has the address as its origin, and the last field is false,
    // so an unverified certificate is not let through and the keyprint has to match.
    options.security = HubTransportSecurity{QStringLiteral("127.0.0.1"),
                                            HubKeyprint::fromCertificate(certificate.qt().toDer()),
                                            HubPinOrigin::address(), false};
    ASSERT_TRUE(connected(run(session->connect(configuration(address), options))));
    ASSERT_TRUE(reaches(*session, HubSnapshot::Phase::connected));
    EXPECT_EQ(session->snapshot()->hubName, QStringLiteral("Secure Fixture"));
    EXPECT_EQ(session->transport()->report()->trust, HubTrust::pinned(HubPinOrigin::address()));
    run(session->stop());
    nmdc.stop();
}

TEST_F(HubSessionTest, AStopWhileACommandWaitsEndsTheSessionAtOnce)
{
    ASSERT_TRUE(hub.start({}));
    auto session = this->session();
    int failures = 0;
    session->onFailure = [&failures](const QString &) { ++failures; };
    ASSERT_TRUE(connected(
        run(session->connect(configuration(QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port())), {}))));
    // Sent, and its reply not yet read: no event is processed before the stop begins.
    auto pending = session->perform(HubCommand::status());
    // The stop overtakes a command that is still waiting. That command must then end with an
    // error, or the next line would never return.
    run(session->stop());
    const auto cut = run(std::move(pending));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), HubError(HubError::Kind::stopped));
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(HubSession::sessions().contains(session->presentationIdentity()));
    // A stop that was asked for is no failure, even when it cuts a command short.
    EXPECT_EQ(failures, 0);
}

TEST_F(HubSessionTest, AHelperThatEndsBeforeItsReadyReplyFailsTheConnect)
{
    ASSERT_TRUE(hub.start({}));
    // /usr/bin/false exits at once without a word, so no ready reply can come. The session is
    // added to made by hand so that TearDown removes its folder.
    made.push_back(HubSession::create(QStringLiteral("/usr/bin/false")));
    auto session = made.back();
    const auto r =
        run(session->connect(configuration(QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port())), {}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), HubError(HubError::Kind::stopped));
    // The session may leave the registry a little after connect has returned, so this waits for
    // it.
    EXPECT_TRUE(peers::waitUntil([&] { return !HubSession::sessions().contains(session->presentationIdentity()); }));
}

TEST_F(HubSessionTest, TheHelperReachesItsRelayOverIPv4TcpAndNothingElse)
{
    ASSERT_TRUE(hub.start({}));
    // Things of "another user" the helper must not reach: a UDP receiver and an abstract socket.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in u{};
    u.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname reads it back for the script
    // to aim at.
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr *>(&u), sizeof u), 0);
    socklen_t ulen = sizeof u;
    ::getsockname(udp, reinterpret_cast<sockaddr *>(&u), &ulen);
    // Abstract names are shared by all processes of a network namespace, so the process id and a
    // random id keep parallel runs apart.
    const QByteArray abstractName = "kestrix-test-" + QByteArray::number(::getpid()) + "-" +
                                    QUuid::createUuid().toByteArray(QUuid::Id128);
    const int unixListener = kxtest::listenAbstract(abstractName);
    ASSERT_GE(unixListener, 0);

    // A stand-in helper that tries each of them, notes what happened in its profile folder and
    // ends.
    QTemporaryDir folder;
    const QString script = folder.path() + QStringLiteral("/probe-helper");
    {
        // The enclosing block closes the file before it is run, which writes out buffered text;
        // Linux also refuses to execute a file that is still open for writing.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script pairs its arguments into names and values, then makes each attempt in turn.
        // EPERM, EACCES and EAFNOSUPPORT count as refused; another error is noted by its number,
        // so a timeout or a closed port cannot pass for a refusal. The relay attempt sends the
        // token line. The notes are written in one go at the end, so a script that breaks off
        // leaves no file.
        f.write("#!/usr/bin/python3\n"
                "import ctypes, socket, sys\n"
                "args = dict(zip(sys.argv[1::2], sys.argv[2::2]))\n"
                "seen = []\n"
                "def attempt(name, action):\n"
                "    try:\n"
                "        action()\n"
                "        seen.append(name + ' ok')\n"
                "    except OSError as e:\n"
                "        refusal = e.errno in (" + QByteArray::number(EPERM) + ", " + QByteArray::number(EACCES) + ", " +
                QByteArray::number(EAFNOSUPPORT) + ")\n"
                "        seen.append(name + (' refused' if refusal else ' ' + str(e.errno)))\n"
                "def tcp(host, port):\n"
                "    s = socket.create_connection((host, port), timeout=2)\n"
                "    s.sendall(b'VorrenHubRelay-v1 ' + args['--token'].encode() + b'\\n')\n"
                "    s.close()\n"
                "def udp():\n"
                "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "    s.sendto(b'leak', ('127.0.0.1', " + QByteArray::number(ntohs(u.sin_port)) + "))\n"
                "def abstract():\n"
                "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                "    s.connect(b'\\0" + abstractName + "')\n"
                "def path():\n"
                "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                "    s.bind(args['--profile'] + '/socket')\n"
                "def listen():\n"
                "    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
                "    s.bind(('127.0.0.1', 0))\n"
                "    s.listen(1)\n"
                "libc = ctypes.CDLL(None, use_errno=True)\n"
                "def unshare(flags):\n"
                "    if libc.unshare(flags) != 0:\n"
                "        raise OSError(ctypes.get_errno(), 'unshare')\n"
                "attempt('relay', lambda: tcp('127.0.0.1', int(args['--relay-port'])))\n"
                "attempt('udp', udp)\n"
                "attempt('abstract', abstract)\n"
                "attempt('path', path)\n"
                "attempt('netlink', lambda: socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0))\n"
                "attempt('ipv6', lambda: socket.socket(socket.AF_INET6, socket.SOCK_STREAM))\n"
                "attempt('raw', lambda: socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP))\n"
                "attempt('listen', listen)\n"
                "attempt('userns', lambda: unshare(0x10000000 | 0x40000000))\n"
                "attempt('netns', lambda: unshare(0x40000000))\n"
                "attempt('hub', lambda: socket.create_connection(('127.0.0.1', int(args['--port'])), timeout=2))\n"
                "open(args['--profile'] + '/seen', 'w').write('\\n'.join(seen))\n");
    }
    // The session starts this file as its helper, so it must be executable.
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    made.push_back(HubSession::create(script));
    auto session = made.back();
    const auto r =
        run(session->connect(configuration(QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port())), {}));
    // The script ends without a ready reply, so the connect has to fail; the result of interest is
    // the file it left behind.
    EXPECT_FALSE(r.ok());
    ASSERT_TRUE(session->profile().has_value());
    // The profile folder outlives the helper, which makes it the way to carry the notes out of the
    // sandbox.
    QFile seen(session->profile()->path() + QStringLiteral("/seen"));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    // The lines stand in the order of the attempts in the script. The last is left open because
    // its outcome depends on the kernel.
    std::string expected = "relay ok\nudp refused\nabstract refused\npath refused\nnetlink refused\nipv6 refused\n"
                           "raw refused\nlisten refused\nuserns refused\nnetns refused\nhub ";
    // Only Landlock's network rules keep TCP to the relay's port.
    expected += Landlock::abi() >= Landlock::networkABI ? "refused" : "ok";
    EXPECT_EQ(seen.readAll().toStdString(), expected);

    // Backs up the script's own account from the receiving end. A timeout of 0 suffices, since the
    // helper has already ended and anything it sent locally would be waiting.
    pollfd p[2] = {{udp, POLLIN, 0}, {unixListener, POLLIN, 0}};
    EXPECT_EQ(::poll(p, 2, 0), 0) << "something reached the receivers";
    ::close(udp);
    ::close(unixListener);
}

TEST(HubSessionSetup, MissingHelperIsUnavailableAndLeavesNoTrace)
{
    // Uses no fixture, so this also runs where uhub or the sandbox is missing.
    auto session = HubSession::create(QStringLiteral("/nonexistent/Hubwarden"));
    int failures = 0;
    session->onFailure = [&failures](const QString &) { ++failures; };
    const auto r = run(session->connect(configuration(QStringLiteral("adc://127.0.0.1:411")), {}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), HubError::unavailable(L10n::tr(ru("компонент хабов не включён в сборку"))));
    EXPECT_FALSE(HubSession::sessions().contains(session->presentationIdentity()));
    // A connect that fails reports through its result and not through onFailure as well.
    EXPECT_EQ(failures, 0);
    // An invalid configuration is refused the same way, untouched.
    const auto bad = run(HubSession::create()->connect(
        HubConnectionConfiguration(HubAddress::validating(QStringLiteral("adc://127.0.0.1")).value(), QString(),
                                   QString(), HubTextEncoding::utf8),
        {}));
    // The address is valid, so the missing nick is what gets refused.
    EXPECT_EQ(bad.error(), HubError(HubError::Kind::invalidNickname));
}

TEST(HubSessionSetup, ATlsAddressWithoutTransportSettingsIsRefusedBeforeAnythingStarts)
{
    if (!QFileInfo(helperPath()).isExecutable() || SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "no helper or sandbox launcher here";
    // Something listens where the hub would be: a clear-text connect would reach it.
    std::atomic<int> reached = 0;
    peers::TestHub listener([&reached](peers::HubStream &) { ++reached; });
    // Both TLS schemes are tried with default options, which hold no transport settings.
    for (const char *scheme : {"adcs", "nmdcs"}) {
        auto session = HubSession::create(helperPath());
        int failures = 0;
        session->onFailure = [&failures](const QString &) { ++failures; };
        const auto r = run(session->connect(
            configuration(QLatin1String(scheme) + QStringLiteral("://127.0.0.1:") + QString::number(listener.port())), {}));
        ASSERT_FALSE(r.ok()) << scheme;
        EXPECT_EQ(r.error(), HubError::unavailable(
                                 L10n::tr(ru("для адреса с TLS не заданы настройки защищённого соединения"))));
        // No profile and no registry entry show that the refusal came before anything was set up.
        EXPECT_FALSE(session->profile().has_value());
        EXPECT_FALSE(HubSession::sessions().contains(session->presentationIdentity()));
        EXPECT_EQ(failures, 0);
        // Stopping a session that never started must simply return.
        run(session->stop());
    }
    // Leaves time for a stray connection to arrive, so the zero below means more than that it was
    // read too early.
    peers::waitUntil([] { return false; }, 200);
    EXPECT_EQ(reached, 0);
}
