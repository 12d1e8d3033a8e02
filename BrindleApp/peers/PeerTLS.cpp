#include "BrindleApp/peers/PeerTLS.h"

#include "BrindleApp/peers/DER.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QCoroFuture>
#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

KX_LOGGING_CATEGORY(lcPeerTransfer, "PeerTransfer")

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

template <typename Encoder>
QByteArray exported(EVP_PKEY *key, Encoder encode)
{
    unsigned char *out = nullptr;
    const int n = encode(key, &out);
    if (n <= 0 || !out)
        return {};
    QByteArray bytes(reinterpret_cast<const char *>(out), n);
    OPENSSL_clear_free(out, std::size_t(n));
    return bytes;
}

}

LocalizedMessage PeerTLSError::message() const
{
    switch (m_kind) {
    case Kind::identityImport: return ru("Система не приняла ключ для TLS (код {0}).", m_code);
    case Kind::keyGeneration: return ru("Не удалось создать ключ для TLS.");
    case Kind::signing: return ru("Не удалось подписать сертификат для TLS.");
    case Kind::certificate: return ru("Система не приняла сертификат для TLS.");
    case Kind::encryption: return ru("Не удалось зашифровать ключ для TLS.");
    case Kind::unsupported: return ru("TLS между клиентами недоступен на этой системе.");
    }
    return ru("Не удалось создать ключ для TLS.");
}

PeerTLSIdentity::PeerTLSIdentity(QSslCertificate certificate, QSslKey key)
    : m_certificate(std::move(certificate)), m_key(std::move(key))
{
    const QByteArray der = m_certificate.toDer();
    if (!der.isEmpty())
        m_keyprint = HubKeyprint::fromCertificate(der).text();
}

Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError> PeerTLSIdentity::makeNow()
{
    return PeerTLS::makeIdentity(QStringLiteral("KestrixDC++"));
}

QCoro::Task<Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError>> PeerTLSIdentity::make()
{
    // Wrapped in an optional: a future's result needs a default value, a Result has none.
    using Made = std::optional<Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError>>;
    QFuture<Made> work = QtConcurrent::run([]() -> Made { return makeNow(); });
    Made made = co_await work;
    co_return std::move(*made);
}

QByteArray PeerTLS::randomBytes(int count)
{
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        return {};
    return out;
}

Result<QByteArray, PeerTLSError> PeerTLS::certificate(const QString &commonName, const QByteArray &publicKey,
                                                      EVP_PKEY *signer, const QDateTime &now)
{
    using R = Result<QByteArray, PeerTLSError>;
    const QByteArray algorithm = DER::sequence(DER::oid("1.2.840.113549.1.1.11") + DER::null());
    const QByteArray name = DER::sequence(
        DER::set(DER::sequence(DER::oid("2.5.4.3") + DER::utf8String(commonName.toUtf8()))));
    QByteArray serial = randomBytes(16);
    if (serial.size() != 16)
        return R::failure(PeerTLSError::Kind::signing);
    // Positive, exactly 16 content bytes: top bit clear, lowest bit set.
    serial[0] = char((static_cast<unsigned char>(serial[0]) & 0x7F) | 0x01);
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
    const QByteArray validity =
        DER::sequence(DER::time(whole.addSecs(-validBefore)) + DER::time(whole.addSecs(validAfter)));
    const QByteArray keyInfo = DER::sequence(DER::sequence(DER::oid("1.2.840.113549.1.1.1") + DER::null())
                                             + DER::bitString(publicKey));
    const QByteArray tbs = DER::sequence(DER::explicit0(DER::integer(2)) + DER::integerUnsigned(serial) + algorithm
                                         + name + validity + name + keyInfo);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, signer) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(tbs.constData()),
                          std::size_t(tbs.size()))
            != 1)
        return R::failure(PeerTLSError::Kind::signing);
    QByteArray signature(qsizetype(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(tbs.constData()), std::size_t(tbs.size()))
        != 1)
        return R::failure(PeerTLSError::Kind::signing);
    signature.truncate(qsizetype(length));
    const QByteArray der = DER::sequence(tbs + algorithm + DER::bitString(signature));

    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *check = d2i_X509(nullptr, &p, long(der.size()));
    if (!check)
        return R::failure(PeerTLSError::Kind::certificate);
    X509_free(check);
    return der;
}

Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError> PeerTLS::makeIdentity(const QString &commonName)
{
    using R = Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError>;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(2048));
    if (!key)
        return R::failure(PeerTLSError::Kind::keyGeneration);
    // PKCS #1 forms of both keys; the private one only lives in memory for this run.
    QByteArray publicKey = exported(key.get(), [](EVP_PKEY *k, unsigned char **o) { return i2d_PublicKey(k, o); });
    QByteArray privateKey = exported(key.get(), [](EVP_PKEY *k, unsigned char **o) { return i2d_PrivateKey(k, o); });
    if (publicKey.isEmpty() || privateKey.isEmpty())
        return R::failure(PeerTLSError::Kind::keyGeneration);
    auto der = certificate(commonName, publicKey, key.get(), QDateTime::currentDateTimeUtc());
    if (!der) {
        privateKey.fill('\0');
        return R::failure(der.error());
    }
    QSslCertificate cert(der.value(), QSsl::Der);
    QSslKey sslKey(privateKey, QSsl::Rsa, QSsl::Der, QSsl::PrivateKey);
    privateKey.fill('\0');
    if (cert.isNull())
        return R::failure(PeerTLSError::Kind::certificate);
    if (sslKey.isNull())
        return R::failure(PeerTLSError(PeerTLSError::Kind::identityImport, 0));
    return std::shared_ptr<const PeerTLSIdentity>(std::make_shared<PeerTLSIdentity>(cert, sslKey));
}

QSslConfiguration PeerTLS::clientConfiguration(const std::shared_ptr<const PeerTLSIdentity> &identity)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    if (identity) {
        config.setLocalCertificate(identity->certificate());
        config.setPrivateKey(identity->key());
    }
    // Self-signed peers fail the platform's checks by design; those failures come to the
    // keyprint check, which decides.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

std::optional<HubKeyprint> PeerTLS::presented(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty())
        return std::nullopt;
    const QByteArray der = chain.first().toDer();
    if (der.isEmpty())
        return std::nullopt;
    return HubKeyprint::fromCertificate(der);
}

bool PeerTLS::accepts(const QList<QSslCertificate> &chain, const std::optional<HubKeyprint> &expected)
{
    if (!expected)
        return true;
    const auto leaf = presented(chain);
    return leaf && *leaf == *expected;
}

void PeerTLS::secure(QSslSocket &socket, const std::shared_ptr<const PeerTLSIdentity> &identity,
                     const std::optional<HubKeyprint> &expected)
{
    socket.setSslConfiguration(clientConfiguration(identity));
    if (!expected)
        qCInfo(lcPeerTransfer, "peer-tls without expected keyprint: any certificate is accepted");
    QSslSocket *s = &socket;
    QObject::connect(s, &QSslSocket::sslErrors, s, [s, expected](const QList<QSslError> &) {
        if (accepts(s->peerCertificateChain(), expected)) {
            s->ignoreSslErrors();
        } else {
            qCWarning(lcPeerTransfer, "peer-tls keyprint mismatch");
            s->abort();
        }
    });
    QObject::connect(s, &QSslSocket::encrypted, s, [s, expected] {
        if (!accepts(s->peerCertificateChain(), expected)) {
            qCWarning(lcPeerTransfer, "peer-tls keyprint mismatch");
            s->abort();
        }
    });
}
