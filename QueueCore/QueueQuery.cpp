/*
 * Combines every field that equality compares, so equal queries hash alike.
 */
#include "QueueCore/QueueQuery.h"

size_t qHash(const QueueQuery &q, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, q.includesDescendants);
    seed = combine(seed, q.folderID.has_value());
    if (q.folderID)
        seed = combine(seed, *q.folderID);
    seed = combine(seed, q.search);
    // Adding 1 keeps paused, raw value 0, apart from no priority.
    seed = combine(seed, q.priority ? rawValue(*q.priority) + 1 : 0);
    seed = combine(seed, q.sort);
    seed = combine(seed, q.ascending);
    return seed;
}
