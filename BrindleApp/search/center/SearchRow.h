#pragma once
// What the results table shows for one group of answers, with a child row per nickname when
// several users answered. Rows are rebuilt from the groups whenever the views need them.
#include "BrindleApp/search/SearchResultGroups.h"

#include <QStringList>

#include <optional>
#include <vector>

struct SearchRow {
    QString id;
    QString name;
    QString path;
    qint64 size = 0;
    bool isDirectory = false;
    int sources = 0; // distinct nicknames, not answers
    QString user;
    QString usersHelp;
    QStringList searchPaths;
    QStringList searchHubs;
    QString hub;
    qint64 freeSlots = 0;
    qint64 totalSlots = 0;
    QString tth;
    std::optional<std::vector<SearchRow>> children;
    qint64 userShare = -1;

    SearchRow() = default;
    explicit SearchRow(const SearchGroup &group);

    // The folder part of the path for display: "/" for a path of fewer than two components.
    QString folder() const;
    // The magnet link of a file row with a valid root, else empty.
    QString magnet() const;

    friend bool operator==(const SearchRow &, const SearchRow &) = default;
};
