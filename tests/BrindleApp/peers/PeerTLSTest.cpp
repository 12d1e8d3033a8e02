/*
 * Two tests pin down the TLS identity that peers present to each other. The first makes an
 * identity and inspects its certificate through the openssl command line tool, Qt's accessors and
 * a digest computed here. The second runs a Qt TLS server on loopback and dials it with a client
 * set up by PeerTLS::secure, changing only the keyprint the client expects. Both draw their
 * identities from one helper and rely on each call giving a different one.
 */
#include "BrindleApp/peers/PeerTLS.h"

#include "Base32Codec/Base32Codec.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Made the way the application makes it: off the calling thread, awaited.
std::shared_ptr<const PeerTLSIdentity> identity()
{
    auto made = syncwait::wait(PeerTLSIdentity::make());
    EXPECT_TRUE(made);
    // EXPECT_TRUE records a failed make but does not stop the test, so callers must assert on the
    // pointer before using it.
    return made ? made.value() : nullptr;
}

QString runOpenSSL(const QStringList &arguments, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), arguments);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input);
    // Input already written is still delivered before the channel closes. A command that reads to
    // the end of its input would otherwise wait for more until the timeout.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}

TEST(PeerTLS, CertificateIsPlainVersion3AndTheKeyprintIsItsDigest)
{
    const auto a = identity();
    ASSERT_TRUE(a);
    const QByteArray der = a->certificate().toDer();
    const QString text = runOpenSSL({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                     QStringLiteral("-noout"), QStringLiteral("-text")},
                                    der);
    EXPECT_TRUE(text.contains(QStringLiteral("Version: 3 (0x2)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Subject: CN = \"KestrixDC++\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Issuer: CN = \"KestrixDC++\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("Public-Key: (2048 bit)")));
    EXPECT_TRUE(text.contains(QStringLiteral("rsaEncryption")));
    // The algorithm is printed twice: once inside the signed part, once beside the signature
    // itself.
    EXPECT_EQ(text.count(QStringLiteral("Signature Algorithm: sha256WithRSAEncryption")), 2);
    EXPECT_FALSE(text.contains(QStringLiteral("X509v3 extensions")));
    // The name is a UTF8String, in issuer and subject; no [3] extensions and no unique identifiers.
    const QString structure = runOpenSSL({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER")}, der);
    EXPECT_EQ(structure.count(QStringLiteral("UTF8STRING        :KestrixDC++")), 2) << structure.toStdString();
    // Tag [ 0 ] is not refused here, because a version 3 certificate carries its version number
    // under it.
    EXPECT_FALSE(structure.contains(QStringLiteral("cont [ 1 ]")) || structure.contains(QStringLiteral("cont [ 2 ]"))
                 || structure.contains(QStringLiteral("cont [ 3 ]")));
    // The signature checks out against the certificate's own key.
    QProcess verify;
    const QString pem = kxtest::testHome() + QStringLiteral("/peer.pem");
    QFile f(pem);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(a->certificate().toPem());
    f.close();
    // The same file serves as trust anchor and as certificate to check, since the certificate is
    // its own issuer.
    verify.start(QStringLiteral("openssl"), {QStringLiteral("verify"), QStringLiteral("-CAfile"), pem, pem});
    ASSERT_TRUE(verify.waitForFinished(20000));
    EXPECT_TRUE(verify.readAllStandardOutput().contains(": OK"));

    // Validity: exactly 3651 days, starting one day before now; the serial: 16 bytes, odd first byte.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 from = a->certificate().effectiveDate().toSecsSinceEpoch();
    const qint64 until = a->certificate().expiryDate().toSecsSinceEpoch();
    // 3651 * 86400 = 315446400 seconds.
    EXPECT_EQ(until - from, 315446400);
    // The five seconds allow for the time between making the certificate and reading the clock.
    EXPECT_LE(std::abs(now - 86400 - from), 5);
    const QByteArray serial = QByteArray::fromHex(a->certificate().serialNumber().replace(':', ""));
    EXPECT_EQ(serial.size(), 16);
    // An odd first byte cannot be zero, so the serial keeps its full 16 bytes; below 0x80 the DER
    // integer is positive without a padding byte.
    EXPECT_TRUE(static_cast<unsigned char>(serial[0]) & 1);
    EXPECT_LT(static_cast<unsigned char>(serial[0]), 0x80);

    const QByteArray digest = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    EXPECT_EQ(a->keyprint(), QStringLiteral("SHA256/")
                                 + QString::fromStdString(kestrix::Base32Codec::encode(
                                     std::string_view(digest.constData(), std::size_t(digest.size())))));
    // 7 characters of prefix plus 52 of Base32: 256 bits at 5 per character make 51.2, rounded up,
    // with no padding.
    EXPECT_EQ(a->keyprint().size(), 59);

    const auto b = identity();
    ASSERT_TRUE(b);
    EXPECT_NE(a->keyprint(), b->keyprint());
    EXPECT_NE(a->certificate().publicKey().toDer(), b->certificate().publicKey().toDer());
}

TEST(PeerTLS, OutgoingConnectionsAreHeldToTheExpectedKeyprint)
{
    const auto server = identity();
    const auto other = identity();
    ASSERT_TRUE(server && other);
    QSslServer listener;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(server->certificate());
    config.setPrivateKey(server->key());
    // The server asks for no client certificate, so the client's own check decides each attempt.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    listener.setSslConfiguration(config);
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));

    const auto attempt = [&](std::optional<HubKeyprint> expected) {
        QSslSocket client;
        PeerTLS::secure(client, other, expected);
        QSignalSpy encrypted(&client, &QSslSocket::encrypted);
        QSignalSpy gone(&client, &QSslSocket::disconnected);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
        // Waits at most 200 * 25 ms = 5 s, turning the event loop that both ends run on.
        for (int i = 0; i < 200 && encrypted.isEmpty() && client.state() != QAbstractSocket::UnconnectedState; ++i)
            QTest::qWait(25);
        // Having been encrypted is not enough: a connection dropped right afterwards counts as
        // refused.
        const bool ok = !encrypted.isEmpty() && client.state() == QAbstractSocket::ConnectedState;
        client.abort();
        return ok;
    };
    EXPECT_TRUE(attempt(HubKeyprint::fromText(server->keyprint())));
    // A well-formed keyprint, but the client's own instead of the server's.
    EXPECT_FALSE(attempt(HubKeyprint::fromText(other->keyprint())));
    // With no expected keyprint, the self-signed certificate is accepted.
    EXPECT_TRUE(attempt(std::nullopt));
}
