/*
 * Keeps the counts of file permissions in use and the grants that allow extra ones. Normal and
 * granted uploads share one running count, while mini and partial ones have their own. A kind
 * obtained from `admitFile` or `admitPartial` must come back through `release`, since closing a
 * connection does not lower any count.
 */
#include "BrindleApp/uploads/UploadSlots.h"

#include "BrindleApp/platform/UserDefaults.h"

#include <algorithm>

const QString &UploadSlots::slotsKey()
{
    static const QString key = QStringLiteral("upload.slots.v1");
    return key;
}

UploadSlots::UploadSlots(std::optional<int> passed, UserDefaults *defaults)
    : m_defaults(defaults)
{
    int count = 0;
    if (passed) {
        count = *passed;
    } else {
        const qint64 stored = defaults ? defaults->integer(slotsKey()).value_or(0) : 0;
        // A stored number outside 1 to 20 falls back to 3, whereas a passed one is clamped below:
        // 50 becomes 20.
        count = stored >= minimumSlots && stored <= maximumSlots ? int(stored) : defaultSlots;
    }
    m_slots = std::clamp(count, minimumSlots, maximumSlots);
}

bool UploadSlots::setSlots(int count)
{
    if (count < minimumSlots || count > maximumSlots)
        return false;
    const bool changes = count != m_slots;
    m_slots = count;
    if (m_defaults)
        m_defaults->set(slotsKey(), count);
    if (changes && slotsChanged)
        slotsChanged();
    return true;
}

void UploadSlots::grantSlot(const FavoriteUserKey &key, double seconds, const QDateTime &now)
{
    m_grants.removeIf([&](const auto &grant) { return grant.value() <= now; });
    // A new grant replaces the user's earlier one, even if that ran longer.
    m_grants.insert(key, now.addMSecs(qint64(seconds * 1000)));
}

std::optional<QDateTime> UploadSlots::grantExpiry(const FavoriteUserKey &key, const QDateTime &now) const
{
    const auto it = m_grants.constFind(key);
    if (it == m_grants.constEnd() || *it <= now)
        return std::nullopt;
    return *it;
}

bool UploadSlots::isGranted(const FavoriteUserKey &key, const QDateTime &now) const
{
    if (grantExpiry(key, now))
        return true;
    return alwaysGrants && alwaysGrants(key);
}

UploadSlots::Kind UploadSlots::admitFile(const QUuid &connection, const std::optional<FavoriteUserKey> &user,
                                         bool supportsMiniSlots, qint64 size, const QDateTime &now)
{
    // Granted uploads count here too: with 3 slots, 3 normal and 1 granted make 4, so two must end
    // before a normal slot is free.
    if (m_running < m_slots) {
        ++m_running;
        return Kind::normal;
    }
    // An empty expiry means no end. An expired entry is dropped, and the user's grant is then
    // looked at afresh, as it may have been renewed.
    if (const auto held = m_grantedConnections.constFind(connection); held != m_grantedConnections.constEnd()) {
        if (!*held || **held > now) {
            ++m_running;
            return Kind::granted;
        }
        m_grantedConnections.erase(held);
    }
    if (user && isGranted(*user, now)) {
        m_grantedConnections.insert(connection, grantExpiry(*user, now));
        ++m_running;
        return Kind::granted;
    }
    // A file of exactly 65536 bytes still qualifies.
    if (supportsMiniSlots && size <= miniFileSize && m_miniInUse < miniSlotLimit) {
        ++m_miniInUse;
        m_miniConnections.insert(connection);
        return Kind::mini;
    }
    return Kind::none;
}

UploadSlots::Kind UploadSlots::admitPartial()
{
    if (m_partialInUse >= partialSlotLimit)
        return Kind::none;
    ++m_partialInUse;
    return Kind::partial;
}

void UploadSlots::release(Kind kind)
{
    switch (kind) {
    case Kind::normal:
    case Kind::granted:
        m_running = std::max(0, m_running - 1);
        break;
    case Kind::mini:
        m_miniInUse = std::max(0, m_miniInUse - 1);
        break;
    case Kind::partial:
        m_partialInUse = std::max(0, m_partialInUse - 1);
        break;
    case Kind::none:
        break;
    }
}

void UploadSlots::connectionEnded(const QUuid &connection)
{
    // Only the memory of the connection goes; a later request under the same id would need the
    // user's grant again.
    m_grantedConnections.remove(connection);
    m_miniConnections.remove(connection);
}
