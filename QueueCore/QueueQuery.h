#pragma once
// What a queue listing shows and in which order. Used as a hashable key: `search` counts
// exactly as typed (not trimmed, not folded).
#include "QueueCore/QueuePriority.h"
#include "QueueCore/QueueSort.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

struct QueueQuery {
    bool includesDescendants = false;
    std::optional<QString> folderID; // none: the whole queue
    QString search;
    std::optional<QueuePriority> priority; // none: any priority
    QueueSort sort = QueueSort::name;
    bool ascending = true;

    QueueQuery() = default;
    QueueQuery(std::optional<QString> folderID, QString search, bool includesDescendants,
               std::optional<QueuePriority> priority, QueueSort sort, bool ascending)
        : includesDescendants(includesDescendants), folderID(std::move(folderID)), search(std::move(search)),
          priority(priority), sort(sort), ascending(ascending)
    {
    }

    friend bool operator==(const QueueQuery &, const QueueQuery &) = default;
};

size_t qHash(const QueueQuery &query, size_t seed = 0);
