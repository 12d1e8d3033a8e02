/*
 * Builds hub data for the search tests in memory, without a hub or a network. `request` and
 * `answer` make the pieces that `search` packs into a search snapshot, which `hub` can carry in
 * turn as part of a hub's state. Fields that tests seldom care about get fixed values, such as
 * three slots in total or three users.
 */
#pragma once
// Synthetic hub snapshots and answers for the search tests.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubSnapshot.h"

#include <QCryptographicHash>
#include <QUuid>

namespace searchtest {

inline HubSearchRequest request(const QString &query, HubSearchFileType type = HubSearchFileType::any)
{
    // `value()` expects success, so pass only queries that `make` accepts.
    return HubSearchRequest::make(query, type, HubSearchSizeMode::any, 0, false).value();
}

// Answer ids are 64 lower-case hex digits; tests name them by a short text.
inline QString answerID(const QString &name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A distinct 39-digit Base32 root for each n.
inline QString root(int n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out(39, QLatin1Char('A'));
    // Writes n in base 32 with the lowest digit first, so 33 gives "BB" followed by 37 times "A".
    // n must not be negative, as the remainder is used as an index.
    for (int i = 0; i < 39; ++i) {
        out[i] = QLatin1Char(alphabet[n % 32]);
        n /= 32;
    }
    return out;
}

inline HubSearchResult answer(const QString &id, const QString &nick, const QString &path, qint64 size,
                              std::optional<QString> tth = std::nullopt, qint64 freeSlots = 1)
{
    HubSearchResult r;
    r.id = answerID(id);
    r.nick = nick;
    r.path = path;
    r.size = size;
    r.tth = std::move(tth);
    r.freeSlots = freeSlots;
    r.totalSlots = 3;
    return r;
}

inline HubSearchSnapshot search(qint64 generation, const HubSearchRequest &req, std::vector<HubSearchResult> results = {},
                                HubSearchSnapshot::Phase phase = HubSearchSnapshot::Phase::searching)
{
    HubSearchSnapshot s;
    s.generation = generation;
    s.request = req;
    s.phase = phase;
    // The count is read before the vector is moved from on the next line; the other way round it
    // would no longer be reliable.
    s.resultCount = qint64(results.size());
    s.results = HubSearchResults(std::move(results));
    return s;
}

inline HubSnapshot hub(qint64 revision, std::optional<HubSearchSnapshot> search = std::nullopt,
                       HubSnapshot::Phase phase = HubSnapshot::Phase::connected)
{
    HubSnapshot s;
    s.revision = revision;
    s.phase = phase;
    s.hubName = QStringLiteral("Test hub");
    s.mode = HubConnectivityMode::passive;
    s.userCount = 3;
    s.search = std::move(search);
    return s;
}

inline HubFavorite favorite(const QString &address)
{
    HubFavorite f;
    f.address = address;
    f.nickname = QStringLiteral("me");
    f.encoding = QStringLiteral("utf8");
    return f;
}

} // namespace searchtest
