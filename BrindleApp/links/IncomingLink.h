#pragma once
// Any link text another program or a chat hands us: a magnet link or a hub address.
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/links/TransferLinkError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <variant>

class IncomingLink {
public:
    struct Hub {
        QString address; // canonical
        friend bool operator==(const Hub &, const Hub &) = default;
    };

    // A text that does not begin with "magnet:" is judged as a hub link, so a web link is
    // refused as an unsupported scheme.
    static Result<IncomingLink, TransferLinkError> parsing(const QString &text);

    static IncomingLink magnet(MagnetLink link) { return IncomingLink(std::move(link)); }
    static IncomingLink hub(QString address) { return IncomingLink(Hub{std::move(address)}); }

    const MagnetLink *asMagnet() const { return std::get_if<MagnetLink>(&m_value); }
    const Hub *asHub() const { return std::get_if<Hub>(&m_value); }

    friend bool operator==(const IncomingLink &, const IncomingLink &) = default;

private:
    explicit IncomingLink(std::variant<MagnetLink, Hub> value) : m_value(std::move(value)) {}
    std::variant<MagnetLink, Hub> m_value;
};
