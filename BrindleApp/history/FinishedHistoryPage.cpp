/*
 * Builds one page of the finished transfer history: it filters the entries, sorts them, sorts the
 * rows into date groups, orders the groups and cuts out the requested window. The sort runs before
 * the grouping, and rows join their group in sorted order, so each group comes out sorted without
 * further work. Until the end everything works on small items pointing into the caller's entries,
 * which must stay unchanged during the call; only the rows on the page are copied.
 */
#include "BrindleApp/history/FinishedHistoryPage.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NameOrder.h"

#include <QHash>

#include <algorithm>

namespace {

using Field = FinishedHistorySort::Field;

// A transfer that passed the filters, with the text keys its sort needs (kept aside, so that
// items stay small and cheap to make when no text key is sorted on).
// The finish time and bytes are copied in too, so that sorting by time and grouping, the work
// of every page, read only the small items and not the large records.
struct Item {
    // The three pointers are borrowed: `entry` from the caller's list, the texts from vectors, or
    // one shared empty string, local to `build`.
    const FinishedTransfer *entry;
    const QString *folder;
    const QString *users;
    double finished;
    qint64 transferred;
};

// The id's canonical text order (upper-case hexadecimal, fixed width) is the order of its
// bytes in canonical order, so no text is made for the tie-break.
int compareIds(const QUuid &a, const QUuid &b)
{
    // The three leading fields are compared as numbers, since comparing their memory would give
    // another order on a little-endian machine. The last eight are single bytes, so memcmp suits
    // them.
    if (a.data1 != b.data1)
        return a.data1 < b.data1 ? -1 : 1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2 ? -1 : 1;
    if (a.data3 != b.data3)
        return a.data3 < b.data3 ? -1 : 1;
    return std::memcmp(a.data4, b.data4, sizeof a.data4);
}

template <typename T>
int compareValues(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares by each sort key in turn until one differs. The id settles full ties, so rows with
// distinct ids have one fixed order and do not jump between pages from one build to the next.
class Comparer {
public:
    explicit Comparer(const QList<FinishedHistorySort> &sort) : m_sort(sort) {}

    bool operator()(const Item &a, const Item &b) const
    {
        for (const FinishedHistorySort &key : m_sort) {
            const int c = compare(key.field, a, b);
            // Descending turns round only this key; the tie-break by id below stays ascending
            // either way.
            if (c != 0)
                return key.ascending ? c < 0 : c > 0;
        }
        return compareIds(a.entry->id, b.entry->id) < 0;
    }

private:
    // The file browser's order, but never equal for texts that differ (File and file).
    int text(const QString &a, const QString &b) const
    {
        if (a == b)
            return 0;
        const int c = NameOrder::compare(a, b);
        // When the browser's order ties "File" with "file", plain character order decides: F
        // (0x46) comes before f (0x66), giving -1. Without this the next sort key would mix the
        // rows of two different names.
        return c != 0 ? c : (QString::compare(a, b) < 0 ? -1 : 1);
    }

    int compare(Field field, const Item &a, const Item &b) const
    {
        switch (field) {
        case Field::folder:
            return text(*a.folder, *b.folder);
        case Field::name:
            return text(a.entry->name, b.entry->name);
        case Field::users:
            return text(*a.users, *b.users);
        case Field::size:
            return compareValues(a.entry->size, b.entry->size);
        case Field::speed:
            return compareValues(a.entry->averageSpeed(), b.entry->averageSpeed());
        case Field::elapsed:
            return compareValues(a.entry->elapsed, b.entry->elapsed);
        case Field::finished:
            return compareValues(a.finished, b.finished);
        }
        return 0;
    }

    QList<FinishedHistorySort> m_sort;
};

// True when the filter text occurs, in either case, in the name, the path, a user's nickname or
// the TTH. A transfer without a TTH simply fails that last test.
bool matches(const FinishedTransfer &t, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    if (t.name.contains(needle, Qt::CaseInsensitive) || t.path.contains(needle, Qt::CaseInsensitive))
        return true;
    for (const FinishedTransfer::User &u : t.users)
        if (u.nickname.contains(needle, Qt::CaseInsensitive))
            return true;
    return t.tth && t.tth->contains(needle, Qt::CaseInsensitive);
}

QDateTime at(double seconds, const QTimeZone &zone)
{
    // Rounds down, not toward zero, so times before 1970 stay in order: -0.0005 s becomes -1 ms,
    // not 0. `bucket` and `build` round the same way, so all three agree on the millisecond at a
    // day's edge.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(seconds * 1000)), zone);
}

} // namespace

FinishedHistorySort FinishedHistorySort::fromProperty(const QString &property, bool ascending)
{
    static const QHash<QString, Field> fields{{QStringLiteral("folder"), Field::folder},
                                              {QStringLiteral("name"), Field::name},
                                              {QStringLiteral("userNames"), Field::users},
                                              {QStringLiteral("size"), Field::size},
                                              {QStringLiteral("averageSpeed"), Field::speed},
                                              {QStringLiteral("elapsed"), Field::elapsed}};
    // A property not in the table sorts by finish time.
    return {fields.value(property, Field::finished), ascending};
}

// Names the date group of one finish time, testing from the newest group to the oldest, so each
// test may assume the earlier ones failed. `recency` grows with age: 0 to 3 for the near groups, 4
// to 15 for months of this year, 20 and more for whole years.
FinishedGroup FinishedGroup::bucket(double finished, const QDateTime &now, const QTimeZone &zone)
{
    const QDateTime localNow = now.toTimeZone(zone);
    const QDateTime today = localNow.date().startOfDay(zone);
    const qint64 date = qint64(std::floor(finished * 1000));
    const qint64 todayMs = today.toMSecsSinceEpoch();
    // There is no upper bound, so a time later than `now` also lands in today's group.
    if (date >= todayMs)
        return {QStringLiteral("today"), L10n::tr(ruLabel("Сегодня")), 0};
    // Taken from the calendar, not as 24 hours back, because a day on which the clocks change
    // lasts 23 or 25 hours. A zone that once skipped a whole date has no valid start for it, and
    // the next test then takes the row.
    const QDateTime yesterday = localNow.date().addDays(-1).startOfDay(zone);
    if (yesterday.isValid() && date >= yesterday.toMSecsSinceEpoch())
        return {QStringLiteral("yesterday"), L10n::tr(ruLabel("Вчера")), 1};
    // 7 × 86,400,000 ms before today's start; the next limit is 30 such days. Both count days of
    // 24 hours, not calendar days.
    if (date >= todayMs - 604'800'000)
        return {QStringLiteral("week"), L10n::tr(ruLabel("Предыдущие 7 дней")), 2};
    if (date >= todayMs - 2'592'000'000)
        return {QStringLiteral("month"), L10n::tr(ruLabel("Предыдущие 30 дней")), 3};
    const QDate day = at(finished, zone).date();
    const int year = day.isValid() ? day.year() : 0;
    const int month = day.isValid() ? day.month() : 1;
    if (year == localNow.date().year()) {
        // The standalone form is the one for a month without a day number; in languages such as
        // Russian it starts in lower case, so the first letter is raised for a title.
        QString title = L10n::locale().standaloneMonthName(month, QLocale::LongFormat);
        if (!title.isEmpty())
            title[0] = title[0].toUpper();
        // December gives 16 - 12 = 4 and January 16 - 1 = 15, so later months count as more recent
        // and all fall between the near groups and the years.
        return {QStringLiteral("%1-%2").arg(year).arg(month), title, 16 - month};
    }
    const QString id = QString::number(year);
    // With 2025 as the current year, 2024 gives 21 and 2023 gives 22.
    return {id, id, 20 + std::max(0, localNow.date().year() - year)};
}

FinishedTransfers FinishedHistoryPage::rows() const
{
    FinishedTransfers out;
    for (const Group &g : groups)
        out.insert(out.end(), g.entries.begin(), g.entries.end());
    return out;
}

// Returns nothing only when cancelled. No matching rows gives an empty page with index 0, and a
// page number out of range is moved to the nearest existing page.
std::optional<FinishedHistoryPage> FinishedHistoryPage::build(const FinishedTransfers &entries,
                                                             const FinishedHistoryQuery &query, const QDateTime &now,
                                                             const QTimeZone &zone, const std::atomic<bool> *cancelled)
{
    // Relaxed order is enough, as the flag carries no other data with it.
    const auto stop = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    const QString needle = query.filter.trimmed();
    QList<FinishedHistorySort> sort = query.sort;
    if (sort.isEmpty())
        sort = {{Field::finished, false}};
    // Folder and user texts are made only when a sort key reads them, since making them for every
    // row of a long history is costly.
    bool needsFolder = false, needsUsers = false;
    for (const FinishedHistorySort &key : sort) {
        needsFolder = needsFolder || key.field == Field::folder;
        needsUsers = needsUsers || key.field == Field::users;
    }

    const QString none;
    std::vector<QString> folders, users; // reserved up front, so pointers into them stay valid
    // One slot per entry is the most the loop can fill, so the vectors never grow and move the
    // strings that items already point to.
    folders.reserve(needsFolder ? entries.size() : 0);
    users.reserve(needsUsers ? entries.size() : 0);
    std::vector<Item> items;
    items.reserve(entries.size());
    for (const FinishedTransfer &t : entries) {
        if (stop())
            return std::nullopt;
        if ((query.direction && *query.direction != t.direction) || !matches(t, needle))
            continue;
        const QString *folder = needsFolder ? &folders.emplace_back(t.folder()) : &none;
        const QString *names = needsUsers ? &users.emplace_back(t.userNames()) : &none;
        items.push_back({&t, folder, names, t.finished, t.transferred});
    }
    // The store keeps the history newest first with ties by id, which is the default order:
    // a history already in order is only checked, not sorted.
    const Comparer comparer(sort);
    const auto before = [&comparer](const Item &a, const Item &b) { return comparer(a, b); };
    if (!std::is_sorted(items.begin(), items.end(), before))
        std::stable_sort(items.begin(), items.end(), before);
    // The sort does not look at the flag, so a cancel that came during it is noticed here.
    if (stop())
        return std::nullopt;

    // Groups follow the first key only. Sorted by name, for instance, the rows inside a group are
    // in name order while the groups themselves still run from newest to oldest.
    const bool oldestFirst = sort.front().field == Field::finished && sort.front().ascending;

    // Group of each row, computed once per calendar day; rows of one day usually come together,
    // so the last day's bounds answer most of them without a time-zone conversion.
    struct Bucket {
        FinishedGroup group;
        std::vector<std::size_t> rows; // positions in `items`
        qint64 bytes = 0;
    };
    QHash<QString, std::size_t> bucketOf;
    std::vector<Bucket> buckets;
    QHash<qint64, std::size_t> dayCache; // start of day (ms) → bucket
    // An empty range, with its end before its start, so the first row always works out its day.
    qint64 dayStart = 1, dayEnd = 0;
    std::size_t dayBucket = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (stop())
            return std::nullopt;
        const Item &t = items[i];
        const qint64 ms = qint64(std::floor(t.finished * 1000));
        if (ms < dayStart || ms >= dayEnd) {
            const QDate date = at(t.finished, zone).date();
            dayStart = date.startOfDay(zone).toMSecsSinceEpoch();
            dayEnd = date.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
            // Keeps the range from being empty or reversed when the next day has no later valid
            // start, so it always holds at least one millisecond.
            if (dayEnd <= dayStart)
                dayEnd = dayStart + 1;
            // Rows sorted by something other than time jump between days; this remembers the
            // bucket of each day already met.
            auto cached = dayCache.constFind(dayStart);
            if (cached != dayCache.cend()) {
                dayBucket = *cached;
            } else {
                // The first row met of a day chooses the group for the whole day, so later rows of
                // that day follow it without a test of their own.
                FinishedGroup group = FinishedGroup::bucket(t.finished, now, zone);
                // Different days often share a group: 3 March and 20 March of this year both have
                // an id ending in "-3" and must meet in one bucket.
                auto known = bucketOf.constFind(group.id);
                if (known != bucketOf.cend()) {
                    dayBucket = *known;
                } else {
                    dayBucket = buckets.size();
                    bucketOf.insert(group.id, dayBucket);
                    buckets.push_back({std::move(group), {}, 0});
                }
                dayCache.insert(dayStart, dayBucket);
            }
        }
        buckets[dayBucket].rows.push_back(i);
        buckets[dayBucket].bytes += t.transferred;
    }

    FinishedHistoryPage page;
    page.total = qint64(items.size());
    // If a page held 50 rows, 101 rows would give 100 / 50 = 2 as the last index, and exactly 100
    // rows 99 / 50 = 1, with no empty page at the end.
    const qint64 last = page.total == 0 ? 0 : (page.total - 1) / pageSize;
    page.index = int(std::clamp<qint64>(query.page, 0, last));
    const qint64 windowStart = qint64(page.index) * pageSize, windowEnd = windowStart + pageSize;

    std::vector<std::size_t> groupOrder(buckets.size());
    for (std::size_t i = 0; i < groupOrder.size(); ++i)
        groupOrder[i] = i;
    // Buckets were made in the order rows happened to meet them, so they are put in date order
    // here. Indices are sorted, which leaves the buckets and their row lists in place.
    std::sort(groupOrder.begin(), groupOrder.end(), [&](std::size_t a, std::size_t b) {
        return oldestFirst ? buckets[a].group.recency > buckets[b].group.recency
                           : buckets[a].group.recency < buckets[b].group.recency;
    });
    qint64 offset = 0;
    for (std::size_t b : groupOrder) {
        const Bucket &bucket = buckets[b];
        const qint64 n = qint64(bucket.rows.size());
        // Turns the page's window into positions inside this bucket. For a window of 50 to 100 and
        // a bucket of 30 rows starting at offset 40, `from` is 10 and `to` is 30, so its last 20
        // rows are shown. A bucket wholly outside the window gets `from` >= `to` and is left out.
        const qint64 from = std::max<qint64>(windowStart - offset, 0), to = std::min<qint64>(windowEnd - offset, n);
        if (from < to) {
            // The count and bytes are those of the whole group, so a group split across pages
            // shows the same totals on each.
            Group group{bucket.group.id, bucket.group.title, {}, n, bucket.bytes};
            for (qint64 r = from; r < to; ++r)
                group.entries.push_back(*items[bucket.rows[std::size_t(r)]].entry);
            page.groups.push_back(std::move(group));
        }
        offset += n;
    }
    return page;
}
