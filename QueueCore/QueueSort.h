#pragma once
// The column a queue listing is sorted by.
#include <QHashFunctions>
#include <QString>

#include <array>

enum class QueueSort { name, size, priority, progress };

inline constexpr std::array<QueueSort, 4> allQueueSorts{QueueSort::name, QueueSort::size, QueueSort::priority,
                                                         QueueSort::progress};

QString rawValue(QueueSort sort);
QString title(QueueSort sort);

// Hashes the raw text, so the hash is stable across builds that reorder the cases.
inline size_t qHash(QueueSort sort, size_t seed = 0) { return qHash(rawValue(sort), seed); }
