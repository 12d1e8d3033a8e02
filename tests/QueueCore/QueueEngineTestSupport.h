/*
 * Builders and accessors that let a test name only the values it cares about and leave the rest to
 * defaults.
 */
#pragma once
// Small helpers shared by the queue engine tests.
#include "QueueCore/QueueMirror.h"

#include <QString>
#include <gtest/gtest.h>

namespace queuetest {

// Size and downloaded stand side by side here, whereas the record's constructor takes priority
// between them.
inline QueueCoreRecord rec(const QString &target, qint64 size = 100, qint64 downloaded = 0,
                           QueuePriority priority = QueuePriority::normal)
{
    return QueueCoreRecord(target, size, priority, downloaded);
}

inline QueueQuery query(QueueSort sort = QueueSort::name, bool ascending = true, QString search = {},
                        std::optional<QString> folder = std::nullopt, bool descendants = false,
                        std::optional<QueuePriority> priority = std::nullopt)
{
    return QueueQuery(std::move(folder), std::move(search), descendants, priority, sort, ascending);
}

// Every row of a prepared listing, fetched page by page as the queue table does.
inline QList<QueueRow> allRows(const QueueMirror &m, const QuerySnapshot &s)
{
    QList<QueueRow> rows;
    // One page holds at most pageLimit rows, so the offset advances by that amount. A stale
    // snapshot gives an empty list even if its count is positive.
    for (qint64 offset = 0; offset < s.count; offset += QueueMirror::pageLimit)
        rows += m.page(s, offset, QueueMirror::pageLimit);
    return rows;
}

inline QStringList names(const QList<QueueRow> &rows)
{
    QStringList out;
    for (const QueueRow &r : rows)
        out << r.name;
    return out;
}

template <typename T>
QueueCoreDeltaError errorOf(const Result<T, QueueCoreDeltaError> &r)
{
    EXPECT_FALSE(r.ok());
    return r.ok() ? QueueCoreDeltaError::cancelled() : r.error();
}

}
