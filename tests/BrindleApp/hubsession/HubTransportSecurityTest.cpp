// TLS to a real hub stand-in through the relay: the certificate decision by keyprint, by system
// trust (our own roots standing in for the system's) and unverified first use.
#include "BrindleApp/hublink/HubCertificateDecision.h"
#include "BrindleApp/hublink/HubPinStore.h"
#include "BrindleApp/hublink/HubSocketRelay.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "HubTestPeers.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace peers;

namespace {

// Given both to the relay and to the helper's opening line, so the two match.
const QString token = QStringLiteral("fedcba9876543210fedcba9876543210");
// A fixed time lets the tests compare pin origins exactly.
const QDateTime confirmedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Computed over the DER form, the same bytes for a certificate however it was loaded.
HubKeyprint keyprintOf(const TestCertificate &c) { return HubKeyprint::fromCertificate(c.qt().toDer()); }

// The pin and its origin go together: tests without a pin pass both empty, which leaves the
// system's trust and the last flag to decide.
HubTransportSecurity expecting(const QString &name, std::optional<HubKeyprint> pin, std::optional<HubPinOrigin> origin,
                               bool acceptsUnverified)
{
    return HubTransportSecurity{name, std::move(pin), std::move(origin), acceptsUnverified};
}

// Holds the relay by reference, so the relay must live until the task is done; connectThrough
// waits for it at once.
QCoro::Task<std::optional<Result<int, HubError>>> started(HubSocketRelay &relay) { co_return co_await relay.start(); }

// A snapshot by value, usable after the relay is gone. An accepted certificate shows in `report`,
// a TLS or certificate failure in `reason`, and a hub that could not be reached at all in
// `unreached`.
struct Outcome {
    bool relayed = false; // the helper's bytes came back through the hub
    std::optional<HubError> ending;
    std::optional<HubTLSReport> report;
    std::optional<HubTransportFailure> reason;
    std::optional<HubError> unreached;
};

// Runs one helper connection through a relay to `hubPort` and reports what happened.
Outcome connectThrough(quint16 hubPort, const HubTransportSecurity &security,
                       std::optional<QList<QSslCertificate>> anchors = std::nullopt,
                       std::chrono::milliseconds connectDeadline = 3s)
{
    HubSocketRelay::Options options;
    options.connectDeadline = connectDeadline;
    // No value leaves the relay's own choice of roots in place; a list stands in for the system's.
    options.trustAnchors = std::move(anchors);
    HubSocketRelay relay(HubEndpoint::make(QStringLiteral("127.0.0.1"), hubPort).value(), token, security, options);
    // Runs the event loop until the relay listens; the result is the local port the helper
    // connects to.
    const auto port = *QCoro::waitFor(started(relay));
    EXPECT_TRUE(port.ok());
    Outcome out;
    const int fd = connectTo(quint16(port.value()));
    // The opening line and the payload go out in one write, so the payload is already on its way
    // while the relay may still be connecting to the hub.
    sendAll(fd, handshake(token) + "ping");
    // The default hub handler echoes, so the four bytes coming back prove both directions at once.
    out.relayed = readSome(fd, 4, 4000) == "ping";
    // Only a failed connection is waited on for its ending; a working one is still open here and
    // would use up the whole limit.
    if (!out.relayed)
        waitUntil([&] { return relay.ending().has_value(); }, 5000);
    // Read before the helper's socket is closed and the relay stopped, so that neither can be
    // mistaken for the hub's outcome.
    out.ending = relay.ending();
    out.report = relay.report()->report();
    out.reason = relay.report()->reason();
    out.unreached = relay.report()->unreached();
    ::close(fd);
    // Stopping is waited for, because the relay is destroyed on return.
    QCoro::waitFor(relay.stop());
    return out;
}

// The general error the helper side ends with; the precise cause is checked separately through
// `reason` or `unreached`.
HubError cannotConnect() { return HubError::unavailable(L10n::tr(ru("не удалось соединиться с выбранным хабом"))); }

}

