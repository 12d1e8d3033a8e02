/*
 * Publishes a hub's users as sorted, filtered table rows, with the heavy work off the main thread.
 * A change of list, sort, filter or directory goes to refresh(), which lets one pass exist at a
 * time; startPass() hands the data to a pool thread, where arrange() builds the new rows and
 * Plan::diff() the edits, and install() applies them back on the main thread. m_pending remembers
 * requests made during a pass, m_working that one is waiting or running. m_rowsGeneration tells
 * install() whether the rows the plan was compared with are still those shown.
 */
#include "BrindleApp/hubs/HubUserTable.h"

#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/hubs/HubUserRowSteps.h"
#include "BrindleApp/hubs/TextFolding.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace {

class SteadyClock : public HubUserTable::Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void after(std::chrono::milliseconds delay, QObject *context, std::function<void()> run) override
    {
        // The context ties the timer to its owner: if that object is destroyed first, the callback
        // never runs.
        QTimer::singleShot(delay, context, std::move(run));
    }
};

// More changed runs than this are redrawn as one span rather than one notice each.
constexpr int maximumRuns = 64;

// Indexed by the Column value, so the order must match the enum. The names are also what setSort()
// saves: after a rename a stored sort is no longer recognised and the default stays.
const char16_t *const kIdentifiers[] = {u"nick",  u"share",  u"description", u"tag",   u"connection",
                                        u"email", u"client", u"mode",        u"slots", u"hubs"};

bool isAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Code-point order (UTF-16 order differs above the surrogates); canonically equivalent texts are
// made equal by composing the keys beforehand.
int compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Moves surrogates above the rest of the 16-bit range: U+FF5E becomes F75E and the lead
        // unit D83D becomes F83D, so the character above U+FFFF sorts last, as its code point
        // does. If only one unit is D800 or more, the plain comparison is already right.
        auto fix = [](char16_t c) -> char16_t {
            if (c >= 0xD800 && c <= 0xDFFF)
                return char16_t(c + 0x2000);
            if (c >= 0xE000)
                return char16_t(c - 0x800);
            return c;
        };
        if (x >= 0xD800 && y >= 0xD800) {
            x = fix(x);
            y = fix(y);
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString composed(QString text)
{
    return isAscii(text) ? text : text.normalized(QString::NormalizationForm_C);
}

bool numberColumn(HubUserTable::Column c)
{
    return c == HubUserTable::Column::share || c == HubUserTable::Column::slotCount;
}

QString textValue(const HubUser &u, HubUserTable::Column column)
{
    using C = HubUserTable::Column;
    switch (column) {
    case C::nick: return u.nick;
    case C::description: return u.description;
    case C::tag: return u.tag;
    case C::connection: return u.connection;
    case C::email: return u.email;
    case C::client: return HubUserTable::tagClient(HubUserTag(u.tag));
    case C::mode: return HubUserTag(u.tag).modeTitle().value_or(QString());
    case C::hubs: return HubUserTag(u.tag).hubs.value_or(QString());
    case C::share:
    case C::slotCount: break;
    }
    return QString();
}

qint64 numberValue(const HubUser &u, HubUserTable::Column column)
{
    if (column == HubUserTable::Column::share)
        return u.share;
    // No slot count becomes -1, which sorts below a real 0.
    return HubUserTag(u.tag).slotCount.value_or(-1);
}

// The needle must already be folded, as arrange() does once for all users; an empty one would
// match anybody with a non-empty field.
bool matches(const HubUser &u, const QString &folded)
{
    for (const QString *field : {&u.nick, &u.description, &u.tag, &u.email})
        if (!field->isEmpty() && TextFolding::fold(*field).contains(folded))
            return true;
    return false;
}

using Runs = std::vector<std::pair<int, int>>; // first and last row of each run

// Rows must come in ascending order: 3, 4, 5, 9 give the runs 3-5 and 9-9.
void addToRuns(Runs &runs, int row)
{
    if (!runs.empty() && runs.back().second == row - 1)
        runs.back().second = row;
    else
        runs.emplace_back(row, row);
}

Runs runsOf(const QSet<qsizetype> &rows)
{
    std::vector<qsizetype> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    Runs runs;
    for (const qsizetype row : sorted)
        addToRuns(runs, int(row));
    return runs;
}

}

