/*
 * Works out what the sharing views show: filtered and sorted rows, cell texts with their tone and
 * help, placeholders and status bar lines. The functions take the stores' current values and keep
 * nothing between calls, so a view simply calls them again after a change. Within each group they
 * build on one another; the filter, the copied text and the query cell, for example, all go
 * through the same query text. Only the drop handling at the end changes anything, by adding files
 * and folders to the share.
 */
#include "BrindleApp/ui/sharing/model/SharingRows.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/RussianPlural.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/links/MagnetLink.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {
const QString dash = QStringLiteral("—");
const QString dot = QStringLiteral(" · ");

QString grouped(qint64 n) { return L10n::locale().toString(n); }

// Blanks and tabs only: a line break typed into the field is kept.
QString trimmedBlanks(const QString &text) { return TrimBlanks::spacesAndTabs(text).toString(); }

// Case-insensitive containment; Qt's case folding is the locale-independent Unicode one, which
// agrees with every locale we ship except Turkish dotted and dotless i.
bool contains(const QString &text, const QString &part) { return text.contains(part, Qt::CaseInsensitive); }

// Counts characters as a reader sees them: an "e" followed by a combining accent is two code units
// but one grapheme. The finder starts at position 0, so each boundary it reaches ends one
// character.
qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
}

// --- search spy

QString SearchSpyRows::queryText(const SeenSearch &entry)
{
    // A TTH takes the place of the terms, which are then not shown, filtered on or copied. The
    // prefix is part of the text, so typing "tth" into the filter finds these searches.
    if (entry.tth)
        return QStringLiteral("TTH:") + *entry.tth;
    return entry.terms.join(QLatin1Char(' '));
}

QList<SeenSearch> SearchSpyRows::rows(const QList<SeenSearch> &seen, const QString &filter, bool ascending)
{
    const QString needle = trimmedBlanks(filter);
    QList<SeenSearch> kept;
    for (const SeenSearch &entry : seen) {
        // A filter of blanks alone keeps every entry. A missing nickname is compared as an empty
        // text, which cannot contain a needle that has characters.
        if (needle.isEmpty() || contains(queryText(entry), needle) || contains(entry.hub, needle) ||
            contains(entry.nickname.value_or(QString()), needle))
            kept.append(entry);
    }
    // Descending order swaps the operands instead of reversing the result, so ties stay in log
    // order both ways. With A at 10:00 and B and C at 10:05, newest first gives B, C, A; a
    // reversed ascending list would give C, B, A.
    std::stable_sort(kept.begin(), kept.end(), [ascending](const SeenSearch &a, const SeenSearch &b) {
        return ascending ? a.at < b.at : b.at < a.at;
    });
    return kept;
}

QString SearchSpyRows::copyText(const QList<SeenSearch> &seen, const QSet<int> &ids)
{
    QStringList lines;
    // Walks the log and not the set, since a QSet has no order of its own. Ids that have left the
    // log are passed over.
    for (const SeenSearch &entry : seen) {
        if (ids.contains(entry.id))
            lines.append(queryText(entry));
    }
    return lines.join(QLatin1Char('\n'));
}

QList<std::pair<QString, int>> SearchSpyRows::popularTerms(const QList<SeenSearch> &seen, int limit)
{
    QHash<QString, int> counts;
    for (const SeenSearch &entry : seen) {
        if (entry.tth)
            continue;
        // Terms are counted as spelled, so "Film" and "film" are separate words, and a term
        // repeated within one search counts each time.
        for (const QString &term : entry.terms) {
            if (graphemes(term) >= 3)
                ++counts[term];
        }
    }
    QList<std::pair<QString, int>> out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        out.append({it.key(), it.value()});
    // QHash iterates in no fixed order, so ties are settled by the text; otherwise the words that
    // survive the cut below could differ from call to call. Counts of b 2, a 2 and c 5 with a
    // limit of 2 leave c, a.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first.normalized(QString::NormalizationForm_C) < b.first.normalized(QString::NormalizationForm_C);
    });
    // A negative limit is raised to zero and gives an empty list, since resize needs a size of at
    // least zero.
    if (out.size() > limit)
        out.resize(std::max(limit, 0));
    return out;
}

