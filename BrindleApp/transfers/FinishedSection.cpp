/*
 * Supplies the texts and rules of the finished transfers list and carries out its actions. The
 * FinishedSection functions work from their arguments alone, while FinishedSectionState holds the
 * direction, filter, selection and preview path and looks entries up by id in the history it
 * refers to. File actions pass through locate, which searches again at the moment of use and
 * reports failure through the history's message. Selection and preview path follow each other
 * through move, previewChanged and selectionChanged.
 */
#include "BrindleApp/transfers/FinishedSection.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/RussianPlural.h"
#include "BrindleApp/transfers/TransfersSection.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using Way = FinishedTransfer::Direction;

// An empty direction stands for both ways; clearIDs, canClear and clearTitle read it the same way.
QList<WorkspaceSectionTab<FinishedSection::Direction>> FinishedSection::tabs()
{
    return {{L10n::tr(ru("Все")), std::nullopt},
            {L10n::tr(ru("Скачивание")), Way::download},
            {L10n::tr(ru("Отдача")), Way::upload}};
}

// An absent or unknown value falls through to optionCommandR, so a damaged setting still gives a
// working shortcut.
FinishedFolderShortcut FinishedSection::shortcutFromRaw(const std::optional<QString> &raw)
{
    if (raw == QStringLiteral("optionCommandO"))
        return FinishedFolderShortcut::optionCommandO;
    if (raw == QStringLiteral("controlCommandO"))
        return FinishedFolderShortcut::controlCommandO;
    return FinishedFolderShortcut::optionCommandR;
}

QString FinishedSection::shortcutText(FinishedFolderShortcut shortcut)
{
    switch (shortcut) {
    case FinishedFolderShortcut::optionCommandO:
        return QStringLiteral("Ctrl+Alt+O");
    case FinishedFolderShortcut::controlCommandO:
        // Command is Ctrl here and Option is Alt, so the Control key of that chord is Meta.
        return QStringLiteral("Ctrl+Meta+O");
    // Leaves the switch for the final return, which also serves as the fallback for a value
    // outside the enum.
    case FinishedFolderShortcut::optionCommandR:
        break;
    }
    return QStringLiteral("Ctrl+Alt+R");
}

bool FinishedSection::isAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~'));
}

// An entry with no recorded state isn't counted as missing, so its actions stay enabled until a
// check says otherwise. Compare previewable, which leaves such entries out.
bool FinishedSection::isMissing(const FinishedTransfer &entry, const QHash<QUuid, FinishedFileState> &states)
{
    const auto state = states.constFind(entry.id);
    return isAbsolute(entry.path) && state != states.cend() && state->kind == FinishedFileState::Kind::missing;
}

QString FinishedSection::durationText(double elapsed)
{
    // NaN, infinity and negative times show a dash; zero is still formatted as a duration.
    if (!std::isfinite(elapsed) || elapsed < 0)
        return QStringLiteral("—");
    return TransfersSection::durationText(elapsed);
}

QString FinishedSection::usersHelp(const FinishedTransfer &entry, const std::function<QString(const QString &)> &hubTitle)
{
    QStringList titles;
    for (const auto &user : entry.users) {
        // The callback may be empty, in which case the raw hub value is shown.
        const QString t = hubTitle ? hubTitle(user.hub) : user.hub;
        // Normalizing to the composed form makes titles that look the same but are encoded
        // differently, such as a letter with a separate accent, count as one.
        const QString canonical = t.normalized(QString::NormalizationForm_C);
        if (!titles.contains(canonical))
            titles << canonical;
    }
    // Sorting keeps the text independent of the order in which the users are stored.
    std::sort(titles.begin(), titles.end());
    const QString hubs = titles.join(QStringLiteral(", "));
    if (hubs.isEmpty())
        return entry.userNames();
    return L10n::tr(ru("{0}\nХаб: {1}", entry.userNames(), hubs));
}

QString FinishedSection::nameHelp(const FinishedTransfer &entry)
{
    if (!entry.tth)
        return entry.path;
    return entry.path + QStringLiteral("\nTTH: ") + *entry.tth;
}

QString FinishedSection::folderHelp(const FinishedTransfer &entry)
{
    if (entry.direction == Way::upload)
        return L10n::tr(ru("Папка в раздаче: {0}", entry.folder()));
    return entry.folder();
}

QString FinishedSection::sizeHelp(const FinishedTransfer &entry)
{
    if (entry.direction == Way::upload)
        return L10n::tr(ru("Отдано: {0}", FileSize::text(entry.transferred)));
    return {};
}

QString FinishedSection::groupSummary(const FinishedHistoryPage::Group &group)
{
    return RussianPlural::files(group.count) + QStringLiteral(", ") + FileSize::text(group.bytes);
}

int FinishedSection::pages(qint64 total)
{
    const qint64 size = FinishedHistoryPage::pageSize;
    // Rounds up: were the page size 100, 100 entries would give one page and 101 would give (101 +
    // 99) / 100 = 2. An empty history still has one page, so the bar never reads "1 of 0".
    return total > 0 ? int((total + size - 1) / size) : 1;
}