// How a rebuild turns the rows shown into the new ones: the row steps as runs (removals in old
// rows, bottom-up; insertions and changed records in new rows, top-down), or a reset when there
// are none. Worked out on the worker, so the main thread only applies it.
struct HubUserTable::Plan {
    qint64 basis = 0;
    Arrangement next;
    bool identical = false;
    bool reset = false;
    Runs removed;
    Runs inserted;
    Runs changed;

    void diff(const QList<HubUser> &old)
    {
        // The size test comes first because std::equal would otherwise read past the end of a
        // shorter new list.
        identical = old.size() == next.rows.size() && std::equal(old.begin(), old.end(), next.rows.begin());
        if (identical)
            return;
        const std::optional<HubUserRowSteps> steps = HubUserRowSteps::make(old, next.rows);
        reset = !steps;
        if (!steps)
            return;
        removed = runsOf(steps->removed);
        inserted = runsOf(steps->inserted);
        changed = runsOf(steps->changed);
    }
};

HubUserTable::HubUserTable(UserDefaults *defaults, std::shared_ptr<Clock> clock, QObject *parent)
    : QAbstractTableModel(parent), m_defaults(defaults),
      m_clock(clock ? std::move(clock) : std::make_shared<SteadyClock>())
{
    if (!m_defaults)
        return;
    const QVariantMap saved = m_defaults->dictionary(sortKey_).value_or(QVariantMap());
    const QVariant name = saved.value(QStringLiteral("column"));
    const QVariant up = saved.value(QStringLiteral("ascending"));
    // Both halves must be there with the right type, or the whole saved sort is ignored.
    if (name.typeId() != QMetaType::QString || up.typeId() != QMetaType::Bool)
        return;
    if (const auto c = column(name.toString())) {
        m_sort = *c;
        m_ascending = up.toBool();
    }
}


QString HubUserTable::identifier(Column c) { return QString::fromUtf16(kIdentifiers[int(c)]); }

std::optional<HubUserTable::Column> HubUserTable::column(const QString &identifier)
{
    for (int i = 0; i < columnCount_; ++i)
        if (identifier == QStringView(kIdentifiers[i]))
            return Column(i);
    return std::nullopt;
}

std::optional<int> HubUserTable::rowOf(const QString &nick) const
{
    const auto it = m_rowByNick.constFind(nick);
    return it == m_rowByNick.constEnd() ? std::nullopt : std::optional(*it);
}

void HubUserTable::show(HubUserList *list)
{
    if (list == m_list.data() && (list || !m_list))
        return;
    QObject::disconnect(m_watch);
    m_list = list;
    beginResetModel();
    m_rows.clear();
    m_rowByNick.clear();
    ++m_rowsGeneration;
    endResetModel();
    ++m_rowsVersion;
    emit rowsVersionChanged(m_rowsVersion);
    select({});
    if (list)
        m_watch = connect(list, &HubUserList::versionChanged, this, [this] { refresh(false); });
    refresh(true);
}

// An unchanged set ends here without a signal, so an observer may hand the selection back without
// causing a loop.
void HubUserTable::select(const QSet<QString> &nicks)
{
    if (nicks == m_selection)
        return;
    m_selection = nicks;
    ++m_selectionVersion;
    emit selectionVersionChanged(m_selectionVersion);
}

