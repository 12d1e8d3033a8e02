/*
 * Reads magnet links into a root, size and name, and writes such links for files. parsing() walks
 * the parameters once, in the order of the link, and keeps the first usable value of each kind. A
 * bad root or size ends it with an error, whereas a bad name is passed over, because only the root
 * is required. fileName() then reduces the stored name to its last path piece, so a name that
 * holds folders yields no folder part.
 */
#include "BrindleApp/links/MagnetLink.h"

#include "BrindleApp/foundation/RemotePath.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/links/TransferLinkText.h"

namespace {
using Parsed = Result<MagnetLink, TransferLinkError>;

// "xt", "XT" and "xt.1" all have the base "xt"; none when every piece between dots is empty.
std::optional<QString> keyBase(const QString &key)
{
    const QStringList pieces = key.toLower().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first();
}
}

Result<MagnetLink, TransferLinkError> MagnetLink::parsing(const QString &input)
{
    const QString text = TransferLinkText::trimmed(input);
    if (TransferLinkText::utf8Size(text) > maximumBytes)
        return Parsed::failure(TransferLinkError::tooLong);
    if (TransferLinkText::hasControlCharacters(text))
        return Parsed::failure(TransferLinkError::controlCharacters);
    if (!TransferLinkText::hasPrefixIgnoringCase(text, QLatin1StringView("magnet:")))
        return Parsed::failure(TransferLinkError::unsupportedScheme);
    // Skips the 7 characters of "magnet:", which the prefix test has matched in any letter case.
    const QString rest = text.mid(7);
    if (!rest.startsWith(QLatin1Char('?')))
        return Parsed::failure(TransferLinkError::malformed);
    const QStringList pieces = rest.mid(1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return Parsed::failure(TransferLinkError::noRoot);

    std::optional<QString> root;
    std::optional<qint64> size;
    std::optional<QString> name;
    // Remembered only to choose the error at the end: a link with both a BitTorrent hash and a
    // Tiger root is still accepted.
    bool bitTorrent = false;
    for (const QString &piece : pieces) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const std::optional<QString> base = keyBase(piece.left(equals));
        if (!base)
            continue;
        const QString value = piece.mid(equals + 1);
        if (*base == u"xt") {
            // Decoding comes before the test for an earlier root, so a broken escape in any "xt"
            // refuses the whole link, even after a valid root.
            const std::optional<QString> decoded = TransferLinkText::decode(value);
            if (!decoded)
                return Parsed::failure(TransferLinkError::malformed);
            if (TransferLinkText::hasPrefixIgnoringCase(*decoded, QLatin1StringView("urn:btih:"))) {
                bitTorrent = true;
                continue;
            }
            if (root)
                continue; // the first valid root wins
            QString candidate;
            if (TransferLinkText::hasPrefixIgnoringCase(*decoded, QLatin1StringView("urn:tree:tiger:"))) {
                // "urn:tree:tiger:" is 15 characters long, and the rest is the root.
                candidate = decoded->mid(15);
            } else if (TransferLinkText::hasPrefixIgnoringCase(*decoded, QLatin1StringView("urn:bitprint:")) &&
                       decoded->contains(QLatin1Char('.'))) {
                // A bitprint joins two hashes with a dot, the Tiger root being the second, so the
                // text after the last dot is taken.
                candidate = decoded->mid(decoded->lastIndexOf(QLatin1Char('.')) + 1);
            } else {
                continue;
            }
            // Lower-case Base32 is accepted by raising it first. An invalid root met before any
            // valid one refuses the link at once; a later valid root can't rescue it.
            const std::optional<TigerTreeRoot> valid = TigerTreeRoot::validating(candidate.toUpper());
            if (!valid)
                return Parsed::failure(TransferLinkError::invalidRoot);
            root = valid->base32();
        } else if (*base == u"xl") {
            if (size)
                continue;
            // The value is read without percent-decoding, so only plain digits pass. Once a size
            // is held, later "xl" values aren't checked: "xl=0&xl=5&xl=x" gives 5.
            const std::optional<quint64> n = TransferLinkText::digits(value, 19, quint64(maximumSize));
            if (!n)
                return Parsed::failure(TransferLinkError::invalidSize);
            if (*n > 0)
                size = qint64(*n); // 0 says nothing: a later "xl" may still give the size
        } else if (*base == u"dn") {
            if (name)
                continue;
            const std::optional<QString> decoded = TransferLinkText::decode(value);
            // An unusable name leaves the field empty, so a later "dn" may still fill it.
            if (!decoded || TransferLinkText::utf8Size(*decoded) > maximumNameBytes ||
                TransferLinkText::hasControlCharacters(*decoded))
                continue;
            const QString trimmed = TrimBlanks::horizontalSpace(*decoded).toString();
            if (!trimmed.isEmpty())
                name = trimmed;
        }
    }
    if (!root)
        return Parsed::failure(bitTorrent ? TransferLinkError::bitTorrent : TransferLinkError::noRoot);
    return MagnetLink(*root, size, name);
}

std::optional<QString> MagnetLink::text(const QString &name, qint64 size, const QString &root)
{
    if (!TigerTreeRoot::validating(root) || size < 0)
        return std::nullopt;
    // Only the last piece of a path goes into the link, so the folders aren't disclosed. A name
    // without any piece is written as it stands.
    const QStringList pieces = RemotePath::components(name, RemotePath::Dots::kept);
    const QString piece = pieces.isEmpty() ? name : pieces.last();
    // A size of 0 is written as "xl=0", which parsing() reads back as no size.
    return QStringLiteral("magnet:?xt=urn:tree:tiger:") + root + QStringLiteral("&xl=") + QString::number(size) +
           QStringLiteral("&dn=") + TransferLinkText::encode(piece);
}

std::optional<QString> MagnetLink::fileName() const
{
    if (!m_name)
        return std::nullopt;
    // Dots are kept so that a closing ".." reaches the test below and gives no name, instead of an
    // earlier piece standing in for it.
    const QStringList pieces = RemotePath::components(*m_name, RemotePath::Dots::kept);
    const QString piece = pieces.isEmpty() ? QString() : TrimBlanks::horizontalSpace(pieces.last()).toString();
    if (piece.isEmpty() || piece == u"." || piece == u"..")
        return std::nullopt;
    return piece;
}
