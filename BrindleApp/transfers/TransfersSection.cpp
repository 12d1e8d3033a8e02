/*
 * Narrows, sorts and flattens the rows, sums them for the footer and turns a selection into menu
 * entries with their targets. The usual path filters and sorts top-level rows first and then
 * inserts the children of the expanded ones; menu commands instead search all rows with every
 * child laid out. Row ids are the link between the sets of selected or expanded rows and the row
 * lists, which are passed in anew on each call. Apart from the direction filter, which is read
 * from and written to the user defaults, the functions work on their arguments alone.
 */
#include "BrindleApp/transfers/TransfersSection.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

// --- direction

QString TransferDirection::raw(TransferDirectionFilter filter)
{
    // These words are what store saves and load reads back. Changing one makes an earlier saved
    // choice unknown, and load then falls back to all.
    switch (filter) {
    case TransferDirectionFilter::all:
        return QStringLiteral("all");
    case TransferDirectionFilter::downloads:
        return QStringLiteral("downloads");
    case TransferDirectionFilter::uploads:
        return QStringLiteral("uploads");
    }
    return QStringLiteral("all");
}

std::optional<TransferDirectionFilter> TransferDirection::fromRaw(const QString &raw)
{
    // A new filter has to join this list as well as raw; otherwise it can be saved but not loaded
    // again.
    for (auto f : {TransferDirectionFilter::all, TransferDirectionFilter::downloads, TransferDirectionFilter::uploads})
        if (TransferDirection::raw(f) == raw)
            return f;
    return std::nullopt;
}

QList<WorkspaceSectionTab<TransferDirectionFilter>> TransferDirection::tabs()
{
    return {{L10n::tr(ru("Все")), TransferDirectionFilter::all},
            {L10n::tr(ru("Скачивание")), TransferDirectionFilter::downloads},
            {L10n::tr(ru("Отдача")), TransferDirectionFilter::uploads}};
}

TransferDirectionFilter TransferDirection::load(const UserDefaults &defaults)
{
    const auto stored = defaults.string(key);
    // A missing setting and an unknown word both lead to all, so no row is hidden by a value that
    // can't be read.
    return stored ? fromRaw(*stored).value_or(TransferDirectionFilter::all) : TransferDirectionFilter::all;
}

void TransferDirection::store(UserDefaults &defaults, TransferDirectionFilter filter)
{
    defaults.set(key, raw(filter));
}

bool TransferDirection::passes(TransferDirectionFilter filter, FinishedTransfer::Direction direction)
{
    switch (filter) {
    case TransferDirectionFilter::all:
        return true;
    case TransferDirectionFilter::downloads:
        return direction == FinishedTransfer::Direction::download;
    case TransferDirectionFilter::uploads:
        return direction == FinishedTransfer::Direction::upload;
    }
    return true;
}

// --- rows

TransfersSection::Rows TransfersSection::visible(const Rows &rows, const QString &filter,
                                                 TransferDirectionFilter direction, const Less &less)
{
    // Only top-level rows are tested, and a kept file brings all its connections along, even those
    // that don't match the filter themselves.
    Rows kept;
    for (const TransferRow &row : rows)
        if (row.matches(filter) && TransferDirection::passes(direction, row.direction))
            kept.push_back(row);
    // Stable, so rows that compare equal hold their places from one refresh to the next as long as
    // the input order does. An empty comparison leaves the input order as it is.
    if (less)
        std::stable_sort(kept.begin(), kept.end(), less);
    return kept;
}

namespace {
TransfersSection::Rows expand(const TransfersSection::Rows &rows, const std::function<bool(const QString &)> &open)
{
    // Children go right behind their parent, one level deep. The parent's copy still carries its
    // children, so code that walks the result meets each connection twice: inside the file row and
    // as a row of its own.
    TransfersSection::Rows out;
    for (const TransferRow &row : rows) {
        out.push_back(row);
        if (row.children && open(row.id))
            out.insert(out.end(), row.children->begin(), row.children->end());
    }
    return out;
}
}