QList<HubUser> HubUserTable::selectedUsers() const
{
    // The set has no order, so the rows are gathered and sorted to return users as the table shows
    // them; nicks without a row are left out.
    std::vector<int> rows;
    for (const QString &nick : m_selection)
        if (const auto row = rowOf(nick))
            rows.push_back(*row);
    std::sort(rows.begin(), rows.end());
    QList<HubUser> out;
    for (int row : rows)
        out.append(m_rows.at(row));
    return out;
}

void HubUserTable::setSort(Column c, bool ascending)
{
    if (c == m_sort && ascending == m_ascending)
        return;
    m_sort = c;
    m_ascending = ascending;
    if (m_defaults)
        m_defaults->set(sortKey_, QVariantMap{{QStringLiteral("column"), identifier(c)},
                                              {QStringLiteral("ascending"), ascending}});
    refresh(true);
}

void HubUserTable::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    refresh(true);
}

// A view may pass -1 for no sort column; the current sort then stays.
void HubUserTable::sort(int c, Qt::SortOrder order)
{
    if (c >= 0 && c < columnCount_)
        setSort(Column(c), order == Qt::AscendingOrder);
}

void HubUserTable::refresh(bool immediately)
{
    m_pending = true;
    // A pass that is waiting or running picks the request up.
    if (m_working)
        return;
    m_working = true;
    auto delay = std::chrono::milliseconds(0);
    if (!immediately && m_lastRefresh) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - *m_lastRefresh);
        // With the last pass 100 ms ago the wait is coalescing less 100 ms; once more than
        // coalescing has gone by, the difference is negative and becomes 0.
        delay = std::max(std::chrono::milliseconds(0), coalescing - since);
    }
    // Even without a wait the pass starts from the event loop, so several calls in a row, such as
    // a new filter and a new sort, end in one pass.
    if (delay.count() > 0)
        m_clock->after(delay, this, [this] { startPass(); });
    else
        QTimer::singleShot(0, this, [this] { startPass(); });
}

void HubUserTable::startPass()
{
    // Cleared before the directory is read: a change that comes later sets it again and gets its
    // own pass.
    m_pending = false;
    QHash<QString, HubUser> users = m_list ? m_list->directory().users : QHash<QString, HubUser>();
    auto promise = std::make_shared<QPromise<std::shared_ptr<Plan>>>();
    QFuture<std::shared_ptr<Plan>> future = promise->future();
    promise->start();
    // The worker gets its own (implicitly shared) copies and lets go of the old rows before it
    // reports, so the main thread changes them without a copy.
    QThreadPool::globalInstance()->start(
        [promise, users, old = m_rows, basis = m_rowsGeneration, sort = m_sort, ascending = m_ascending,
         filter = m_filter]() mutable {
            auto plan = std::make_shared<Plan>();
            plan->basis = basis;
            plan->next = arrange(users, sort, ascending, filter);
            plan->diff(old);
            old = {};
            users = {};
            promise->addResult(std::move(plan));
            promise->finish();
        });
    // Given this as context, the continuation runs on the table's thread, and not at all once the
    // table is destroyed.
    future.then(this, [this](std::shared_ptr<Plan> plan) { install(std::move(plan)); });
}

void HubUserTable::install(std::shared_ptr<Plan> plan)
{
    m_lastRefresh = m_clock->now();
    if (plan->basis != m_rowsGeneration) {
        // The rows were emptied while the pass ran: compare against what is shown now.
        Plan again;
        again.next = std::move(plan->next);
        again.diff(m_rows);
        *plan = std::move(again);
    }
    if (!plan->identical) {
        applyRows(*plan);
        ++m_rowsVersion;
        emit rowsVersionChanged(m_rowsVersion);
    }
    // A selected nick that left the hub or is hidden by the filter is dropped; it does not come
    // back to the selection when its row returns.
    QSet<QString> kept;
    for (const QString &nick : m_selection)
        if (m_rowByNick.contains(nick))
            kept.insert(nick);
    if (kept != m_selection)
        select(kept);
    // Lowered only after the signals above: a refresh() called from one of their handlers just
    // sets m_pending, which the next test picks up.
    m_working = false;
    if (m_pending)
        refresh(false);
    emit refreshed();
}

