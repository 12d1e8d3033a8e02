/*
 * Reads an endpoint from the tail of a search answer and picks hubs by comparing it as text with
 * their endpoints. endpoint() checks only the form, and route() treats a datagram without an
 * endpoint like one whose endpoint matches no hub.
 */
#include "BrindleApp/search/SearchDatagramRoute.h"

std::optional<QString> SearchDatagramRoute::endpoint(QByteArrayView datagram)
{
    if (!datagram.startsWith(QByteArrayView("$SR ")))
        return std::nullopt;
    qsizetype end = datagram.size();
    if (datagram.at(end - 1) == '|')
        --end;
    if (end < 1 || datagram.at(end - 1) != ')')
        return std::nullopt;
    const qsizetype close = end - 1;
    const qsizetype open = datagram.first(close).lastIndexOf('(');
    if (open < 0)
        return std::nullopt;
    const QByteArrayView candidate = datagram.sliced(open + 1, close - open - 1);
    if (candidate.size() < 7 || candidate.size() > 21)
        return std::nullopt;
    bool colon = false;
    bool dot = false;
    for (const char c : candidate) {
        if (c == ':')
            colon = true;
        else if (c == '.')
            dot = true;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (!colon || !dot)
        return std::nullopt;
    return QString::fromLatin1(candidate);
}

SearchDatagramRoute::Route SearchDatagramRoute::route(QByteArrayView datagram, const QStringList &endpoints)
{
    Route out;
    if (const auto named = endpoint(datagram)) {
        // The loop does not stop at the first match, since several hubs may share an endpoint. An
        // empty entry cannot match, as the named text has at least 7 characters.
        for (qsizetype i = 0; i < endpoints.size(); ++i) {
            if (endpoints[i] == *named)
                out.hubs.push_back(i);
        }
    }
    if (out.hubs.empty()) {
        out.unmatched = true;
        for (qsizetype i = 0; i < endpoints.size(); ++i)
            out.hubs.push_back(i);
    }
    return out;
}