QString FinishedSection::countText(const FinishedHistoryPage &page)
{
    return L10n::tr(ru("Показано: {0} из {1}", qint64(page.rows().size()), page.total));
}

QString FinishedSection::pageText(const FinishedHistoryPage &page)
{
    // The page index counts from zero, hence the added one.
    return L10n::tr(ru("Страница {0} из {1}", page.index + 1, pages(page.total)));
}

QString FinishedSection::clearTitle(FinishedSection::Direction direction)
{
    if (!direction)
        return L10n::tr(ru("Очистить всю историю передач?"));
    return *direction == Way::download ? L10n::tr(ru("Очистить историю загрузок?"))
                                             : L10n::tr(ru("Очистить историю отдач?"));
}

QSet<QUuid> FinishedSection::clearIDs(const FinishedTransfers &entries, FinishedSection::Direction direction)
{
    QSet<QUuid> ids;
    for (const FinishedTransfer &e : entries)
        if (!direction || e.direction == *direction)
            ids.insert(e.id);
    return ids;
}

// The order of the checks matters: loading is tested before the filter, so an unfinished load is
// never reported as an empty history or a failed search.
std::optional<FinishedSection::EmptyState> FinishedSection::emptyState(bool hasRows, bool updating, bool loading,
                                                                       const QString &filter)
{
    if (hasRows || updating)
        return std::nullopt;
    if (loading)
        return EmptyState{L10n::tr(ru("Загрузка истории…")), QStringLiteral("clock"), QString()};
    // Only spaces and tabs make no query; the check is a plain scan because this runs on every
    // render of the section.
    const bool blank = std::all_of(filter.cbegin(), filter.cend(),
                                   [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
    // An empty filter lands here too, since all_of is true over no characters.
    if (blank)
        return EmptyState{L10n::tr(ru("Завершённых передач нет")), QStringLiteral("checkmark.circle"),
                          L10n::tr(ru("Здесь будут скачанные и отданные файлы."))};
    return EmptyState{L10n::tr(ru("Нет результатов для «{0}»", filter)), QStringLiteral("search"),
                      L10n::tr(ru("Проверьте написание или попробуйте другой запрос."))};
}

std::optional<QString> FinishedSection::statusText(bool loading, bool updating)
{
    // Loading wins when both flags are set.
    if (loading)
        return L10n::tr(ru("Загрузка истории…"));
    if (updating)
        return L10n::tr(ru("Обновление списка"));
    return std::nullopt;
}

// --- the state and its actions

const FinishedTransfer *FinishedSectionState::entry(const QUuid &id) const
{
    const auto &all = m_history.entries();
    const auto it = std::find_if(all.begin(), all.end(), [&](const FinishedTransfer &e) { return e.id == id; });
    return it == all.end() ? nullptr : &*it;
}

// Needs exactly one id that is still in the history. A file whose state isn't known yet passes;
// locate settles the matter when the action runs.
bool FinishedSectionState::canReveal(const QSet<QUuid> &ids) const
{
    if (ids.size() != 1)
        return false;
    const FinishedTransfer *e = entry(*ids.begin());
    return e && FinishedSection::isAbsolute(e->path) && !FinishedSection::isMissing(*e, m_history.fileStates());
}

// Unlike canReveal, this ignores a missing file, because its folder may still exist.
bool FinishedSectionState::canOpenFolder(const QSet<QUuid> &ids) const
{
    if (ids.size() != 1)
        return false;
    const FinishedTransfer *e = entry(*ids.begin());
    return e && FinishedSection::isAbsolute(e->path);
}

// Uses the same condition as clearIDs, so it is true exactly when clear would find something to
// remove. Keep the two in step.
bool FinishedSectionState::canClear() const
{
    const auto &all = m_history.entries();
    return std::any_of(all.begin(), all.end(),
                       [&](const FinishedTransfer &e) { return !direction || e.direction == *direction; });
}

void FinishedSectionState::setMessage(std::optional<QString> text) { m_history.setMessage(std::move(text)); }

std::optional<QString> FinishedSectionState::locate(const QSet<QUuid> &ids)
{
    if (ids.size() != 1)
        return std::nullopt;
    const FinishedTransfer *e = entry(*ids.begin());
    // These early exits leave the message as it was; only an actual search changes it.
    if (!e || !FinishedSection::isAbsolute(e->path))
        return std::nullopt;
    const FinishedTransfer copy = *e; // locate() announces a change; keep our own copy
    const auto path = m_history.locate(copy);
    if (!path) {
        setMessage(L10n::tr(ru("Файла «{0}» больше нет там, где он был: его удалили, переместили на другой диск или "
                               "заменили.",
                               copy.name)));
        return std::nullopt;
    }
    // Success removes the notice left by an earlier failed attempt.
    setMessage(std::nullopt);
    return path;
}

std::optional<QString> FinishedSectionState::folderToOpen(const QSet<QUuid> &ids)
{
    if (ids.size() != 1)
        return std::nullopt;
    const FinishedTransfer *e = entry(*ids.begin());
    if (!e)
        return std::nullopt;
    const auto folder = FinishedFileState::locateFolder(*e);
    if (!folder) {
        // The text is built from the entry before setMessage runs, so the pointer isn't used after
        // the history announces a change.
        setMessage(L10n::tr(ru("Папка не найдена: {0}", e->folder())));
        return std::nullopt;
    }
    setMessage(std::nullopt);
    return folder;
}

void FinishedSectionState::preview(const QSet<QUuid> &ids)
{
    const auto path = locate(ids);
    // When the file can't be found, an open preview stays as it is and locate has already set the
    // message.
    if (!path)
        return;
    // Asking again for the path on show closes the preview; any other path replaces it.
    if (previewPath == path)
        previewPath.reset();
    else
        previewPath = path;
}

// Requires a recorded state that isn't missing, so rows not yet checked are skipped by the arrow
// keys.
FinishedTransfers FinishedSectionState::previewable(const FinishedTransfers &rows) const
{
    FinishedTransfers out;
    const auto &states = m_history.fileStates();
    for (const FinishedTransfer &row : rows) {
        const auto state = states.constFind(row.id);
        if (state != states.cend() && state->kind != FinishedFileState::Kind::missing)
            out.push_back(row);
    }
    return out;
}

// False means the key had no starting point: nothing is selected, or the selected row isn't among
// the previewable ones. With several rows selected, the one the set yields first is the start, and
// a successful step reduces the selection to one row.
bool FinishedSectionState::move(int step, const FinishedTransfers &rows)
{
    if (selection.isEmpty())
        return false;
    const QUuid current = *selection.begin();
    const auto candidates = previewable(rows);
    const auto at = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const FinishedTransfer &e) { return e.id == current; });
    if (at == candidates.end())
        return false;
    const qsizetype j = (at - candidates.begin()) + step;
    // At either end the key still counts as used, but nothing moves. With three candidates and the
    // last one current, a step of 1 gives j = 3, which equals the size. The signed type lets a
    // step back from the first row show up as -1.
    if (j < 0 || j >= qsizetype(candidates.size()))
        return true;
    const FinishedTransfer &next = candidates[size_t(j)];
    selection = {next.id};
    const auto state = m_history.fileStates().value(next.id);
    // Takes the path from the file state, the same value previewChanged compares with to find the
    // row.
    previewPath = state.kind == FinishedFileState::Kind::missing ? std::nullopt : std::optional<QString>(state.path);
    return true;
}

