/*
 * Sorts a link text by its prefix and hands it to MagnetLink or HubLink, passing their refusal on
 * unchanged or wrapping their result.
 */
#include "BrindleApp/links/IncomingLink.h"

#include "BrindleApp/links/HubLink.h"
#include "BrindleApp/links/TransferLinkText.h"

Result<IncomingLink, TransferLinkError> IncomingLink::parsing(const QString &input)
{
    using Parsed = Result<IncomingLink, TransferLinkError>;
    const QString text = TransferLinkText::trimmed(input);
    // The magnet limit is applied before the kind is known; a hub link must then also meet the
    // smaller limit in HubLink::address.
    if (TransferLinkText::utf8Size(text) > MagnetLink::maximumBytes)
        return Parsed::failure(TransferLinkError::tooLong);
    if (TransferLinkText::hasPrefixIgnoringCase(text, QLatin1StringView("magnet:"))) {
        auto link = MagnetLink::parsing(text);
        if (!link)
            return Parsed::failure(link.error());
        return magnet(std::move(link).value());
    }
    auto address = HubLink::address(text);
    if (!address)
        return Parsed::failure(address.error());
    return hub(std::move(address).value());
}
