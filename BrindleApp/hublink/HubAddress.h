#pragma once
// A validated hub address with its canonical URL: the application's single definition of a hub
// address for links, favourites, recent addresses, imports and certificate pins.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubScheme.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <optional>

class HubAddress {
public:
    static constexpr int defaultPort = 411;
    static constexpr int maximumBytes = 300;

    // Parses and normalizes a typed or stored address; the only way to make a HubAddress.
    // Errors: invalidAddress, unsupportedProtocol, invalidKeyprint.
    static Result<HubAddress, HubError> validating(const QString &text);

    // Four dot-separated decimal numbers of at most 255, without leading zeros.
    static bool isCanonicalIPv4(QStringView text);
    // A canonical IPv4 literal that may name a hub or a peer: first number 1 and up, not
    // multicast (224-239), not the broadcast address.
    static bool isUsableIPv4(QStringView text);

    HubScheme scheme() const { return m_scheme; }
    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    const std::optional<HubKeyprint> &keyprint() const { return m_keyprint; }
    const QString &canonicalURL() const { return m_canonicalURL; }

    friend bool operator==(const HubAddress &a, const HubAddress &b)
    {
        return a.m_scheme == b.m_scheme && a.m_host == b.m_host && a.m_port == b.m_port &&
               a.m_keyprint == b.m_keyprint && a.m_canonicalURL == b.m_canonicalURL;
    }
    friend bool operator!=(const HubAddress &a, const HubAddress &b) { return !(a == b); }

private:
    HubAddress(HubScheme scheme, QString host, int port, std::optional<HubKeyprint> keyprint);
    HubScheme m_scheme;
    QString m_host;
    int m_port;
    std::optional<HubKeyprint> m_keyprint;
    QString m_canonicalURL;
};

size_t qHash(const HubAddress &address, size_t seed = 0);
