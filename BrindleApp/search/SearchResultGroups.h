#pragma once
// The merged answers of one multi-hub search: answers for the same file (same TTH and size, or
// for files without a TTH the same user, path and size) share a group. Adding is one set and one
// map lookup, and the number of answers kept is capped. Rows for the results table are built on
// top of these values elsewhere.
#include "BrindleApp/hublink/HubSearchResult.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

struct SearchHub {
    QString address; // canonical URL text of the hub's address
    QString name;
    QUuid connectionID;
    friend bool operator==(const SearchHub &, const SearchHub &) = default;
};

struct SearchSource {
    QString id; // hub address, U+0000, the answer's own id
    HubSearchResult result;
    SearchHub hub;
    std::optional<qint64> userShare;
    std::optional<QString> recoveredPath;
    friend bool operator==(const SearchSource &, const SearchSource &) = default;

    static QString identity(const SearchHub &hub, const HubSearchResult &result);
    // The recovered path when there is one, else the path as the other client sent it.
    const QString &shownPath() const { return recoveredPath ? *recoveredPath : result.path; }
    // The file or folder name of the answer.
    QString displayName() const;
};

struct SearchGroup {
    QString id;
    std::vector<SearchSource> sources; // never empty

    // A recovered answer first, else the first whose path shows no sign of a wrong encoding.
    const SearchSource &displaySource() const;
    // The most free slots, the earliest on a tie.
    const SearchSource &slotSource() const;
    int hubCount() const;
    QStringList nicknames() const; // in order of first appearance
    friend bool operator==(const SearchGroup &, const SearchGroup &) = default;
};

struct SearchResultGroups {
    static constexpr int maximumSources = 20000;

    std::vector<SearchGroup> groups;
    int sourceCount = 0;
    bool truncated = false;
    QHash<QString, qsizetype> positions;
    QSet<QString> users;

    // False when the same user on the same hub already answered with this file, or when the cap
    // is reached (then `truncated` is set).
    bool add(const HubSearchResult &result, const SearchHub &hub, std::optional<qint64> userShare);
    // The answer a results row stands for, or none once the groups no longer hold it.
    std::optional<SearchSource> source(const QString &rowID,
                                       const std::function<bool(const SearchSource &)> &usable = {}) const;

    static QString groupKey(const HubSearchResult &result);
    static QString childKey(const QString &groupKey, const QString &nick);
};