SharingText SearchSpyRows::query(const SeenSearch &entry)
{
    const QString text = queryText(entry);
    // The help repeats the whole query, so the tooltip can show what a narrow column cuts off.
    return {text, entry.tth ? SharingTone::secondary : SharingTone::primary, text};
}

SharingText SearchSpyRows::answers(const SeenSearch &entry)
{
    // No value and zero differ here: an unanswered search shows an ellipsis, one answered with 0
    // files a dash, and one with 5 files the number.
    if (!entry.answers)
        return {QStringLiteral("…"), SharingTone::secondary, L10n::tr(ru("Ещё подбираем"))};
    const QString help = L10n::tr(ru("Сколько наших файлов ушло в ответ"));
    if (*entry.answers < 1)
        return {dash, SharingTone::secondary, help};
    return {grouped(*entry.answers), SharingTone::primary, help};
}

SharingText SearchSpyRows::who(const SeenSearch &entry)
{
    return {entry.nickname.value_or(dash), SharingTone::secondary,
            entry.isPassive ? L10n::tr(ru("Пассивный: ответ идёт через хаб")) : L10n::tr(ru("Активный: ответ идёт напрямую"))};
}

QString SearchSpyRows::time(const QDateTime &at)
{
    const QLocale locale = L10n::locale();
    // The locale's long time format without its time-zone name.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // A format such as "HH:mm:ss t" becomes "HH:mm:ss " here, and the trim below takes off the
    // space left behind.
    format.remove(QLatin1Char('t'));
    return locale.toString(at.toLocalTime().time(), format.trimmed());
}

QString SearchSpyRows::copyTitle(int count)
{
    return count == 1 ? L10n::tr(ru("Скопировать запрос")) : L10n::tr(ru("Скопировать запросы"));
}

QString SearchSpyRows::countText(qsizetype seen)
{
    return L10n::tr(ru("Запросов: {0} из {1}", grouped(seen), grouped(capacity)));
}

std::optional<QString> SearchSpyRows::popularText(const QList<std::pair<QString, int>> &terms)
{
    // No words give no value, so the caller never gets the lead-in with nothing after it. The
    // words "linux" 4 and "iso" 2 read "linux (4), iso (2)" after it.
    if (terms.isEmpty())
        return std::nullopt;
    QStringList words;
    for (const auto &[word, count] : terms)
        words.append(word + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')'));
    return L10n::tr(ru("Чаще всего: ")) + words.join(QStringLiteral(", "));
}

QString SearchSpyRows::popularHelp() { return L10n::tr(ru("Слова, которые встречались в запросах чаще всего")); }

QString SearchSpyRows::answeredText(qint64 answered)
{
    return L10n::tr(ru("Ответов отправлено: {0}", grouped(answered)));
}

// Does not look for matches itself: it is also true when some entries pass the filter. Ask it only
// once rows() has come back empty.
bool SearchSpyRows::filterHidesAll(const QList<SeenSearch> &seen, const QString &filter)
{
    return !trimmedBlanks(filter).isEmpty() && !seen.isEmpty();
}

// --- uploads

QString UploadRows::name(const UploadRecord &record)
{
    // A record without a path is an upload of our file list and gets a translated name, so the
    // filter finds it by its name in the interface language.
    return record.path ? QFileInfo(*record.path).fileName() : L10n::tr(ru("Список файлов"));
}

QString UploadRows::folder(const UploadRecord &record)
{
    if (!record.path)
        return {};
    const qsizetype slash = record.path->lastIndexOf(QLatin1Char('/'));
    // "Films/2020/a.mkv" gives "Films/2020"; a path without a slash has no folder part.
    return slash < 0 ? QString() : record.path->left(slash);
}

QString UploadRows::nameHelp(const UploadRecord &record)
{
    return record.path ? *record.path : L10n::tr(ru("Наш список файлов: имена, размеры и TTH, без пути на диске"));
}

QList<UploadRecord> UploadRows::rows(const QList<UploadRecord> &records, const QString &filter)
{
    const QString needle = trimmedBlanks(filter);
    if (needle.isEmpty())
        return records;
    QList<UploadRecord> kept;
    for (const UploadRecord &record : records) {
        // Name and folder are matched separately, so "2020/a" does not find a.mkv in the folder
        // Films/2020.
        if (contains(name(record), needle) || contains(folder(record), needle) || contains(record.peer, needle))
            kept.append(record);
    }
    return kept;
}

