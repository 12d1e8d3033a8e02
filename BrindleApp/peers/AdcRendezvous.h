#pragma once
// ADC peers our upload side has invited to connect to us, remembered for a short while under
// the token of the hub's request, with the peer's CID, the address the hub names for it and
// where the upload comes from. Safe to use from any thread; every call first drops what has
// expired.
#include "BrindleApp/peers/UploadOrigin.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class AdcRendezvous {
public:
    // Room for the callers of every hub of a user on many: each hub's helper answers at most
    // eight per ten seconds, and an invitation is kept at least `comesWithin`.
    static constexpr int capacity = 256;
    // An invitation its peer has not had this long to come for is never given up to another:
    // an answer must not lead to a closed door.
    static constexpr int comesWithinSeconds = 10;
    // One peer's live invitations: a peer asking again and again cannot fill the table.
    static constexpr int perPeer = 4;
    using Clock = std::function<QDateTime()>;

    explicit AdcRendezvous(Clock now = [] { return QDateTime::currentDateTimeUtc(); });

    // Recorded only for a well-formed token (up to 64 characters) not already live, a valid CID,
    // while fewer than four are live for this CID. An existing invitation is never replaced; a
    // full table gives up the oldest invitation of the holder with the most, as `PeerGiveWay`
    // allows, so logins that keep asking cannot keep other passive users out; only one whose
    // peer had `comesWithinSeconds` to come is given up. Invitations of
    // one `address` (the peer's IPv4 address as the hub names it) are held together, however
    // many client ids ask from there; without a readable address a peer holds alone. Inside an
    // address's share each client id counts alone, so one login behind a shared address cannot
    // keep the others behind it out.
    bool invite(const QString &token, const QString &cid, const UploadOrigin &origin, double lifetime,
                const QString &address = QString());
    // The origin of the live invitation under `token` whose CID is exactly `cid`, removed; a
    // wrong CID leaves the invitation for the right one.
    std::optional<UploadOrigin> take(const QString &cid, const std::optional<QString> &token);
    // Whether the invitation under `token` is still live (nobody took it, it did not expire).
    bool holds(const QString &token);
    // Drops the live invitation under `token` for `cid`, as when the peer was never told of it.
    void withdraw(const QString &token, const QString &cid);
    int count();
    // The live invitations of peers the hub names at `address`.
    int awaitedFrom(const QString &address);
    // The clock of the invitations' lifetimes; tests and simulations set their own before use.
    void setClock(Clock now);

private:
    struct Invitation {
        QString cid;
        QString holder; // the address, or the CID when the hub named none we can read
        quint64 serial = 0;
        QDateTime expires;
        UploadOrigin origin;
        QDateTime made;
    };
    void prune();
    bool makeRoomFor(const QString &holder, const QString &cid);

    std::mutex m_lock;
    QHash<QString, Invitation> m_invitations;
    quint64 m_serial = 0;
    Clock m_now;
};