TransfersSection::Rows TransfersSection::shown(const Rows &rows, const QSet<QString> &expanded)
{
    return expand(rows, [&](const QString &id) { return expanded.contains(id); });
}

TransfersSection::Rows TransfersSection::flattened(const Rows &rows)
{
    return expand(rows, [](const QString &) { return true; });
}

TransfersSection::Rows TransfersSection::selected(const Rows &rows, const QSet<QString> &selection)
{
    // The result follows the table's order, not that of the set. A selected connection is found
    // even while its file is collapsed, because every child is laid out first.
    Rows out;
    for (TransferRow &row : flattened(rows))
        if (selection.contains(row.id))
            out.push_back(std::move(row));
    return out;
}

QList<UserMenuPerson> TransfersSection::people(const Rows &rows, const UploadPeer &uploadPeer)
{
    QList<UserMenuPerson> out;
    // A person reached both through a file and through its selected connection is listed once. The
    // linear search keeps the order in which people first appear.
    const auto add = [&](const QString &nick, std::optional<QString> hub) {
        UserMenuPerson p{nick, std::move(hub)};
        if (!out.contains(p))
            out.append(p);
    };
    for (const TransferRow &row : rows) {
        // A file row stands for all its sources. One without connections matches none of the
        // branches and adds nobody.
        if (row.isFile() && row.children) {
            for (const TransferRow &child : *row.children)
                if (const auto *c = std::get_if<TransferRow::Connection>(&child.kind))
                    add(c->source.nickname, c->source.hubAddress);
        } else if (const auto *c = std::get_if<TransferRow::Connection>(&row.kind)) {
            add(c->source.nickname, c->source.hubAddress);
        } else if (const auto *u = std::get_if<TransferRow::Upload>(&row.kind)) {
            // The person comes from the callback, not from the row's own user text; without a
            // callback or a nickname the upload is passed over. An empty hub becomes an unset one.
            const auto peer = uploadPeer ? uploadPeer(u->record) : std::nullopt;
            if (peer && !peer->first.isEmpty())
                add(peer->first, peer->second.isEmpty() ? std::nullopt : std::optional<QString>(peer->second));
        } else if (const auto *w = std::get_if<TransferRow::Waiting>(&row.kind)) {
            add(w->person.nickname, w->person.hub);
        }
    }
    return out;
}

TransfersSection::Footer TransfersSection::footer(const Rows &visibleRows)
{
    Footer f;
    for (const TransferRow &row : visibleRows) {
        if (row.isFile()) {
            ++f.files;
            if (row.speed && *row.speed > 0)
                ++f.activeFiles;
            // Connections are counted through their file, and a connection row adds nothing by
            // itself. Expanded children therefore don't change the sums: a file with sources at
            // 100 and 50 adds 150 once.
            f.connections += row.children ? int(row.children->size()) : 0;
            f.downloadSpeed += row.speed.value_or(0);
        }
        if (row.isWaiting())
            ++f.waiting;
        if (row.direction == FinishedTransfer::Direction::upload) {
            ++f.uploads;
            if (row.speed && *row.speed > 0)
                ++f.activeUploads;
            f.uploadSpeed += row.speed.value_or(0);
        }
    }
    return f;
}

QString TransfersSection::footerSpeed(double bytesPerSecond)
{
    // The total reads as zero when nothing moves, where a single row would show a dash.
    return bytesPerSecond > 0 ? TransferFormat::speed(bytesPerSecond) : L10n::tr(ru("0 Б/с"));
}

TransfersSection::Targets TransfersSection::targets(const Rows &selectedRows)
{
    Targets t;
    for (const TransferRow &row : selectedRows) {
        // A selected connection puts its download's job here too, so jobs can hold more than
        // files, which takes whole file rows alone.
        if (const auto job = row.jobID())
            t.jobs.insert(*job);
        if (const auto *u = std::get_if<TransferRow::Upload>(&row.kind))
            t.uploads.insert(u->record);
        if (const auto *f = std::get_if<TransferRow::File>(&row.kind))
            t.files.insert(f->job);
        if (const auto *w = std::get_if<TransferRow::Waiting>(&row.kind))
            t.waitingPeople.push_back(w->person);
        if (const auto *c = std::get_if<TransferRow::Connection>(&row.kind))
            t.connections.emplace_back(c->job, c->source);
        // Empty and relative folders are left out, and a folder shared by several rows is listed
        // once.
        if (row.folder.startsWith(QLatin1Char('/')) && !t.folders.contains(row.folder))
            t.folders << row.folder;
    }
    // Sorted so that the list doesn't depend on how the table is ordered.
    std::sort(t.folders.begin(), t.folders.end());
    return t;
}

