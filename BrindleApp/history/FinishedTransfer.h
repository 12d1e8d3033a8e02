#pragma once
// One finished download or upload, as the history keeps it. A plain value; its JSON form is in
// FinishedTransferJson.h. Header-only, so the completed-downloads index can take it as it is.
#include <QList>
#include <QString>
#include <QUuid>
#include <QByteArray>

#include <cmath>
#include <deque>
#include <optional>
#include <vector>

struct FinishedTransfer {
    enum class Direction { download, upload };
    struct User {
        QString nickname;
        QString hub; // the hub's address, as text
        friend bool operator==(const User &, const User &) = default;
    };

    QUuid id;
    Direction direction = Direction::download;
    QString name;
    QString path;
    qint64 size = 0;
    qint64 transferred = 0;
    QList<User> users;
    double finished = 0; // seconds since 1970, with the fraction kept exactly as recorded
    double elapsed = 0;  // seconds
    std::optional<QString> tth;
    std::optional<QByteArray> bookmark; // never made on Linux; kept so older records round-trip
    std::optional<qint64> device;
    std::optional<quint64> inode;

    friend bool operator==(const FinishedTransfer &, const FinishedTransfer &) = default;

    // The path without its last component: "/a/b/c.mkv" gives "/a/b", a trailing slash is
    // ignored, the root stays "/", and a bare name gives "".
    QString folder() const
    {
        QString p = path;
        while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        if (slash == 0)
            return QStringLiteral("/");
        return p.left(slash);
    }

    QString userNames() const
    {
        QString out;
        for (qsizetype i = 0; i < users.size(); ++i) {
            if (i)
                out += QStringLiteral(", ");
            out += users[i].nickname;
        }
        return out;
    }

    // Bytes per second; 0 when no time was measured (also for a NaN elapsed time).
    double averageSpeed() const { return elapsed > 0 ? double(transferred) / elapsed : 0; }

    // The canonical id text: upper-case hexadecimal with hyphens, 36 characters.
    QString idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }
};

// A deque: the history is kept newest first and nearly every new record goes in at the front,
// which a deque does without moving the records already kept.
using FinishedTransfers = std::deque<FinishedTransfer>;

inline size_t qHash(const FinishedTransfer::User &u, size_t seed = 0) { return qHashMulti(seed, u.nickname, u.hub); }