// Running uploads are primary and failed ones stand out; finished and stopped ones keep the
// secondary tone set at the start. The help repeats the text, so a long failure message can be
// read in full.
SharingText UploadRows::state(const UploadRecord &record)
{
    QString text;
    SharingTone tone = SharingTone::secondary;
    switch (record.state) {
    case UploadRecord::State::running:
        tone = SharingTone::primary;
        // A granted slot is tested first, so a record with both flags set is described as granted.
        text = record.granted    ? L10n::tr(ru("Отдаётся по выданному слоту"))
               : record.miniSlot ? L10n::tr(ru("Отдаётся без слота"))
                                 : L10n::tr(ru("Отдаётся"));
        break;
    case UploadRecord::State::done: text = L10n::tr(ru("Завершено")); break;
    case UploadRecord::State::stopped: text = L10n::tr(ru("Остановлено")); break;
    case UploadRecord::State::failed:
        text = record.failure;
        tone = SharingTone::failure;
        break;
    }
    return {text, tone, text};
}

QString UploadRows::part(const UploadRecord &record)
{
    // With a file of 100 bytes, offset 0 and length 100 is the whole file, while offset 40 and
    // length 60 is a part that starts at 40.
    if (record.offset > 0 || record.length < record.fileSize)
        return L10n::tr(ru("Часть файла размером {0}, начиная с {1}", FileSize::text(record.fileSize), FileSize::text(record.offset)));
    return L10n::tr(ru("Весь файл"));
}

QString UploadRows::speed(const UploadRecord &record)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // the dash. Infinity needs its own test; neither may reach the cast to qint64, whose result
    // would be undefined.
    if (!(record.speed > 0) || !std::isfinite(record.speed))
        return dash;
    return FileSize::text(qint64(record.speed)) + L10n::tr(ru("/с"));
}

double UploadRows::progress(const UploadRecord &record)
{
    // An empty transfer counts as complete, which also avoids dividing by zero. Otherwise 30 sent
    // of 120 gives 0.25, and the cap keeps a larger count from passing 1.
    if (record.length < 1)
        return 1;
    return std::min(1.0, double(record.sent) / double(record.length));
}

QString UploadRows::sentHelp(const UploadRecord &record)
{
    return L10n::tr(ru("{0} из {1}", FileSize::text(record.sent), FileSize::text(record.length)));
}

QStringList UploadRows::magnets(const QList<UploadRecord> &records, const QSet<QUuid> &ids)
{
    QStringList links;
    QSet<QString> roots;
    for (const UploadRecord &record : records) {
        // File lists have no path and files without a root cannot be linked, so both are skipped.
        // A root is linked once, under the name of its first selected record, however many uploads
        // of it are selected.
        if (!ids.contains(record.id) || !record.path || !record.root || roots.contains(*record.root))
            continue;
        roots.insert(*record.root);
        // The link describes the whole file, so it takes the file size and not the length of the
        // part that was sent.
        if (auto link = MagnetLink::text(QFileInfo(*record.path).fileName(), record.fileSize, *record.root))
            links.append(*link);
    }
    return links;
}

// Goes through the records, so selected ids that have finished or are no longer listed drop out of
// the result.
QSet<QUuid> UploadRows::stoppable(const QList<UploadRecord> &records, const QSet<QUuid> &selection)
{
    QSet<QUuid> out;
    for (const UploadRecord &record : records) {
        if (selection.contains(record.id) && record.state == UploadRecord::State::running)
            out.insert(record.id);
    }
    return out;
}

bool UploadRows::anyRunning(const QList<UploadRecord> &records, const QSet<QUuid> &ids)
{
    return !stoppable(records, ids).isEmpty();
}

bool UploadRows::anyFinished(const QList<UploadRecord> &records)
{
    // Done, stopped and failed uploads all count as finished here.
    return std::any_of(records.begin(), records.end(),
                       [](const UploadRecord &r) { return r.state != UploadRecord::State::running; });
}

