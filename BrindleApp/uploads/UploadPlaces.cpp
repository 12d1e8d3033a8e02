#include "BrindleApp/uploads/UploadPlaces.h"

#include "BrindleApp/uploads/UploadRequests.h"

#include <algorithm>
#include <tuple>

void UploadPlaces::follow(const QUuid &connection, const QDateTime &at, Look look)
{
    m_activity.insert(connection, Activity{at, false, std::move(look), std::nullopt, QDateTime()});
}

void UploadPlaces::take(const QUuid &connection, const QString &address, const std::optional<QString> &user)
{
    m_addressOf.insert(connection, address);
    if (user)
        m_userOf.insert(connection, *user);
}

void UploadPlaces::release(const QUuid &connection)
{
    m_addressOf.remove(connection);
    m_userOf.remove(connection);
    m_activity.remove(connection);
}

int UploadPlaces::from(const QString &address) const
{
    return int(std::count(m_addressOf.cbegin(), m_addressOf.cend(), address));
}

int UploadPlaces::ofUser(const QString &user) const
{
    return int(std::count(m_userOf.cbegin(), m_userOf.cend(), user));
}

std::optional<QString> UploadPlaces::userOf(const QUuid &connection) const
{
    const auto it = m_userOf.constFind(connection);
    return it == m_userOf.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<std::pair<bool, QDateTime>> UploadPlaces::state(const QUuid &connection) const
{
    const auto it = m_activity.constFind(connection);
    if (it == m_activity.cend())
        return std::nullopt;
    return std::pair{it->answering, it->since};
}

void UploadPlaces::answering(const QUuid &connection, bool on, const QDateTime &at)
{
    const auto it = m_activity.find(connection);
    if (it == m_activity.end())
        return;
    it->since = at;
    it->answering = on;
    // An answer starts as moving; what its peer took so far is where the looks start from.
    it->moved = at;
    it->taken = on && it->look ? it->look().acknowledged : std::nullopt;
}

bool UploadPlaces::look(const QDateTime &at)
{
    bool answering = false;
    for (Activity &activity : m_activity) {
        if (!activity.answering)
            continue;
        answering = true;
        const std::optional<qint64> taken = activity.look ? activity.look().acknowledged : std::nullopt;
        if (taken && (!activity.taken || *taken > *activity.taken))
            activity.moved = at;
        if (taken)
            activity.taken = taken;
    }
    return answering;
}

std::optional<UploadPlaces::Room> UploadPlaces::room(const QString &address, const std::optional<QString> &user,
                                                     const QDateTime &at)
{
    if (from(address) >= connectionsPerAddress)
        return std::nullopt;
    if (user && ofUser(*user) >= connectionsPerUser) {
        qCInfo(lcSharing, "upload connection refused: the peer holds %d connections already", connectionsPerUser);
        return std::nullopt;
    }
    if (held() < connectionLimit)
        return Room{};
    look(at);
    const std::optional<QUuid> victim = giveWay(address, at);
    if (!victim)
        return std::nullopt;
    return Room{victim};
}

std::optional<QUuid> UploadPlaces::giveWay(const QString &address, const QDateTime &at) const
{
    // Places are shared by address: only an address holding the most gives one up, and only to
    // a newcomer whose address holds two fewer, so addresses holding as many do not push each
    // other out in turn. Every connection of every address holding the most may go; one that
    // took nothing for the give-way time (asked for nothing, took no byte of its answer, or
    // whose peer closed its side) goes before any that moves, whichever address it is of. Then
    // one waiting for a request before one answering, the longest so first. How fast a moving
    // peer reads plays no part.
    QHash<QString, int> byAddress;
    for (const QString &a : m_addressOf)
        ++byAddress[a];
    int most = 0;
    for (const int held : std::as_const(byAddress))
        most = std::max(most, held);
    if (most < byAddress.value(address) + 2)
        return std::nullopt;
    const QDateTime from = at.addMSecs(-giveWayMilliseconds);
    std::optional<QUuid> found;
    std::tuple<bool, bool, QDateTime> best;
    for (auto it = m_addressOf.cbegin(); it != m_addressOf.cend(); ++it) {
        if (byAddress.value(*it) != most)
            continue;
        const Activity activity = m_activity.value(it.key());
        const Link link = activity.look ? activity.look() : Link{};
        // An answer counts as stalled only where the kernel tells what the peer took.
        const bool stalled = activity.answering && activity.taken && activity.moved <= from;
        const bool free = link.peerClosed || (!activity.answering && activity.since <= from) || stalled;
        const std::tuple<bool, bool, QDateTime> rank{!free, activity.answering, activity.since};
        if (!found || rank < best) {
            found = it.key();
            best = rank;
        }
    }
    return found;
}