TEST(HubTransportSecurity, APinnedCertificateIsAcceptedEvenSelfSignedAndExpired)
{
    // Valid from ten days ago until yesterday, and self-signed. With no anchors and unverified use
    // refused, only the pin can let it through.
    const TestCertificate expired = makeCertificate("hub.test", -10, -1);
    TestHub hub({}, TestHub::Tls::modern, &expired);
    const Outcome out = connectThrough(
        hub.port(), expecting(QStringLiteral("hub.test"), keyprintOf(expired), HubPinOrigin::confirmed(confirmedAt), false));
    EXPECT_TRUE(out.relayed);
    ASSERT_TRUE(out.report.has_value());
    // The modern hub sets no version limits, so this is the newest version both ends support.
    EXPECT_EQ(out.report->version, QStringLiteral("TLS 1.3"));
    // The report carries the origin given with the pin, including its time.
    EXPECT_EQ(out.report->trust, HubTrust::pinned(HubPinOrigin::confirmed(confirmedAt)));
    EXPECT_EQ(out.report->certificate.keyprint(), keyprintOf(expired));
    EXPECT_EQ(out.report->certificate.subject(), QStringLiteral("hub.test"));
    ASSERT_TRUE(out.report->certificate.notAfter().has_value());
    EXPECT_LT(*out.report->certificate.notAfter(), QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(out.reason.has_value());
    // One connection, so one name, sent although the socket went to 127.0.0.1.
    EXPECT_EQ(hub.serverNames(), QStringList{QStringLiteral("hub.test")});
}

TEST(HubTransportSecurity, ACertificateOtherThanTheExpectedOneFailsWhateverTheUnverifiedSetting)
{
    const TestCertificate presented = makeCertificate("hub.test");
    // Same name and validity as the presented one, but its own key and serial, so the keyprint is
    // what tells them apart.
    const TestCertificate other = makeCertificate("hub.test");
    TestHub hub({}, TestHub::Tls::modern, &presented);
    struct Case {
        const char *name;
        HubPinOrigin origin;
        bool acceptsUnverified;
    };
    // Accepting unverified certificates must not soften a pin: the first two rows allow it and
    // still have to fail like the third.
    const Case cases[] = {
        {"address keyprint, unverified accepted", HubPinOrigin::address(), true},
        {"confirmed pin, unverified accepted", HubPinOrigin::confirmed(confirmedAt), true},
        {"confirmed pin, unverified refused", HubPinOrigin::confirmed(confirmedAt), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out =
            connectThrough(hub.port(), expecting(QStringLiteral("hub.test"), keyprintOf(other), c.origin, c.acceptsUnverified));
        EXPECT_FALSE(out.relayed);
        EXPECT_EQ(out.ending, cannotConnect());
        // A refused certificate leaves no TLS report, only a reason.
        EXPECT_FALSE(out.report.has_value());
        ASSERT_TRUE(out.reason.has_value());
        EXPECT_EQ(out.reason->kind(), HubTransportFailure::Kind::keyprintMismatch);
        // The failure keeps both sides: the keyprint that was expected and the certificate that
        // came, which a user may later confirm.
        EXPECT_EQ(out.reason->expected(), keyprintOf(other));
        EXPECT_EQ(out.reason->origin(), c.origin);
        ASSERT_TRUE(out.reason->certificate().has_value());
        EXPECT_EQ(out.reason->certificate()->keyprint(), keyprintOf(presented));
        EXPECT_EQ(out.reason->failure(), HubFailure::certificate);
        // The wording depends on where the pin came from: the address itself or an earlier
        // confirmation. In both, {0} is the expected keyprint and {1} the received one.
        const LocalizedMessage expected =
            c.origin.isAddress()
                ? ru("Сертификат хаба не совпадает с отпечатком из адреса. Ожидался {0}, получен {1}.",
                     keyprintOf(other).text(), keyprintOf(presented).text())
                : ru("Сертификат хаба изменился. Подтверждён был {0}, получен {1}.", keyprintOf(other).text(),
                     keyprintOf(presented).text());
        EXPECT_EQ(out.reason->message(), expected);
    }
    // The hub's handler records what it reads, so this shows that "ping" was not passed on in any
    // of the three cases.
    EXPECT_TRUE(hub.received().isEmpty());
}

TEST(HubTransportSecurity, WithoutAPinTheSystemStoreDecidesOrFirstUseIsUnverified)
{
    const TestCertificate certificate = makeCertificate("hub.test");
    TestHub hub({}, TestHub::Tls::modern, &certificate);
    // The hub's self-signed certificate doubles as the trusted root, so verification can succeed
    // without touching the machine's store.
    const QList<QSslCertificate> roots{certificate.qt()};

    const Outcome trusted = connectThrough(hub.port(), expecting(QStringLiteral("hub.test"), {}, {}, false), roots);
    EXPECT_TRUE(trusted.relayed);
    ASSERT_TRUE(trusted.report.has_value());
    EXPECT_EQ(trusted.report->trust, HubTrust::system());

    // Root and certificate are as before and only the expected name differs, which isolates the
    // name check.
    const Outcome wrongName = connectThrough(hub.port(), expecting(QStringLiteral("other.test"), {}, {}, false), roots);
    EXPECT_FALSE(wrongName.relayed);
    EXPECT_EQ(wrongName.ending, cannotConnect());
    ASSERT_TRUE(wrongName.reason.has_value());
    EXPECT_EQ(wrongName.reason->kind(), HubTransportFailure::Kind::untrusted);
    EXPECT_TRUE(wrongName.reason->wrongName());
    EXPECT_EQ(wrongName.reason->message(), ru("Сертификат хаба выдан для другого имени. Нужно подтвердить сертификат."));

    // Now the name is right but no root vouches for the certificate: the same kind of failure,
    // without the wrong-name mark.
    const Outcome unknown = connectThrough(hub.port(), expecting(QStringLiteral("hub.test"), {}, {}, false));
    EXPECT_FALSE(unknown.relayed);
    ASSERT_TRUE(unknown.reason.has_value());
    EXPECT_EQ(unknown.reason->kind(), HubTransportFailure::Kind::untrusted);
    EXPECT_FALSE(unknown.reason->wrongName());
    EXPECT_EQ(unknown.reason->certificate()->keyprint(), keyprintOf(certificate));

    // First use with asking off: taken, and shown as unverified.
    for (const char *name : {"hub.test", "other.test"}) {
        // The second name does not match the certificate, yet first use takes it too, since
        // nothing about it is verified.
        SCOPED_TRACE(name);
        const Outcome firstUse = connectThrough(hub.port(), expecting(QString::fromLatin1(name), {}, {}, true));
        EXPECT_TRUE(firstUse.relayed);
        ASSERT_TRUE(firstUse.report.has_value());
        EXPECT_EQ(firstUse.report->trust, HubTrust::unverified());
        EXPECT_FALSE(firstUse.reason.has_value());
    }
}

TEST(HubTransportSecurity, ServerNameIsSentForHostNamesOnly)
{
    const TestCertificate certificate = makeCertificate("hub.test");
    TestHub hub({}, TestHub::Tls::modern, &certificate);
    // The expected name is an IP address here, and server name indication carries host names only.
    EXPECT_TRUE(connectThrough(hub.port(), expecting(QStringLiteral("127.0.0.1"), {}, {}, true)).relayed);
    EXPECT_TRUE(connectThrough(hub.port(), expecting(QStringLiteral("hub.test"), {}, {}, true)).relayed);
    // Names are listed in connection order; the empty first entry is the connection that sent
    // none.
    EXPECT_EQ(hub.serverNames(), (QStringList{QString(), QStringLiteral("hub.test")}));
}

TEST(HubTransportSecurity, PortsWithoutModernTLSAndFailedHandshakesAreTold)
{
    const TestCertificate certificate = makeCertificate("hub.test");
    // Accepts unverified certificates, so no failure below can be blamed on trust.
    const HubTransportSecurity any = expecting(QStringLiteral("hub.test"), {}, {}, true);
    {
        // A plain NMDC hub greets first, in clear text.
        TestHub plain([](HubStream &s) {
            // Clear text where a TLS reply is due, so the failure is noTLS and not a broken
            // handshake.
            s.write("$Lock EXTENDEDPROTOCOL_test Pk=test|");
            // Waiting for the client's bytes keeps the hub from closing the socket right after its
            // greeting.
            s.read(1000);
        });
        const Outcome out = connectThrough(plain.port(), any);
        EXPECT_FALSE(out.relayed);
        EXPECT_EQ(out.ending, cannotConnect());
        ASSERT_TRUE(out.reason.has_value());
        EXPECT_EQ(out.reason->kind(), HubTransportFailure::Kind::noTLS);
        EXPECT_EQ(out.reason->failure(), HubFailure::transport);
    }
    {
        // Speaks TLS 1.1 at most, which is reported in the same way as no TLS at all.
        TestHub old({}, TestHub::Tls::onlyOld, &certificate);
        const Outcome out = connectThrough(old.port(), any);
        EXPECT_FALSE(out.relayed);
        ASSERT_TRUE(out.reason.has_value());
        EXPECT_EQ(out.reason->kind(), HubTransportFailure::Kind::noTLS);
    }
    {
        // The handler returns at once and the hub closes without sending a byte. Nothing shows
        // that the port lacks TLS, so the kind is handshake.
        TestHub hangsUp([](HubStream &) {});
        const Outcome out = connectThrough(hangsUp.port(), any);
        EXPECT_FALSE(out.relayed);
        EXPECT_EQ(out.ending, cannotConnect());
        ASSERT_TRUE(out.reason.has_value());
        EXPECT_EQ(out.reason->kind(), HubTransportFailure::Kind::handshake);
        // The TCP connection was made, so the hub does not count as unreached.
        EXPECT_FALSE(out.unreached.has_value());
    }
    {
        // Nobody listens: the hub is not there, which is no failure of TLS.
        const Outcome out = connectThrough(closedPort(), any);
        EXPECT_FALSE(out.relayed);
        EXPECT_EQ(out.ending, cannotConnect());
        // The streamed message is evaluated only when the expectation fails, so the empty reason
        // is not dereferenced on success.
        EXPECT_FALSE(out.reason.has_value()) << L10n::tr(out.reason->message()).toStdString();
        EXPECT_EQ(out.unreached, cannotConnect());
    }
    {
        // A hub that takes the connection and never answers the handshake: the connect limit.
        TestHub silent([](HubStream &) { std::this_thread::sleep_for(700ms); });
        // The limit of 300 ms runs out while the hub still sleeps for 700 ms, so the relay gives
        // up first. This ends as a timeout, not as the general connection error, and without a TLS
        // reason.
        const Outcome out = connectThrough(silent.port(), any, std::nullopt, 300ms);
        EXPECT_FALSE(out.relayed);
        EXPECT_EQ(out.ending, HubError(HubError::Kind::timeout));
        EXPECT_FALSE(out.reason.has_value());
    }
}

TEST(HubTransportSecurity, DecisionWithoutCertificatesAndFirstFailureWins)
{
    // An empty certificate list fails even with unverified use accepted: there has to be a
    // certificate to take.
    const auto none = HubCertificateDecision::decide(expecting(QStringLiteral("hub.test"), {}, {}, true), {}, {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), HubTransportFailure::handshake());
    EXPECT_EQ(none.error().message(),
              ru("Не удалось установить защищённое соединение с хабом. Обычное соединение вместо него не используется."));

    HubTransportReport report;
    const TestCertificate c = makeCertificate("hub.test");
    const auto mismatch =
        HubTransportFailure::keyprintMismatch(keyprintOf(c), HubPinOrigin::address(), HubCertificate::from(c.qt()));
    // The first failure names the real cause; the handshake failure that follows must not replace
    // it.
    report.failed(mismatch);
    report.failed(HubTransportFailure::handshake());
    EXPECT_EQ(report.reason(), mismatch);
    EXPECT_EQ(HubTransportFailure::noTLS().message(),
              ru("На этом порту нет TLS или он не новее TLS 1.1. Проверьте адрес: возможно, это обычный хаб (dchub://)."));

    // Certificates that differ in any DER byte have different keyprints.
    const TestCertificate d = makeCertificate("hub.test");
    // Equal names are not enough: key and serial differ, and so do the keyprints.
    EXPECT_NE(keyprintOf(c), keyprintOf(d));
    // The same certificate loaded from PEM and from DER has to compare equal.
    EXPECT_EQ(HubCertificate::from(c.qt()), HubCertificate::from(QSslCertificate(c.qt().toDer(), QSsl::Der)));
}

TEST(HubTransportSecurity, AskingOnRaisesTheQuestionAndEitherAnswerHolds)
{
    const TestCertificate certificate = makeCertificate("hub.test");
    TestHub hub({}, TestHub::Tls::modern, &certificate);
    QTemporaryDir folder;
    // Settings live in a temporary folder, so each run starts with an empty store.
    UserDefaults defaults(folder.path(), QStringLiteral("test.asking"));
    HubPinStore pins(defaults);
    pins.setAsksAboutCertificates(true);
    // This address carries no keyprint, so the decision falls to the store and its asking setting.
    const HubAddress address =
        HubAddress::validating(QStringLiteral("adcs://127.0.0.1:") + QString::number(hub.port())).value();

    // The question: the connection fails with a certificate the user may confirm.
    const Outcome asked = connectThrough(hub.port(), *pins.security(address));
    EXPECT_FALSE(asked.relayed);
    ASSERT_TRUE(asked.reason.has_value());
    // A certificate failure, with the certificate attached, is what allows the question to be put
    // to the user.
    EXPECT_EQ(asked.reason->failure(), HubFailure::certificate);
    ASSERT_TRUE(asked.reason->certificate().has_value());

    // Answered no: nothing is stored and the next connection asks again.
    const Outcome again = connectThrough(hub.port(), *pins.security(address));
    // The refusal alone must not have stored anything, so the outcome is the same as before.
    EXPECT_FALSE(again.relayed);
    EXPECT_EQ(again.reason->kind(), HubTransportFailure::Kind::untrusted);

    // Answered yes: the presented certificate is pinned and the next connection is taken as pinned.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
    // Pins the keyprint taken from the failure itself, which is the certificate the hub really
    // presented.
    ASSERT_TRUE(pins.trust(asked.reason->certificate()->keyprint(), address, now).ok());
    // The security settings are a value made from the store at this moment, so they are fetched
    // again after each change to it.
    const Outcome pinned = connectThrough(hub.port(), *pins.security(address));
    EXPECT_TRUE(pinned.relayed);
    ASSERT_TRUE(pinned.report.has_value());
    // The origin holds the very time passed to trust().
    EXPECT_EQ(pinned.report->trust, HubTrust::pinned(HubPinOrigin::confirmed(now)));
}

// Asking off: the first certificate an address shows is taken unverified and remembered; another
// unverifiable certificate there later is refused with a certificate failure the user can
// answer, instead of being taken silently at every connection.
TEST(HubTransportSecurity, AskingOffTheFirstCertificateIsExpectedFromThenOn)
{
    const TestCertificate first = makeCertificate("hub.test");
    // Same name as the first, so the hub and the impostor differ only by certificate, not by what
    // they claim to be.
    const TestCertificate other = makeCertificate("hub.test");
    TestHub hub({}, TestHub::Tls::modern, &first);
    TestHub impostor({}, TestHub::Tls::modern, &other);
    QTemporaryDir folder;
    UserDefaults defaults(folder.path(), QStringLiteral("test.firstuse"));
    HubPinStore pins(defaults);
    // Asking is off in a fresh store; the rest of the test depends on that.
    ASSERT_FALSE(pins.asksAboutCertificates());
    const HubAddress address =
        HubAddress::validating(QStringLiteral("adcs://hub.test:") + QString::number(hub.port())).value();
    const QDateTime seen = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);

    const Outcome firstUse = connectThrough(hub.port(), *pins.security(address));
    EXPECT_TRUE(firstUse.relayed);
    ASSERT_TRUE(firstUse.report.has_value());
    EXPECT_EQ(firstUse.report->trust, HubTrust::unverified());
    // True means that the certificate was newly remembered for this address.
    ASSERT_TRUE(pins.noteFirstUse(address, *firstUse.report, seen).value());

    const Outcome again = connectThrough(hub.port(), *pins.security(address));
    EXPECT_TRUE(again.relayed);
    ASSERT_TRUE(again.report.has_value());
    // A remembered first use is still shown as unverified: seeing the same certificate again
    // proves nothing about who holds it.
    EXPECT_EQ(again.report->trust, HubTrust::unverified());
    // Already known, so nothing is stored. The later time is not taken over either: the origin
    // checked below still holds `seen`.
    EXPECT_FALSE(pins.noteFirstUse(address, *again.report, seen.addSecs(60)).value());

    // Someone else's certificate at that address.
    const Outcome changed = connectThrough(impostor.port(), *pins.security(address));
    // Connecting to the impostor's port with the settings of the first address plays a certificate
    // swapped at that address.
    EXPECT_FALSE(changed.relayed);
    EXPECT_EQ(changed.ending, cannotConnect());
    EXPECT_FALSE(changed.report.has_value());
    ASSERT_TRUE(changed.reason.has_value());
    EXPECT_EQ(changed.reason->kind(), HubTransportFailure::Kind::keyprintMismatch);
    EXPECT_EQ(changed.reason->expected(), keyprintOf(first));
    // The origin tells this apart from a confirmed pin, and the message below words it
    // accordingly.
    EXPECT_EQ(changed.reason->origin(), HubPinOrigin::firstUse(seen));
    ASSERT_TRUE(changed.reason->certificate().has_value());
    EXPECT_EQ(changed.reason->certificate()->keyprint(), keyprintOf(other));
    EXPECT_EQ(changed.reason->failure(), HubFailure::certificate);
    EXPECT_EQ(changed.reason->message(), ru("Сертификат хаба изменился. При первом подключении был {0}, получен {1}.",
                                            keyprintOf(first).text(), keyprintOf(other).text()));

    // A certificate the system verifies for the name is taken as before (a renewed certificate).
    const Outcome verified = connectThrough(impostor.port(), *pins.security(address), QList<QSslCertificate>{other.qt()});
    // The same certificate that was just refused passes once a root vouches for it: system trust
    // outweighs a remembered first use.
    EXPECT_TRUE(verified.relayed);
    ASSERT_TRUE(verified.report.has_value());
    EXPECT_EQ(verified.report->trust, HubTrust::system());

    // The user trusts the new certificate: from then on it is the expected one.
    ASSERT_TRUE(pins.trust(changed.reason->certificate()->keyprint(), address, seen.addDays(1)).ok());
    const Outcome confirmed = connectThrough(impostor.port(), *pins.security(address));
    EXPECT_TRUE(confirmed.relayed);
    ASSERT_TRUE(confirmed.report.has_value());
    // One day after the first use, so the confirmed origin cannot be confused with the earlier
    // one.
    EXPECT_EQ(confirmed.report->trust, HubTrust::pinned(HubPinOrigin::confirmed(seen.addDays(1))));
    // The confirmed certificate has replaced the remembered one, so the hub seen first is now the
    // one refused.
    EXPECT_FALSE(connectThrough(hub.port(), *pins.security(address)).relayed);
}