UploadRows::Placeholder UploadRows::placeholder(const QString &filter, const QList<UploadRecord> &records,
                                                const ShareStore &share)
{
    // The order of the checks decides the text. A filter is blamed only if there are records it
    // could hide; with no records at all, the reason is sought in the share below. The filter is
    // quoted as typed, blanks included.
    if (!trimmedBlanks(filter).isEmpty() && !records.isEmpty())
        return {Placeholder::Kind::noResults, L10n::tr(ru("Ничего не найдено по запросу «{0}»", filter)), {}};
    if (share.folders().isEmpty())
        return {Placeholder::Kind::nothingShared, L10n::tr(ru("Ничего не раздаётся")),
                L10n::tr(ru("Выберите папки, которые хотите раздавать."))};
    // An existing catalog is enough for this text, even while the folders are being indexed again.
    if (share.catalog())
        return {Placeholder::Kind::nobodyDownloading, L10n::tr(ru("Пока никто не качает")), {}};
    const bool indexing = share.phase().kind == ShareStore::Phase::Kind::indexing;
    return {Placeholder::Kind::preparing,
            indexing ? L10n::tr(ru("Папки готовятся к раздаче")) : L10n::tr(ru("Папки ещё не раздаются")),
            indexing ? L10n::tr(ru("Идёт хеширование файлов.")) : L10n::tr(ru("Сначала файлы нужно проиндексировать."))};
}

// --- status bar

QString SharingStatus::folderNames(const QList<ShareStore::Folder> &folders)
{
    // A single folder is called by its name; any other number, zero included, is given as a count
    // with the matching plural form.
    if (folders.size() == 1)
        return folders.front().name;
    const qsizetype n = folders.size();
    return QString::number(n) + QLatin1Char(' ') +
           L10n::plural(n, L10n::tr(ru("папка")), L10n::tr(ru("папки")), L10n::tr(ru("папок")), L10n::language());
}

// Each phase but ready returns from the switch with its own text; ready breaks out to the summary
// line below. Only indexing with a known total carries progress, so a paused run shows its numbers
// in the text alone.
SharingStatus::ShareState SharingStatus::shareState(const ShareStore::Phase &phase, const QList<ShareStore::Folder> &folders,
                                                    const std::optional<ShareCatalog> &catalog, qint64 outdated)
{
    using K = ShareStore::Phase::Kind;
    const ShareIndexProgress &p = phase.progress;
    switch (phase.kind) {
    case K::none: return {{L10n::tr(ru("Ничего не раздаётся")), SharingTone::secondary, {}}, {}};
    case K::loading: return {{L10n::tr(ru("Читаю индекс раздачи…")), SharingTone::secondary, {}}, {}};
    case K::indexing:
        // Until there is a total, a count is announced instead of "0 of 0".
        if (p.filesTotal < 1)
            return {{L10n::tr(ru("Подсчёт файлов…")), SharingTone::primary, {}}, {}};
        return {{L10n::tr(ru("Хеширование: {0} из {1}", qint64(p.filesDone), qint64(p.filesTotal))), SharingTone::primary, {}},
                std::pair<qint64, qint64>(p.filesDone, p.filesTotal)};
    case K::paused:
        if (p.filesTotal < 1)
            return {{L10n::tr(ru("Хеширование приостановлено")), SharingTone::secondary, {}}, {}};
        return {{L10n::tr(ru("Хеширование приостановлено: {0} из {1}", qint64(p.filesDone), qint64(p.filesTotal))),
                 SharingTone::secondary, {}}, {}};
    case K::failed: return {{phase.text, SharingTone::failure, phase.text}, {}};
    case K::ready: break;
    }
    // A missing catalog is shown as zero files and zero bytes.
    QString line = folderNames(folders) + QStringLiteral(": ") + RussianPlural::files(catalog ? catalog->fileCount() : 0) +
                   QStringLiteral(", ") + FileSize::text(catalog ? catalog->totalBytes() : 0);
    if (outdated >= 1)
        line += L10n::tr(ru(" · изменилось: {0}", outdated));
    QStringList paths;
    for (const ShareStore::Folder &f : folders)
        paths.append(f.path);
    // The line only names or counts the folders, so the help lists their full paths, one per line.
    return {{line, SharingTone::primary, paths.join(QLatin1Char('\n'))}, {}};
}

