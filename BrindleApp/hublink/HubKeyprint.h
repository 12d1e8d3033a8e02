#pragma once
// The one name of a TLS certificate: the SHA-256 digest of its DER bytes, written
// "SHA256/" plus 52 Base32 characters. Hub addresses, pins, the hub's and peers' keyprints.
#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

class HubKeyprint {
public:
    static constexpr int digestBytes = 32;
    static constexpr int textLength = 59;

    // Keyprint of a certificate given as its DER bytes.
    static HubKeyprint fromCertificate(const QByteArray &der);
    // Keyprint for a text form, or nothing unless the text is exactly the canonical text form.
    static std::optional<HubKeyprint> fromText(QStringView text);

    const QByteArray &digest() const { return m_digest; }
    QString text() const;

    friend bool operator==(const HubKeyprint &a, const HubKeyprint &b) { return a.m_digest == b.m_digest; }
    friend bool operator!=(const HubKeyprint &a, const HubKeyprint &b) { return !(a == b); }

private:
    explicit HubKeyprint(QByteArray digest) : m_digest(std::move(digest)) {}
    QByteArray m_digest;
};

inline size_t qHash(const HubKeyprint &k, size_t seed = 0) { return qHash(k.digest(), seed); }

template <>
struct std::hash<HubKeyprint> {
    size_t operator()(const HubKeyprint &k) const { return qHash(k.digest()); }
};
