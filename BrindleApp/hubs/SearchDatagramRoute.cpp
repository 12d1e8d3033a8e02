/*
 * Extracts the endpoint by working from the end of the datagram, giving up at the first check that
 * fails.
 */
#include "BrindleApp/hubs/SearchDatagramRoute.h"

std::optional<QString> SearchDatagramRoute::endpoint(QByteArray bytes)
{
    if (!bytes.startsWith("$SR "))
        return std::nullopt;
    if (bytes.endsWith('|'))
        bytes.chop(1);
    if (!bytes.endsWith(')'))
        return std::nullopt;
    const qsizetype open = bytes.lastIndexOf('(');
    if (open < 0)
        return std::nullopt;
    const QByteArray inner = bytes.mid(open + 1, bytes.size() - open - 2);
    if (inner.size() < 7 || inner.size() > 21 || !inner.contains('.') || !inner.contains(':'))
        return std::nullopt;
    for (const char c : inner)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ':'))
            return std::nullopt;
    return QString::fromLatin1(inner);
}
