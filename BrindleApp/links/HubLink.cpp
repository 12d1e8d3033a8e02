#include "BrindleApp/links/HubLink.h"

#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/links/TransferLinkText.h"

namespace {
using Parsed = Result<QString, TransferLinkError>;

// Expects a host already in lower case, since capitals fail the character test. The limits of 253
// and 63 are those of DNS names; only ASCII gets past the loop, so a label's size() equals its
// bytes.
bool isValidHost(const QString &host)
{
    const qsizetype bytes = TransferLinkText::utf8Size(host);
    if (bytes < 1 || bytes > 253)
        return false;
    for (const QChar c : host) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'))
            return false;
    }
    // Empty labels count: two dots in a row, or one at either end, are refused.
    for (const QString &label : host.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
    }
    return true;
}
}

const QStringList &HubLink::schemes()
{
    static const QStringList list{QStringLiteral("dchub"), QStringLiteral("nmdc"), QStringLiteral("nmdcs"), QStringLiteral("adc"),
                                  QStringLiteral("adcs")};
    return list;
}

Result<QString, TransferLinkError> HubLink::address(const QString &input)
{
    const QString text = TransferLinkText::trimmed(input);
    if (TransferLinkText::utf8Size(text) > maximumBytes)
        return Parsed::failure(TransferLinkError::tooLong);
    if (TransferLinkText::hasControlCharacters(text))
        return Parsed::failure(TransferLinkError::controlCharacters);
    const qsizetype mark = text.indexOf(QStringLiteral("://"));
    if (mark < 0)
        return Parsed::failure(TransferLinkError::unsupportedScheme);
    const QString scheme = text.left(mark).toLower();
    if (!schemes().contains(scheme))
        return Parsed::failure(TransferLinkError::unsupportedScheme);
    QString rest = text.mid(mark + 3);
    // Only one closing slash is dropped: "example.org/" leaves the host, while "example.org//"
    // keeps a slash and is refused below.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);

    if (rest.isEmpty())
        return Parsed::failure(TransferLinkError::invalidHubAddress);
    for (const QChar c : rest) {
        if (c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u'[' || c == u']' || c == u'\\' || c == u' ')
            return Parsed::failure(TransferLinkError::invalidHubAddress);
    }
    const QStringList pieces = rest.split(QLatin1Char(':'));
    if (pieces.size() > 2)
        return Parsed::failure(TransferLinkError::invalidHubAddress);
    const QString host = pieces.first().toLower();
    if (!isValidHost(host))
        return Parsed::failure(TransferLinkError::invalidHubAddress);
    int port = HubAddress::defaultPort;
    if (pieces.size() == 2) {
        // "0411" gives 411, while "0", "65536" and the empty text after a bare colon are refused.
        const std::optional<quint64> given = TransferLinkText::digits(pieces[1], 5, 65535);
        if (!given || *given == 0)
            return Parsed::failure(TransferLinkError::invalidHubAddress);
        port = int(*given);
    }
    const QString candidate = scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
    if (const auto address = HubAddress::validating(candidate))
        return address->canonicalURL();
    // The hub's own checks are stricter in places (numeric hosts, for one); the connect window
    // shows their verdict when the user tries this address.
    return candidate;
}
