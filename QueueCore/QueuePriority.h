#pragma once
// The priority of one queued download. Raw values are stored by the queue database and the
// queue snapshot files, so they never change.
#include <QString>

#include <array>
#include <optional>

enum class QueuePriority : unsigned char { paused = 0, lowest = 1, low = 2, normal = 3, high = 4, highest = 5 };

inline constexpr std::array<QueuePriority, 6> allQueuePriorities{QueuePriority::paused, QueuePriority::lowest,
                                                                  QueuePriority::low,    QueuePriority::normal,
                                                                  QueuePriority::high,   QueuePriority::highest};

inline constexpr int rawValue(QueuePriority p) { return static_cast<int>(p); }

// 0 to 5 give a priority; anything else gives none.
inline constexpr std::optional<QueuePriority> queuePriorityFromRaw(long long raw)
{
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return static_cast<QueuePriority>(raw);
}

// The localized title, looked up anew on every call so that it follows a language switch.
QString title(QueuePriority priority);