void HubUserTable::applyRows(Plan &plan)
{
    Arrangement &next = plan.next;
    ++m_rowsGeneration;
    if (plan.reset) {
        beginResetModel();
        m_rows = std::move(next.rows);
        m_rowByNick = std::move(next.index);
        endResetModel();
        return;
    }
    // Bottom-up keeps the old row numbers true: with rows 1 and 4-5 to go, removing 1 first would
    // turn 4-5 into 3-4.
    for (auto run = plan.removed.rbegin(); run != plan.removed.rend(); ++run) {
        beginRemoveRows(QModelIndex(), run->first, run->second);
        m_rows.remove(run->first, run->second - run->first + 1);
        endRemoveRows();
    }
    // Top-down, since these are final positions: for a, b becoming x, a, y, b, x goes in at 0 and
    // then y at 2, by which time a holds row 1.
    for (const auto &run : plan.inserted) {
        beginInsertRows(QModelIndex(), run.first, run.second);
        m_rows.insert(run.first, run.second - run.first + 1, HubUser());
        // The blanks get their records before endInsertRows(), when views begin to read the new
        // rows.
        std::copy(next.rows.begin() + run.first, next.rows.begin() + run.second + 1, m_rows.begin() + run.first);
        endInsertRows();
    }
    // Same users in the same places now; the records take the new values.
    m_rows = std::move(next.rows);
    // Replaced before dataChanged goes out, so a handler that calls rowOf() gets the new places.
    m_rowByNick = std::move(next.index);
    if (int(plan.changed.size()) > maximumRuns) {
        emit dataChanged(index(plan.changed.front().first, 0), index(plan.changed.back().second, columnCount_ - 1));
        return;
    }
    for (const auto &run : plan.changed)
        emit dataChanged(index(run.first, 0), index(run.second, columnCount_ - 1));
}

// Runs on a pool thread, so it must not touch the table's members; all it needs comes in as
// arguments. Keys are worked out once per user, before sorting, rather than in every comparison.
HubUserTable::Arrangement HubUserTable::arrange(const QHash<QString, HubUser> &users, Column sort, bool ascending,
                                                const QString &filter)
{
    struct Candidate {
        // Candidates only point at the users' records, so the hash must stay unchanged until the
        // rows are copied out.
        const HubUser *user;
        qint64 number = 0;
        int rank = 0;
        QString key;
        QString name;
    };
    const QString wanted = TextFolding::foldTrimmed(filter);
    std::vector<Candidate> candidates;
    candidates.reserve(std::size_t(users.size()));
    const bool numbers = numberColumn(sort);
    for (const HubUser &u : users) {
        if (!wanted.isEmpty() && !matches(u, wanted))
            continue;
        Candidate c{&u};
        c.name = composed(sortKey(u.nick));
        if (numbers) {
            c.number = numberValue(u, sort);
        } else {
            // When sorting by nick, operators get rank 0 and everybody else 1; rank is compared
            // without regard to the direction, so operators stay on top in descending order too.
            c.rank = sort == Column::nick && !u.isOperator ? 1 : 0;
            c.key = sort == Column::nick ? c.name : composed(sortKey(textValue(u, sort)));
        }
        candidates.push_back(std::move(c));
    }
    // The last tie-break is the nick, unique within a hub: the order is total, so a plain sort
    // gives what a stable one would.
    auto tieBreak = [](const Candidate &a, const Candidate &b) {
        // Bob and bob share a name key, so the raw nick decides and B (0x42) comes first. The
        // direction is ignored here: equal values list their nicks upwards either way.
        if (const int byName = compareCodePoints(a.name, b.name))
            return byName < 0;
        return compareCodePoints(a.user->nick, b.user->nick) < 0;
    };
    if (numbers) {
        std::sort(candidates.begin(), candidates.end(), [&](const Candidate &a, const Candidate &b) {
            if (a.number != b.number)
                return ascending ? a.number < b.number : a.number > b.number;
            return tieBreak(a, b);
        });
    } else {
        std::sort(candidates.begin(), candidates.end(), [&](const Candidate &a, const Candidate &b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            // Users with nothing in the column go last in both directions.
            if (a.key.isEmpty() != b.key.isEmpty())
                return b.key.isEmpty();
            if (const int byKey = compareCodePoints(a.key, b.key))
                return ascending ? byKey < 0 : byKey > 0;
            return tieBreak(a, b);
        });
    }
    Arrangement out;
    out.rows.reserve(qsizetype(candidates.size()));
    out.index.reserve(qsizetype(candidates.size()));
    for (const Candidate &c : candidates) {
        out.index.insert(c.user->nick, int(out.rows.size()));
        out.rows.append(*c.user);
    }
    return out;
}

