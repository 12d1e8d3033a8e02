#pragma once
// The rows of the favourite hub list: one per favourite, then open hubs that are no favourites,
// then addresses waiting for a retry, each with its live state; and the scopes that narrow them.
#include "BrindleApp/hublink/HubFavorite.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

struct FavoriteHubScope {
    enum class Kind { group, all, connected, ungrouped };
    Kind kind = Kind::all;
    QString group; // for Kind::group

    static FavoriteHubScope named(QString name) { return {Kind::group, std::move(name)}; }
    QString title() const;
    friend bool operator==(const FavoriteHubScope &, const FavoriteHubScope &) = default;
};

struct FavoriteHubRow {
    enum class Status { connected, connecting, retrying, offline, disabled };

    QString id;
    QString name;
    QString group;
    QString nickname;
    bool autoConnect = false;
    bool hidesShare = false;
    bool isFavorite = false;
    Status status = Status::offline;
    qint64 users = 0;
    std::optional<QDateTime> retryAt;
    std::optional<QString> problem;
    std::optional<QString> movedTo;
    qint64 attempt = 0;

    int statusOrder() const { return int(status); }
    int autoConnectOrder() const { return autoConnect ? 0 : 1; }
    QString statusTitle() const;
    QString statusHelp() const;
    bool isIn(const FavoriteHubScope &scope) const;

    friend bool operator==(const FavoriteHubRow &, const FavoriteHubRow &) = default;
};

// What the list reads from the stores and the hub registry, gathered by the caller.
struct FavoriteHubListState {
    struct OpenHub {
        QString address; // canonical
        QString host;
        QString nickname;
        std::optional<QString> hubName;
        std::optional<qint64> userCount;
    };
    struct Retry {
        qint64 attempt = 0;
        QDateTime due;
    };
    std::vector<HubFavorite> favorites;
    QHash<QString, FavoriteHubRow::Status> statuses;
    std::vector<OpenHub> openHubs; // in the registry's order; a later one replaces an earlier
    std::vector<std::pair<QString, Retry>> retries;
    QHash<QString, QString> problems;
    QHash<QString, QString> redirectedTo;
    std::optional<QString> requested; // the hub the user last asked to be joined (canonical)
};

namespace FavoriteHubRows {
std::vector<FavoriteHubRow> allRows(const FavoriteHubListState &state);
// Whether a row is in the scope and matches the (untrimmed) search text.
bool matches(const FavoriteHubRow &row, const FavoriteHubScope &scope, const QString &filter);
// The rows shown: in the scope, matching, by name in the standard order (stable).
std::vector<FavoriteHubRow> rows(const FavoriteHubListState &state, const FavoriteHubScope &scope, const QString &filter);
// Why the hub the user last asked for is not joined, named: while it has no session, waits for no
// retry and the registry keeps a problem for it. A hub that cannot be reached and is no favourite
// has no row, so this is all that answers the request.
std::optional<QString> requestFailure(const FavoriteHubListState &state);
// The short name of an open hub: the part before the first " - ", when there is one.
QString openHubName(const std::optional<QString> &hubName, const QString &host);
}
