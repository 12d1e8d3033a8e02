#pragma once
// This run's TLS identity for client-to-client connections and the keyprint check of outgoing
// ones. Certificates are self-signed and never checked against authorities: a peer is accepted
// by the SHA-256 of its certificate's DER ("SHA256/" + Base32) when the hub told us what to
// expect, and without a check (logged) when it did not.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/platform/Result.h"

#include <QCoroTask>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <memory>
#include <optional>

class QSslSocket;
typedef struct evp_pkey_st EVP_PKEY;

class PeerTLSError {
public:
    enum class Kind { identityImport, keyGeneration, signing, certificate, encryption, unsupported };
    PeerTLSError(Kind kind, int code = 0) : m_kind(kind), m_code(code) {} // NOLINT
    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    LocalizedMessage message() const;
    friend bool operator==(const PeerTLSError &, const PeerTLSError &) = default;

private:
    Kind m_kind;
    int m_code;
};

// Immutable after construction; shared by reference between threads.
class PeerTLSIdentity {
public:
    // A fresh RSA 2048 key and its self-signed certificate, common name "KestrixDC++". Slow (the
    // key): `make` runs it on a worker thread and resumes the caller when it is done.
    static QCoro::Task<Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError>> make();
    static Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError> makeNow();
    PeerTLSIdentity(QSslCertificate certificate, QSslKey key);

    const QSslCertificate &certificate() const { return m_certificate; }
    const QSslKey &key() const { return m_key; }
    // "SHA256/" + 52 Base32 characters; empty when the certificate cannot be read back.
    const QString &keyprint() const { return m_keyprint; }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QString m_keyprint;
};

class PeerTLS {
public:
    static constexpr qint64 validBefore = 86400;     // one day before making
    static constexpr qint64 validAfter = 315360000;  // 3650 days after

    // The DER of a version 3 certificate without extensions over `key`'s public half,
    // self-signed with SHA-256 and RSA by `key`.
    static Result<QByteArray, PeerTLSError> certificate(const QString &commonName, EVP_PKEY *key, const QDateTime &now);
    static Result<std::shared_ptr<const PeerTLSIdentity>, PeerTLSError> makeIdentity(const QString &commonName);
    static QByteArray randomBytes(int count);

    // TLS 1.2 or newer, our identity offered when the server asks, no authority checks: the
    // keyprint check replaces them (see `secure`).
    static QSslConfiguration clientConfiguration(const std::shared_ptr<const PeerTLSIdentity> &identity);
    // The keyprint of the leaf of a presented chain, or nothing.
    static std::optional<HubKeyprint> presented(const QList<QSslCertificate> &chain);
    // Without an expectation everything is accepted; with one, exactly a leaf of that digest.
    static bool accepts(const QList<QSslCertificate> &chain, const std::optional<HubKeyprint> &expected);
    // Prepares a client socket: configuration, and the keyprint check before any of our data
    // goes out (certificate errors are ignored only for a matching leaf; a chain that passed
    // the platform's own checks is held to the keyprint too). Logs when nothing is expected.
    static void secure(QSslSocket &socket, const std::shared_ptr<const PeerTLSIdentity> &identity,
                       const std::optional<HubKeyprint> &expected);
};
