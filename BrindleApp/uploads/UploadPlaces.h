#pragma once
// The upload connections' places: who holds them (by the peer's address and, once it named
// itself, by user), what each connection is doing, and which one gives way to a newcomer when
// every place is taken. No sockets and no clock of its own: the server passes the time, and
// each connection comes with a look at its link (whether the peer closed its side, what it has
// acknowledged of our bytes), so the same book runs under a simulated clock and network.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class UploadPlaces {
public:
    static constexpr int connectionLimit = 32;
    // One host, and one user (a client id, or a nickname, with the address it connects from),
    // may hold only part of them: a peer that never lets go cannot shut everyone else out.
    static constexpr int connectionsPerAddress = 8;
    static constexpr int connectionsPerUser = 3;
    // When every place is taken, the address holding the most gives one up to a newcomer whose
    // address holds at least two fewer. When several addresses hold as many, any of their
    // connections may go, and one that took nothing for this long goes first: one that has not
    // asked for anything, one whose answer the peer has not taken a byte of, one whose peer
    // closed its side. How fast a peer reads is never judged beyond that: a slow download that
    // moves, of an address holding no more than others, keeps its place while any connection
    // that does not move could go instead.
    static constexpr int giveWayMilliseconds = 10000;

    // What a connection's link tells now.
    struct Link {
        bool peerClosed = false;
        // What the peer acknowledged of our bytes, where the kernel tells it.
        std::optional<qint64> acknowledged;
    };
    using Look = std::function<Link()>;

    // Whether a newcomer may take a place: nothing stands in its way, or `gives` must give way
    // first (it is out of the book once `release` is called for it).
    struct Room {
        std::optional<QUuid> gives;
    };

    // A connection is followed from its start: waiting for a request since `at`.
    void follow(const QUuid &connection, const QDateTime &at, Look look);
    // It holds a place of `address` (and, when known, of `user`).
    void take(const QUuid &connection, const QString &address, const std::optional<QString> &user = std::nullopt);
    // It has named itself as `user`.
    void name(const QUuid &connection, const QString &user) { m_userOf.insert(connection, user); }
    // Out of every count: it ended, or gave way.
    void release(const QUuid &connection);
    // It began (`on`) or ended answering a request at `at`.
    void answering(const QUuid &connection, bool on, const QDateTime &at);
    // Looks at what each answering connection's peer took since the last look; whether any answers.
    bool look(const QDateTime &at);

    // Whether a greeted peer at `address`, counted as `user`, may take a place at `at`: while its
    // address and user hold fewer than their shares, and below the limit, or else in place of a
    // connection as the give-way rule allows.
    std::optional<Room> room(const QString &address, const std::optional<QString> &user, const QDateTime &at);
    // The connection that gives its place to a newcomer from `address` at `at`, if any.
    std::optional<QUuid> giveWay(const QString &address, const QDateTime &at) const;

    int held() const { return int(m_addressOf.size()); }
    int from(const QString &address) const;
    int ofUser(const QString &user) const;
    bool holds(const QUuid &connection) const { return m_addressOf.contains(connection); }
    std::optional<QString> userOf(const QUuid &connection) const;
    // Whether it is answering, and since when it answers or waits for a request.
    std::optional<std::pair<bool, QDateTime>> state(const QUuid &connection) const;

private:
    // Since when each connection has been answering a request (`answering` set) or waiting for
    // one; while it answers, what its peer had acknowledged when last looked at, and when that
    // last grew (or the answer began).
    struct Activity {
        QDateTime since;
        bool answering = false;
        Look look;
        std::optional<qint64> taken;
        QDateTime moved;
    };
    QHash<QUuid, QString> m_addressOf; // connections holding a place, by their peer's address
    QHash<QUuid, QString> m_userOf;    // connections whose peer has named itself
    QHash<QUuid, Activity> m_activity;
};