std::optional<QUuid> TransfersSection::primaryJob(const Rows &rows, const QSet<QString> &clicked)
{
    // The first clicked row in table order decides alone. If it is an upload or a resting person
    // the answer is empty, even when a later clicked row has a job.
    for (const TransferRow &row : flattened(rows))
        if (clicked.contains(row.id))
            return row.jobID();
    return std::nullopt;
}

QString TransfersSection::emptyTitle(TransferDirectionFilter direction)
{
    switch (direction) {
    case TransferDirectionFilter::downloads:
        return L10n::tr(ru("Нет скачиваний"));
    case TransferDirectionFilter::uploads:
        return L10n::tr(ru("Нет отдач"));
    case TransferDirectionFilter::all:
        break;
    }
    return L10n::tr(ru("Ничего не передаётся"));
}

QString TransfersSection::durationText(double seconds)
{
    // At least one second is shown, so 0.2 reads as 1 s and not as zero.
    const double rounded = std::max(1.0, std::round(seconds));
    // Checked before the cast below, as a double that is infinite or too large has no qint64
    // value.
    if (!std::isfinite(rounded) || rounded > 9.0e15)
        return QStringLiteral("—");
    const qint64 whole = qint64(rounded);
    if (seconds >= 3600) {
        // Hours are shown with whole minutes and the odd seconds dropped: 3725 gives 62 minutes,
        // thus 1 h 2 min. A zero remainder is left out, so 7200 is just 2 h.
        const qint64 minutes = whole / 60;
        return minutes % 60 ? L10n::tr(ru("{0} ч {1} мин", minutes / 60, minutes % 60))
                            : L10n::tr(ru("{0} ч", minutes / 60));
    }
    // 125 gives 2 min 5 s, and 120 gives 2 min.
    if (seconds >= 60)
        return whole % 60 ? L10n::tr(ru("{0} мин {1} с", whole / 60, whole % 60)) : L10n::tr(ru("{0} мин", whole / 60));
    return L10n::tr(ru("{0} с", whole));
}

QString TransfersSection::timeLeftText(const TransferRow &row)
{
    // The same conditions as in timeLeftValue, so a row that shows this dash is also one that
    // sorts as never. The two need to change together.
    if (!row.speed || !(*row.speed > 1) || row.done >= row.total)
        return QStringLiteral("—");
    const double seconds = double(row.total - row.done) / *row.speed;
    if (!std::isfinite(seconds))
        return QStringLiteral("—");
    return durationText(seconds);
}

// --- progress texts

QString TransferProgressText::percent(qint64 done, qint64 total)
{
    // Nothing done yet gives an empty text, not "0 %", and text relies on that to stay empty too.
    if (total < 1 || done < 1)
        return {};
    const double fraction = std::clamp(double(done) / double(total), 0.0, 1.0);
    // Keeps an unfinished transfer from reading as complete: 999,999 of 1,000,000 would round to
    // 100 with one digit, but is held at 99.9.
    const double value = std::min(fraction, done < total ? 0.999 : 1.0);
    QLocale locale;
    // One fraction digit at most, and none when it is zero ("42,5 %", "100 %").
    QString number = locale.toString(value * 100, 'f', 1);
    // Built from the locale's own separator and zero, so the ending is recognised where the digits
    // or the decimal sign differ.
    const QString zero = locale.decimalPoint() + locale.zeroDigit();
    if (number.endsWith(zero))
        number.chop(zero.size());
    // Russian writes a blank before the sign; English does not.
    const QString gap = locale.language() == QLocale::Russian ? QStringLiteral("\u00A0") : QString();
    return number + gap + locale.percent();
}

