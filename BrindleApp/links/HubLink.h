#pragma once
// Hub links as other programs and chat hand them to us: "dchub://host[:port][/]" and the same
// with nmdc, nmdcs, adc and adcs. No path, query, user name, password or IPv6 literal.
#include "BrindleApp/links/TransferLinkError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>
#include <QStringList>

class HubLink {
public:
    static constexpr qsizetype maximumBytes = 512;

    // The accepted schemes, in the order the settings list them and the desktop registers them.
    static const QStringList &schemes();
    // The canonical address text ("dchub://example.org:411/"), or the refusal.
    static Result<QString, TransferLinkError> address(const QString &text);
};