SharingText SharingStatus::uploadCount(const QList<UploadRecord> &records, int slotCount, int running)
{
    const auto active = std::count_if(records.begin(), records.end(),
                                      [](const UploadRecord &r) { return r.state == UploadRecord::State::running; });
    QString text = L10n::tr(ru("Отдаётся: {0} из {1}", grouped(active), grouped(slotCount)));
    // The excess is worked out from the caller's running count, not from the records counted
    // above. With 3 slots, 5 running gives 2 over, while 3 running gives 0 and the plain text.
    const int over = running - slotCount;
    if (over < 1)
        return {text, SharingTone::primary, {}};
    text += L10n::tr(ru(", сверх слотов: {0}", grouped(over)));
    return {text, SharingTone::primary,
            L10n::tr(ru("Выданные слоты не входят в число слотов, которое видит хаб, и пока заняты, свободных слотов нет"))};
}

QString SharingStatus::finished(int served, qint64 bytesSent)
{
    return L10n::tr(ru("Завершено: {0} · {1}", grouped(served), FileSize::text(bytesSent)));
}

QString SharingStatus::answers(const SearchCounters &c)
{
    return L10n::tr(ru("Ответов на поиск: {0} из {1}", grouped(c.answered), grouped(c.received))) + roots(c);
}

// The result begins with the separator, so answers() can append it directly, and it is empty when
// there is nothing to add. With 2 of 30 TTH searches answered and 4 refused, both parts follow,
// each after a dot.
QString SharingStatus::roots(const SearchCounters &c)
{
    QStringList parts;
    if (c.receivedByRoot >= 1)
        parts.append(L10n::tr(ru("по TTH {0} из {1}", grouped(c.answeredByRoot), grouped(c.receivedByRoot))));
    if (c.refused > 0)
        parts.append(L10n::tr(ru("не отправлено {0}", grouped(c.refused))));
    return parts.isEmpty() ? QString() : dot + parts.join(dot);
}

QString SharingStatus::searchHelp()
{
    // The pieces are looked up one by one though sentences run across them; the space that ends
    // each of the first four keeps the words apart once joined.
    return L10n::tr(ru("Сколько результатов по нашей раздаче отправлено за сеанс и сколько поисков других ")) +
           L10n::tr(ru("пользователей пришло от хабов. Для поисков по TTH: если пришло ноль, запрос до нас не ")) +
           L10n::tr(ru("дошёл; если пришло, а ответов нет, ничего не совпало; если ответы ушли, а спрашивающий ")) +
           L10n::tr(ru("их не увидел, они потерялись по дороге. «Не отправлено» значит, что адрес не годился ")) +
           L10n::tr(ru("или сработало ограничение частоты."));
}

// --- own files

QString SharedFilesTexts::title(bool hasFolders)
{
    return hasFolders ? L10n::tr(ru("Список файлов недоступен")) : L10n::tr(ru("Нет общих файлов"));
}

QString SharedFilesTexts::description(const std::optional<QString> &problem, bool hasFolders)
{
    // A reported problem takes precedence over both standard texts.
    if (problem)
        return *problem;
    return hasFolders ? L10n::tr(ru("Список появится после индексации файлов."))
                      : L10n::tr(ru("Выберите файлы и папки в настройках раздачи."));
}

QString SharedFilesTexts::displayName() { return L10n::tr(ru("Мои файлы")); }

// --- drops

std::optional<QString> SharingDrop::share(const QList<QUrl> &urls, ShareStore &share)
{
    QList<QUrl> files;
    // Other URLs are left out without a message, so a drop that mixes a web link with a file still
    // shares the file.
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (files.isEmpty())
        return std::nullopt;
    QStringList problems;
    for (const QUrl &url : files) {
        const QString path = url.toLocalFile();
        // Whatever is not an existing directory, a missing path included, is handed to addFile.
        const bool directory = QFileInfo(path).isDir();
        const auto added = directory ? share.addFolder(path) : share.addFile(path);
        // A refused item does not end the loop, and those added before it stay shared. The path is
        // cleaned first because "/a/Films/" has no file name after its last slash, while
        // "/a/Films" gives "Films".
        if (!added)
            problems.append(QStringLiteral("«") + QFileInfo(QDir::cleanPath(path)).fileName() + QStringLiteral("»: ") +
                            L10n::tr(added.error().userText()));
    }
    return problems.join(QLatin1Char('\n'));
}
