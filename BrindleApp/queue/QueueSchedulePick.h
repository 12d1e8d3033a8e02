#pragma once
// One candidate of a person's shortlist: ranked by priority (higher first), then by queue order
// (lower first); the identifier never decides.
#include <QUuid>

struct QueueSchedulePick {
    int priority = 0;
    qint64 order = 0;
    QUuid id;

    friend bool operator==(const QueueSchedulePick &, const QueueSchedulePick &) = default;
    // The scheduler's ranking, meant for a stable sort.
    static bool ranksBefore(const QueueSchedulePick &a, const QueueSchedulePick &b)
    {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        return a.order < b.order;
    }
};
