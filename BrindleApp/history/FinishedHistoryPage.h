#pragma once
// The finished list as pages: the query (direction, filter text, sort keys, page number), the
// date groups (today, yesterday, previous 7 and 30 days, months of this year, earlier years)
// and one page of 200 rows cut out of the filtered, sorted and grouped history.
#include "BrindleApp/history/FinishedTransfer.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <atomic>
#include <optional>
#include <vector>

struct FinishedHistorySort {
    enum class Field { folder, name, users, size, speed, elapsed, finished };
    Field field = Field::finished;
    bool ascending = false;
    friend bool operator==(const FinishedHistorySort &, const FinishedHistorySort &) = default;

    // From the finished table's sort descriptor: the record property a column sorts on.
    static FinishedHistorySort fromProperty(const QString &property, bool ascending);
};

struct FinishedHistoryQuery {
    std::optional<FinishedTransfer::Direction> direction; // none: both
    QString filter;                                       // as typed
    QList<FinishedHistorySort> sort;                      // empty: newest first
    int page = 0;
    friend bool operator==(const FinishedHistoryQuery &, const FinishedHistoryQuery &) = default;
};

struct FinishedGroup {
    QString id;
    QString title;
    int recency = 0; // smaller is newer

    // The date group of a finish time (seconds since 1970), against `now` in `zone`.
    static FinishedGroup bucket(double finished, const QDateTime &now, const QTimeZone &zone);
};

struct FinishedHistoryPage {
    struct Group {
        QString id;
        QString title;
        FinishedTransfers entries; // this page's rows of the group, in sort order
        qint64 count = 0;                      // rows of the group on all pages
        qint64 bytes = 0;                      // bytes moved over all of them
        friend bool operator==(const Group &, const Group &) = default;
    };
    static constexpr int pageSize = 200;

    std::vector<Group> groups;
    qint64 total = 0;
    int index = 0;

    FinishedTransfers rows() const;
    friend bool operator==(const FinishedHistoryPage &, const FinishedHistoryPage &) = default;

    // Filters, sorts, groups and cuts one page; none when `cancelled` was set meanwhile.
    static std::optional<FinishedHistoryPage> build(const FinishedTransfers &entries, const FinishedHistoryQuery &query,
                                                    const QDateTime &now, const QTimeZone &zone,
                                                    const std::atomic<bool> *cancelled = nullptr);
};
