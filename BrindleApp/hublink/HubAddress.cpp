/*
 * Parses typed text into a normalized hub address or a specific error. validating runs its checks
 * in a fixed order, and the first one to fail decides the error the caller sees. The private
 * constructor then builds the canonical URL from the normalized parts, so different spellings of
 * one address compare equal and hash alike. ipv4Parts is the parser behind both public IPv4 tests
 * and the check on all-numeric hosts.
 */
#include "BrindleApp/hublink/HubAddress.h"

#include <QList>

namespace {

using AddressResult = Result<HubAddress, HubError>;

AddressResult fail(HubError::Kind kind) { return AddressResult::failure(kind); }

// ASCII digits only; QChar::isDigit would also let in digits of other scripts, which the
// arithmetic on u'0' would misread.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// One host label: 1 to 63 characters, with no hyphen at either end. Upper case fails, so the host
// must be lowered beforehand.
bool validLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63)
        return false;
    if (label.front() == u'-' || label.back() == u'-')
        return false;
    for (const QChar c : label)
        if (!((c >= u'a' && c <= u'z') || isDigit(c) || c == u'-'))
            return false;
    return true;
}

// The four numbers of a canonical dotted IPv4 literal, or nothing.
std::optional<std::array<int, 4>> ipv4Parts(QStringView text)
{
    const auto pieces = text.split(u'.');
    if (pieces.size() != 4)
        return std::nullopt;
    std::array<int, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const QStringView p = pieces[i];
        // At most three digits keep v at 999 or less, so it cannot overflow before the test
        // against 255.
        if (p.isEmpty() || p.size() > 3)
            return std::nullopt;
        int v = 0;
        for (const QChar c : p) {
            if (!isDigit(c))
                return std::nullopt;
            v = v * 10 + (c.unicode() - u'0');
        }
        // "0" passes but "01" does not: some address parsers read a leading zero as octal.
        if (p.size() > 1 && p.front() == u'0')
            return std::nullopt;
        if (v > 255)
            return std::nullopt;
        values[size_t(i)] = v;
    }
    return values;
}

} // namespace

HubAddress::HubAddress(HubScheme scheme, QString host, int port, std::optional<HubKeyprint> keyprint)
    : m_scheme(scheme), m_host(std::move(host)), m_port(port), m_keyprint(std::move(keyprint))
{
    // Built from the members, because the host and keyprint parameters have been moved from. The
    // port is written even when it is the default, so "hub.example" and "Hub.Example.:0411" both
    // end in "://hub.example:411/".
    m_canonicalURL = rawValue(m_scheme) + QStringLiteral("://") + m_host + QLatin1Char(':') + QString::number(m_port) +
                     QLatin1Char('/');
    if (m_keyprint)
        m_canonicalURL += QStringLiteral("?kp=") + m_keyprint->text();
}

bool HubAddress::isCanonicalIPv4(QStringView text) { return ipv4Parts(text).has_value(); }

bool HubAddress::isUsableIPv4(QStringView text)
{
    const auto parts = ipv4Parts(text);
    if (!parts)
        return false;
    const int first = (*parts)[0];
    if (first < 1 || (first >= 224 && first <= 239))
        return false;
    return !(first == 255 && (*parts)[1] == 255 && (*parts)[2] == 255 && (*parts)[3] == 255);
}

Result<HubAddress, HubError> HubAddress::validating(const QString &input)
{
    // 1. Only the plain blank is trimmed; a tab or line feed stays and fails below.
    qsizetype from = 0;
    qsizetype to = input.size();
    while (from < to && input[from] == u' ')
        ++from;
    while (to > from && input[to - 1] == u' ')
        --to;
    const QStringView text = QStringView(input).sliced(from, to - from);

    // 2. Printable ASCII without blanks, so every character is one byte.
    if (text.isEmpty() || text.size() > maximumBytes)
        return fail(HubError::Kind::invalidAddress);
    for (const QChar c : text)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return fail(HubError::Kind::invalidAddress);

    // 3. Scheme.
    HubScheme scheme = HubScheme::nmdc;
    // From here on rest, authority and the split pieces are views into input, so nothing may
    // outlive it without a copy.
    QStringView rest = text;
    if (const qsizetype sep = text.indexOf(u"://"); sep >= 0) {
        const auto named = hubSchemeFromName(text.first(sep));
        if (!named)
            return fail(HubError::Kind::unsupportedProtocol);
        scheme = *named;
        rest = text.sliced(sep + 3);
    }

    // 4. Query: only a single kp= keyprint, and only for TLS schemes. Checked before the host.
    QStringView authority = rest;
    std::optional<HubKeyprint> keyprint;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        authority = rest.first(q);
        const QStringView query = rest.sliced(q + 1);
        if (!isSecure(scheme) || !query.startsWith(u"kp="))
            return fail(HubError::Kind::invalidKeyprint);
        keyprint = HubKeyprint::fromText(query.sliced(3));
        if (!keyprint)
            return fail(HubError::Kind::invalidKeyprint);
    }

    // 5. Authority: no path, user information, fragment, escapes or bracketed IPv6.
    if (authority.endsWith(u'/'))
        authority.chop(1);
    if (authority.isEmpty())
        return fail(HubError::Kind::invalidAddress);
    for (const QChar c : authority)
        if (QStringView(u"/\\@?#%[]").contains(c))
            return fail(HubError::Kind::invalidAddress);

    // 6. Host and optional port.
    const auto pieces = authority.split(u':');
    // A third piece means a second colon, as in an unbracketed IPv6 address.
    if (pieces.size() != 1 && pieces.size() != 2)
        return fail(HubError::Kind::invalidAddress);

    // 7. Host.
    QString host = pieces[0].toString().toLower();
    // Only one closing dot goes: "hub.." becomes "hub.", whose empty last label is then refused by
    // validLabel.
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty() || host.size() > 253)
        return fail(HubError::Kind::invalidAddress);

    // 8. Labels.
    bool numeric = true;
    for (const QStringView label : QStringView(host).split(u'.')) {
        if (!validLabel(label))
            return fail(HubError::Kind::invalidAddress);
    }
    for (const QChar c : host)
        if (!isDigit(c) && c != u'.')
            numeric = false;

    // 9. A host of digits and dots only must be a canonical IPv4 literal.
    if (numeric && !isCanonicalIPv4(host))
        return fail(HubError::Kind::invalidAddress);

    // 10. Port, leading zeros allowed.
    int port = defaultPort;
    if (pieces.size() == 2) {
        const QStringView p = pieces[1];
        // Five digits bound the value at 99999, so port cannot overflow; "00411" gives 411, while
        // "000411" is too long.
        if (p.isEmpty() || p.size() > 5)
            return fail(HubError::Kind::invalidAddress);
        port = 0;
        for (const QChar c : p) {
            if (!isDigit(c))
                return fail(HubError::Kind::invalidAddress);
            port = port * 10 + (c.unicode() - u'0');
        }
        if (port < 1 || port > 65535)
            return fail(HubError::Kind::invalidAddress);
    }

    // 11.
    return HubAddress(scheme, std::move(host), port, std::move(keyprint));
}

// Takes in the same members operator== compares, so equal addresses hash alike; the two must be
// changed together.
size_t qHash(const HubAddress &address, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, rawValue(address.scheme()));
    seed = combine(seed, address.host());
    seed = combine(seed, address.port());
    seed = combine(seed, address.keyprint() ? 1 : 0);
    if (address.keyprint())
        seed = combine(seed, address.keyprint()->digest());
    return combine(seed, address.canonicalURL());
}
