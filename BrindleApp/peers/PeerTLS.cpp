/*
 * Makes a self-signed RSA identity with OpenSSL, hands it to Qt as DER, and sets up client sockets
 * that judge a peer by its certificate digest. Creation runs from `make` on a worker thread
 * through `makeNow` and `makeIdentity` to `certificate`, and a failure at any step comes back as a
 * `PeerTLSError` kind. For a connection, `secure` applies `clientConfiguration` and installs two
 * handlers that both ask `accepts`, so it has to run before the handshake starts. The functions
 * keep no state between calls; the finished identity is passed around as a shared const pointer.
 */
#include "BrindleApp/peers/PeerTLS.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QCoroFuture>
#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

KX_LOGGING_CATEGORY(lcPeerTransfer, "PeerTransfer")

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509 *c) const { X509_free(c); }
};
struct BignumFree {
    void operator()(BIGNUM *n) const { BN_free(n); }
};

// `encode` is an i2d-style call: given a null `out` it allocates the buffer itself and returns its
// length, or zero or less on failure. The buffer is then ours to free, and an empty array tells
// the caller that encoding failed.
template <typename Encoder>
QByteArray exported(EVP_PKEY *key, Encoder encode)
{
    unsigned char *out = nullptr;
    const int n = encode(key, &out);
    if (n <= 0 || !out)
        return {};
    QByteArray bytes(reinterpret_cast<const char *>(out), n);
    // The buffer holds private key bytes, so it is overwritten before it goes back to the heap.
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
    // Reached only when `m_kind` holds none of the enumerators. With no `default` in the switch, a
    // compiler can warn when a new kind is left out.
    return ru("Не удалось создать ключ для TLS.");
}

PeerTLSIdentity::PeerTLSIdentity(QSslCertificate certificate, QSslKey key)
    : m_certificate(std::move(certificate)), m_key(std::move(key))
{
    // Reads the member, since the parameter has been moved from.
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
    // The lambda captures nothing, so the worker does not depend on the caller's objects. It
    // returns a Result on success and failure alike, which is why the optional is dereferenced
    // below without a test.
    QFuture<Made> work = QtConcurrent::run([]() -> Made { return makeNow(); });
    Made made = co_await work;
    co_return std::move(*made);
}

QByteArray PeerTLS::randomBytes(int count)
{
    QByteArray out(count, '\0');
    // RAND_bytes reports success only as 1. Failure gives an empty array, so callers compare the
    // size with what they asked for.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        return {};
    return out;
}