QString TransferProgressText::text(qint64 done, qint64 total)
{
    const QString p = percent(done, total);
    if (p.isEmpty())
        return {};
    return FileSize::text(done) + QStringLiteral(" (") + p + QLatin1Char(')');
}

QString TransferProgressText::help(qint64 done, qint64 total)
{
    // Asks for a known total only, so a transfer that has not received a byte still gets its help
    // text.
    if (total < 1)
        return {};
    return L10n::tr(ru("Загружено {0} из {1}", FileSize::text(done), FileSize::text(total)));
}

std::optional<double> TransferProgressText::pie(qint64 done, qint64 total)
{
    // Unset rather than 0, which lets the caller tell a transfer not yet begun from a share to
    // draw.
    if (done < 1 || total < 1)
        return std::nullopt;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

// --- the row menu

TransfersMenuModel TransfersMenuModel::make(const TransfersSection::Rows &rows, const QSet<QString> &selection,
                                            bool hasUserMenu, bool hasSearchSources,
                                            const TransfersSection::UploadPeer &uploadPeer)
{
    TransfersMenuModel m;
    // Targets and people are both drawn from this one list, so an entry and its command concern
    // the same rows. Ids without a row left in the table drop out here.
    const TransfersSection::Rows chosen = TransfersSection::selected(rows, selection);
    m.targets = TransfersSection::targets(chosen);
    const auto &t = m.targets;
    // People are gathered only when there is a menu for them, which also spares the uploadPeer
    // calls.
    if (hasUserMenu) {
        m.people = TransfersSection::people(chosen, uploadPeer);
        if (!m.people.isEmpty())
            m.entries.push_back({Item::userMenu, QString()});
    }
    if (!t.folders.isEmpty())
        m.entries.push_back({Item::openFolders, t.folders.size() == 1
                                                    ? L10n::tr(ru("Открыть папку в файловом менеджере"))
                                                    : L10n::tr(ru("Открыть папки в файловом менеджере"))});
    if (!t.jobs.isEmpty()) {
        // These two commands lead to one job. With several jobs the entries stay in the menu but
        // carry false; the others below take any number.
        const bool one = t.jobs.size() == 1;
        m.entries.push_back({Item::showInQueue, L10n::tr(ru("Показать в загрузках")), one});
        if (hasSearchSources)
            m.entries.push_back({Item::searchSources, L10n::tr(ru("Искать другие источники")), one});
        m.entries.push_back({Item::copyMagnets, L10n::tr(ru("Скопировать magnet-ссылку"))});
        m.entries.push_back({Item::pause, L10n::tr(ru("Пауза"))});
    }
    if (!t.waitingPeople.empty())
        m.entries.push_back({Item::retryNow, L10n::tr(ru("Попробовать сейчас"))});
    if (!t.connections.empty())
        m.entries.push_back({Item::closeConnections, t.connections.size() == 1 ? L10n::tr(ru("Закрыть соединение"))
                                                                               : L10n::tr(ru("Закрыть соединения"))});
    // Goes by files, not jobs: selecting just a connection must not offer to delete the whole
    // download it belongs to.
    if (!t.files.isEmpty())
        m.entries.push_back({Item::removeFromQueue, L10n::tr(ru("Удалить из очереди")), true,
                             L10n::tr(ru("Незавершённые части удаляются, скачанные файлы остаются на месте."))});
    if (!t.uploads.isEmpty())
        m.entries.push_back({Item::stopUploads, L10n::tr(ru("Остановить отдачу"))});
    return m;
}

const TransfersMenuModel::Entry *TransfersMenuModel::entry(Item item) const
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.item == item; });
    // The pointer leads into entries, so it lasts only while the model lives and that list is
    // unchanged. An item that was not offered gives null.
    return it == entries.end() ? nullptr : &*it;
}

bool TransfersMenuModel::contains(Item item) const { return entry(item) != nullptr; }
