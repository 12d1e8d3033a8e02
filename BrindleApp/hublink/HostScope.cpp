/*
 * Classifies hosts and addresses as internal or not, matching IPv4 numbers against a table of
 * blocks. internalByText passes whatever parses as an address to isInternalAddress or
 * isInternalIPv4, so a literal and a resolved address get the same verdict. Only a dotted name
 * outside the local suffixes is left undecided.
 */
#include "BrindleApp/hublink/HostScope.h"

#include <QHostAddress>

#include <array>

#include <arpa/inet.h>

namespace {

struct Block {
    quint32 base;
    int bits;
};

constexpr quint32 ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

constexpr std::array<Block, 14> kInternal{{
    {ip(0, 0, 0, 0), 8},      {ip(10, 0, 0, 0), 8},     {ip(100, 64, 0, 0), 10},  {ip(127, 0, 0, 0), 8},
    {ip(169, 254, 0, 0), 16}, {ip(172, 16, 0, 0), 12},  {ip(192, 0, 0, 0), 24},   {ip(192, 0, 2, 0), 24},
    {ip(192, 88, 99, 0), 24}, {ip(192, 168, 0, 0), 16}, {ip(198, 18, 0, 0), 15},  {ip(198, 51, 100, 0), 24},
    {ip(203, 0, 113, 0), 24}, {ip(224, 0, 0, 0), 3},
}};

}

namespace HostScope {

bool isInternalIPv4(quint32 address)
{
    for (const Block &b : kInternal) {
        const quint32 mask = ~quint32(0) << (32 - b.bits);
        if ((address & mask) == b.base)
            return true;
    }
    return false;
}

bool isInternalAddress(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped || address.protocol() == QAbstractSocket::IPv4Protocol)
        return isInternalIPv4(v4);
    return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() || address.isSiteLocal() ||
           address.isMulticast() || address.isNull() || address == QHostAddress(QHostAddress::AnyIPv6);
}

std::optional<bool> internalByText(const QString &host)
{
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return true;
    // Text with a colon must parse as an IPv6 literal; "example.com:80" does not and is judged
    // internal.
    if (name.contains(QLatin1Char(':'))) {
        const QHostAddress literal(name);
        return literal.isNull() ? true : isInternalAddress(literal);
    }
    // What the resolver itself would read as an address, in any of its spellings.
    in_addr v4{};
    // Runs ahead of the dot test because "2130706433" is an address without a dot. inet_aton fills
    // in network byte order, hence ntohl.
    if (::inet_aton(name.toLatin1().constData(), &v4) == 1)
        return isInternalIPv4(ntohl(v4.s_addr));
    if (!name.contains(QLatin1Char('.')))
        return true; // "localhost", or a LAN name the local resolver completes
    for (const char *domain : {".localhost", ".local", ".localdomain", ".lan", ".home", ".internal", ".intranet", ".corp",
                               ".home.arpa"})
        if (name.endsWith(QLatin1String(domain)))
            return true;
    return std::nullopt;
}

}
