/*
 * Returns the first match in candidate order, ignoring letter case but keeping the candidate's own
 * spelling.
 */
#include "BrindleApp/hubwindow/HubAddressCompletion.h"

namespace HubAddressCompletion {
std::optional<QString> completion(const QString &typed, const QStringList &candidates)
{
    if (typed.isEmpty())
        return std::nullopt;
    const QString key = typed.toLower();
    const QString dchub = QStringLiteral("dchub://");
    if (!key.contains(QLatin1String("://")))
        for (const QString &c : candidates)
            if (c.startsWith(dchub)) {
                const QString rest = c.mid(dchub.size());
                if (rest.toLower().startsWith(key))
                    return rest;
            }
    for (const QString &c : candidates)
        if (c.toLower().startsWith(key))
            return c;
    return std::nullopt;
}
}