// Makes numbers inside text sort by value: user9 and user10 become user000000000009 and
// user000000000010, so 9 comes first. Text is lower-cased, and digit runs of 12 or more are kept
// as they are. a1 and a01 get the same key, which leaves the order to the tie-break.
QString HubUserTable::sortKey(const QString &text)
{
    // Computed for every user of a hub on each arrangement: ASCII text, the common case, is
    // lower-cased by hand and left shared when it has no capitals.
    bool ascii = true;
    bool capitals = false;
    bool digits = false;
    for (const QChar c : text) {
        const char16_t x = c.unicode();
        if (x >= 0x80)
            ascii = false;
        else if (x >= u'A' && x <= u'Z')
            capitals = true;
        else if (x >= u'0' && x <= u'9')
            digits = true;
    }
    QString lower;
    if (!ascii) {
        lower = text.toLower();
    } else if (capitals) {
        lower = text;
        for (QChar &c : lower)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
    } else {
        lower = text;
    }
    if (!digits)
        return lower;
    static constexpr char zeros[] = "000000000000";
    QString out;
    out.reserve(lower.size() + 24);
    const QChar *p = lower.constData();
    const qsizetype n = lower.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < u'0' || p[i] > u'9') {
            out.append(p[i++]);
            continue;
        }
        qsizetype j = i;
        while (j < n && p[j] >= u'0' && p[j] <= u'9')
            ++j;
        if (j - i < 12)
            out.append(QLatin1StringView(zeros, 12 - (j - i)));
        out.append(p + i, j - i);
        i = j;
    }
    return out;
}

int HubUserTable::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int HubUserTable::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant HubUserTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= columnCount_)
        return {};
    const HubUser &u = m_rows.at(index.row());
    const Column c = Column(index.column());
    if (role == Qt::DisplayRole) {
        if (c == Column::share)
            return FileSize::text(u.share);
        if (c == Column::slotCount) {
            const auto n = HubUserTag(u.tag).slotCount;
            // No slot count shows as an empty cell, not as the -1 that UserRole gives.
            return n ? QLocale().toString(*n) : QString();
        }
        return textValue(u, c);
    }
    if (role == Qt::ToolTipRole && (c == Column::tag || c == Column::client))
        return HubUserTag(u.tag).summary();
    // Number columns give the raw value; every other column gives the row's nick, whatever text
    // the cell shows.
    if (role == Qt::UserRole) {
        if (numberColumn(c))
            return numberValue(u, c);
        return u.nick;
    }
    return {};
}

QVariant HubUserTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The column's identifier, the same name setSort() saves; other roles go to the base class.
    if (orientation == Qt::Horizontal && role == Qt::UserRole && section >= 0 && section < columnCount_)
        return identifier(Column(section));
    return QAbstractTableModel::headerData(section, orientation, role);
}