Result<QByteArray, PeerTLSError> PeerTLS::certificate(const QString &commonName, EVP_PKEY *key, const QDateTime &now)
{
    using R = Result<QByteArray, PeerTLSError>;
    std::unique_ptr<X509, X509Free> cert(X509_new());
    // The version field counts from zero: 2 means version 3.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return R::failure(PeerTLSError::Kind::certificate);

    QByteArray serial = randomBytes(16);
    if (serial.size() != 16)
        return R::failure(PeerTLSError::Kind::signing);
    // Positive, exactly 16 content bytes: top bit clear, lowest bit set.
    serial[0] = char((static_cast<unsigned char>(serial[0]) & 0x7F) | 0x01);
    // DER drops leading zero bytes and adds one before a set top bit, so the masked first byte
    // keeps the length at 16: 0x00 and 0x80 both become 0x01, and 0xFF becomes 0x7F.
    std::unique_ptr<BIGNUM, BignumFree> number(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(serial.constData()), int(serial.size()), nullptr));
    ASN1_INTEGER *serialField = X509_get_serialNumber(cert.get());
    if (!number || !serialField || !BN_to_ASN1_INTEGER(number.get(), serialField))
        return R::failure(PeerTLSError::Kind::certificate);

    // The name is a UTF8String, the same in subject and issuer: the certificate signs itself.
    const QByteArray name = commonName.toUtf8();
    // `subject` points into the certificate and is not freed here. The entry must be added before
    // the issuer is set, because setting the issuer copies the name as it is then.
    X509_NAME *subject = X509_get_subject_name(cert.get());
    if (!subject
        || X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char *>(name.constData()), int(name.size()), -1, 0)
            != 1
        || X509_set_issuer_name(cert.get(), subject) != 1)
        return R::failure(PeerTLSError::Kind::certificate);

    // Whole seconds; OpenSSL writes UTCTime up to 2049 and GeneralizedTime from 2050 on.
    const time_t made = time_t(now.toSecsSinceEpoch());
    // The start lies a day back, so a peer whose clock runs some hours behind still finds the
    // certificate valid.
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), made - validBefore)
        || !ASN1_TIME_set(X509_getm_notAfter(cert.get()), made + validAfter)
        || X509_set_pubkey(cert.get(), key) != 1)
        return R::failure(PeerTLSError::Kind::certificate);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it. The call returns the signature's length, so zero or less is failure.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return R::failure(PeerTLSError::Kind::signing);

    unsigned char *out = nullptr;
    const int n = i2d_X509(cert.get(), &out);
    if (n <= 0 || !out)
        return R::failure(PeerTLSError::Kind::certificate);
    QByteArray der(reinterpret_cast<const char *>(out), n);
    OPENSSL_free(out);
    return der;
}

Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError> PeerTLS::makeIdentity(const QString &commonName)
{
    using R = Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError>;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(2048));
    if (!key)
        return R::failure(PeerTLSError::Kind::keyGeneration);
    // The PKCS #1 form of the private key only lives in memory for this run.
    QByteArray privateKey = exported(key.get(), [](EVP_PKEY *k, unsigned char **o) { return i2d_PrivateKey(k, o); });
    if (privateKey.isEmpty())
        return R::failure(PeerTLSError::Kind::keyGeneration);
    auto der = certificate(commonName, key.get(), QDateTime::currentDateTimeUtc());
    if (!der) {
        privateKey.fill('\0');
        return R::failure(der.error());
    }
    QSslCertificate cert(der.value(), QSsl::Der);
    QSslKey sslKey(privateKey, QSsl::Rsa, QSsl::Der, QSsl::PrivateKey);
    // Both Qt objects are built by now, so the encoded key is wiped before either is checked and
    // the failure returns below need no wipe of their own.
    privateKey.fill('\0');
    if (cert.isNull())
        return R::failure(PeerTLSError::Kind::certificate);
    if (sslKey.isNull())
        return R::failure(PeerTLSError(PeerTLSError::Kind::identityImport, 0));
    return std::shared_ptr<const PeerTLSIdentity>(std::make_shared<PeerTLSIdentity>(cert, sslKey));
}

QSslConfiguration PeerTLS::clientConfiguration(const std::shared_ptr<const PeerTLSIdentity> &identity)
{
    // This is a copy of the default, so the changes stay out of other sockets' settings.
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
    // A missing or unreadable leaf counts as a mismatch once a keyprint is expected.
    return leaf && *leaf == *expected;
}

void PeerTLS::secure(QSslSocket &socket, const std::shared_ptr<const PeerTLSIdentity> &identity,
                     const std::optional<HubKeyprint> &expected)
{
    socket.setSslConfiguration(clientConfiguration(identity));
    if (!expected)
        qCInfo(lcPeerTransfer, "peer-tls without expected keyprint: any certificate is accepted");
    QSslSocket *s = &socket;
    // `s` is also the context object, so the connection ends with the socket, and `expected` is
    // copied because the caller's reference may be gone by then. The errors have to be ignored
    // inside this handler: the handshake fails if it returns without doing so.
    QObject::connect(s, &QSslSocket::sslErrors, s, [s, expected](const QList<QSslError> &) {
        if (accepts(s->peerCertificateChain(), expected)) {
            s->ignoreSslErrors();
        } else {
            qCWarning(lcPeerTransfer, "peer-tls keyprint mismatch");
            s->abort();
        }
    });
    // A chain that raised no errors never reaches the handler above, so this is its only check.
    // Slots run in the order they were connected, so callers should connect their own `encrypted`
    // handlers after `secure`; otherwise they could write before a mismatch aborts the socket.
    QObject::connect(s, &QSslSocket::encrypted, s, [s, expected] {
        if (!accepts(s->peerCertificateChain(), expected)) {
            qCWarning(lcPeerTransfer, "peer-tls keyprint mismatch");
            s->abort();
        }
    });
}
