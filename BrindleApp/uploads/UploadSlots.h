#pragma once
// Which file requests are served now and under which permission: normal slots (1 to 20, a
// stored setting), extra slots granted to a user for a while or always, mini slots for small
// files and a separate allowance for parts of unfinished downloads. File lists and tree leaves
// need no slot and never come here. Main thread only; time is passed in, so tests set it.
#include "BrindleApp/hubdirectory/FavoriteUser.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

class UserDefaults;

class UploadSlots {
public:
    static constexpr int minimumSlots = 1;
    static constexpr int maximumSlots = 20;
    static constexpr int defaultSlots = 3;
    static constexpr int miniSlotLimit = 3;
    static constexpr qint64 miniFileSize = 65536;
    static constexpr int partialSlotLimit = 2;
    static const QString &slotsKey(); // "upload.slots.v1"

    // The permission one file request obtained; `none` is the "maxed out" answer.
    enum class Kind { none, normal, granted, mini, partial };

    // `count`: a count passed by the caller wins over the stored setting; both are clamped.
    UploadSlots(std::optional<int> count, UserDefaults *defaults);

    int slotCount() const { return m_slots; }
    // Ignored outside 1...20; otherwise taken and stored. Running uploads keep their slots.
    bool setSlots(int count);
    // Told after setSlots changed the count, so that hubs and views learn of it.
    std::function<void()> slotsChanged;

    void grantSlot(const FavoriteUserKey &key, double seconds, const QDateTime &now);
    std::optional<QDateTime> grantExpiry(const FavoriteUserKey &key, const QDateTime &now) const;
    // Takes the user's grant back; a connection it already admitted keeps its slot until it ends.
    void revokeGrant(const FavoriteUserKey &key) { m_grants.remove(key); }
    bool isGranted(const FavoriteUserKey &key, const QDateTime &now) const;
    // True for a favourite marked to always get a slot.
    std::function<bool(const FavoriteUserKey &)> alwaysGrants;

    // Takes a permission for one shared-file request, tried in this order: a free normal slot,
    // the connection's own grant, the user's grant, a mini slot. `user` is the grant key of the
    // peer, when it has one.
    Kind admitFile(const QUuid &connection, const std::optional<FavoriteUserKey> &user, bool supportsMiniSlots,
                   qint64 size, const QDateTime &now);
    // Takes one of the partial-file permissions, which do not touch the normal slots.
    Kind admitPartial();
    // Gives back what admitFile or admitPartial took; each permission exactly once.
    void release(Kind kind);
    // Forgets everything held for a connection that has closed.
    void connectionEnded(const QUuid &connection);
    // The upload that used the connection's mini slot has begun.
    void miniUploadBegan(const QUuid &connection) { m_miniConnections.remove(connection); }

    int running() const { return m_running; }
    int miniSlotsInUse() const { return m_miniInUse; }
    int partialInUse() const { return m_partialInUse; }
    bool holdsMiniSlot(const QUuid &connection) const { return m_miniConnections.contains(connection); }
    bool holdsGrant(const QUuid &connection) const { return m_grantedConnections.contains(connection); }

private:
    int m_slots = defaultSlots;
    UserDefaults *m_defaults = nullptr;
    int m_running = 0;
    int m_miniInUse = 0;
    int m_partialInUse = 0;
    QHash<FavoriteUserKey, QDateTime> m_grants;
    // A connection admitted through a user's grant keeps being admitted, but only until that
    // grant ends (no end: the user always gets a slot).
    QHash<QUuid, std::optional<QDateTime>> m_grantedConnections;
    QSet<QUuid> m_miniConnections;
};