// The result reflects canReveal alone, so the key counts as used even if preview then finds the
// file gone and only a message appears.
bool FinishedSectionState::spacePressed()
{
    const bool usable = canReveal(selection);
    if (usable)
        preview(selection);
    return usable;
}

void FinishedSectionState::previewChanged(const FinishedTransfers &rows)
{
    if (!previewPath)
        return;
    const auto &states = m_history.fileStates();
    // The first matching row wins; if none matches, the selection stays as it was.
    for (const FinishedTransfer &row : previewable(rows))
        if (states.value(row.id).path == *previewPath) {
            selection = {row.id};
            return;
        }
}

void FinishedSectionState::selectionChanged()
{
    // With the preview closed, selecting does nothing here. With it open, an empty or multiple
    // selection, or a file that can't be found, makes locate return none and so closes it.
    if (previewPath)
        previewPath = locate(selection);
}

// Lines follow the order of the history, not of the set, and entries without a TTH are skipped.
QString FinishedSectionState::copiedTTHs(const QSet<QUuid> &ids) const
{
    QStringList lines;
    for (const FinishedTransfer &e : m_history.entries())
        if (ids.contains(e.id) && e.tth)
            lines << *e.tth;
    return lines.join(QLatin1Char('\n'));
}

// Tests the same condition as copiedTTHs, so it is true exactly when that would collect at least
// one line.
bool FinishedSectionState::hasTTH(const QSet<QUuid> &ids) const
{
    const auto &all = m_history.entries();
    return std::any_of(all.begin(), all.end(), [&](const FinishedTransfer &e) { return ids.contains(e.id) && e.tth; });
}

QList<UserMenuPerson> FinishedSectionState::people(const QSet<QUuid> &ids) const
{
    QList<UserMenuPerson> out;
    for (const FinishedTransfer &e : m_history.entries()) {
        if (!ids.contains(e.id))
            continue;
        for (const auto &user : e.users) {
            const UserMenuPerson p{user.nickname, user.hub};
            // Someone who took part in several of the chosen entries is listed once, at the place
            // first seen.
            if (!out.contains(p))
                out << p;
        }
    }
    return out;
}

void FinishedSectionState::removeFromHistory(const QSet<QUuid> &ids)
{
    m_history.remove(ids);
    // Drops the removed ids so that the selection doesn't refer to entries that are gone; other
    // selected rows stay selected.
    selection.subtract(ids);
}

void FinishedSectionState::clear()
{
    // Goes by direction only: entries hidden by the text filter or lying on other pages are
    // removed as well. The ids are gathered into a separate set before the removal starts.
    m_history.remove(FinishedSection::clearIDs(m_history.entries(), direction));
    selection.clear();
}
