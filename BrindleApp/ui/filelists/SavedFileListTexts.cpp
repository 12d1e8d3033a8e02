/*
 * Derives display texts by reading the list store through const references and returning plain
 * values; nothing is cached, so a caller asks again after the store changes. In absent(),
 * placeholder() and status() the first matching state returns, which makes the order of the tests
 * the priority of the messages. Sizes go through size(), while counts are paired with a noun form
 * from plural(). Node 0 is the root, whose totals stand for the whole list.
 */
#include "BrindleApp/ui/filelists/SavedFileListTexts.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/ui/filelists/SavedFileListOwnership.h"

namespace SavedFileListTexts {
namespace {

QString number(qint64 n)
{
    return L10n::locale().toString(n);
}

// Returns only the noun that agrees with n; callers print the number themselves. In Russian 1
// takes the first form (объект), 2 the second (объекта) and 5 the third (объектов).
QString plural(qint64 n, const LocalizedMessage &one, const LocalizedMessage &few, const LocalizedMessage &many)
{
    return L10n::plural(n, L10n::tr(one), L10n::tr(few), L10n::tr(many), L10n::language());
}

const QString folderIcon = QStringLiteral("folder");
const QString personIcon = QStringLiteral("folder-remote");

} // namespace

QString size(qint64 bytes, bool incomplete)
{
    return (incomplete ? QStringLiteral("≥ ") : QString()) + FileSize::text(bytes);
}

State absent(const SavedFileListStore &store, bool canRetry)
{
    // Loading is tested before any error, so the error of an earlier attempt does not cover a new
    // one in progress.
    if (store.isLoading()) {
        State s;
        if (store.loadingRemoteSource())
            s.title = L10n::tr(ru("Получаем список {0}", store.loadingName().value_or(L10n::tr(ru("пользователя")))));
        else
            s.title = L10n::tr(ru("Открываем {0}", store.loadingName().value_or(L10n::tr(ru("список")))));
        s.icon = personIcon;
        s.action = State::Action::cancel;
        const auto &progress = store.loadingProgress();
        // A waiting reason outranks the byte count. Progress needs a total of at least 1, because
        // a bar without a known total has no range to fill.
        if (store.waitingReason()) {
            s.description = *store.waitingReason();
        } else if (progress && progress->total && *progress->total >= 1) {
            const qint64 total = *progress->total;
            const qint64 received = progress->received;
            // The received count is capped at the total so the bar cannot run past its end: 120
            // received of 100 gives {100, 100}. From that point the text changes from receiving to
            // parsing.
            s.progress = std::pair{std::min(received, total), total};
            s.description = received < total ? L10n::tr(ru("Получено {0} из {1}", FileSize::text(received), FileSize::text(total)))
                                             : L10n::tr(ru("Разбираем список…"));
        } else if (store.loadingRemoteSource()) {
            // Without a usable total, a remote load says that the user has yet to answer; a local
            // load gets no description.
            s.description = L10n::tr(ru("Ждём ответа пользователя."));
        }
        return s;
    }
    // Without a remote source there is no one to ask again, so both states here offer no action,
    // whatever canRetry says.
    if (!store.remoteSource()) {
        if (store.error())
            return State{L10n::tr(ru("Список не открыт")), QStringLiteral("text-x-generic"), *store.error(), {}, State::Action::none};
        return State{L10n::tr(ru("Откройте список файлов")), personIcon,
                     L10n::tr(ru("Выберите сохранённый список XML или XML.BZ2 (Ctrl+Shift+O).")), {}, State::Action::none};
    }
    const auto action = canRetry ? State::Action::retry : State::Action::none;
    if (store.error())
        return State{L10n::tr(ru("Список не получен")), personIcon, *store.error(), {}, action};
    // A remote source with no load running and no error is what remains, and it is presented as a
    // cancelled transfer that may be retried.
    return State{L10n::tr(ru("Получение отменено")), personIcon, std::nullopt, {}, action};
}

std::optional<Placeholder> placeholder(const SavedFileListStore &store, std::optional<qint64> liveClaim)
{
    // While a filter runs, an empty row list may only mean that results are not in yet, so no
    // verdict is shown until it ends.
    if (!store.document() || !store.visibleIDs().isEmpty() || store.isFiltering())
        return std::nullopt;
    const DCFileList &list = *store.document();
    // A query of blanks alone counts as no query and falls through to the folder texts. The title
    // quotes the query untrimmed, as the store holds it.
    if (!store.query().trimmed().isEmpty())
        return Placeholder{L10n::tr(ru("Нет результатов для «{0}»", store.query())), QStringLiteral("edit-find"),
                           L10n::tr(ru("Проверьте написание или попробуйте другой запрос.")), true};
    // This must come before the "empty" texts: a folder whose contents were not received is not
    // known to be empty. The range check comes first in the condition because isIncomplete() is to
    // be asked only about a node the list holds.
    const qint64 current = store.directoryID();
    if (current >= 0 && current < list.nodeCount() && list.isIncomplete(current))
        return Placeholder{L10n::tr(ru("Содержимое папки не получено")), folderIcon, std::nullopt};
    if (!store.remoteSource())
        return Placeholder{L10n::tr(ru("Папка пуста")), folderIcon, std::nullopt};
    // The share size kept with the list wins over the live one, which is only a fallback. If the
    // claim does not contradict the empty list, the plain empty-folder text below is used.
    const auto claim = store.advertisedShare() ? store.advertisedShare() : liveClaim;
    if (const auto claimed = SavedFileListOwnership::claimedButEmpty(store.document(), claim))
        return Placeholder{L10n::tr(ru("Список пуст")), folderIcon,
                           SavedFileListOwnership::fakeShareNote(store.remoteSource()->nickname, *claimed)};
    return Placeholder{L10n::tr(ru("Папка пуста")), folderIcon, std::nullopt};
}

QList<qint64> chain(const SavedFileListStore &store)
{
    QList<qint64> ids;
    if (!store.document())
        return ids;
    const DCFileList &list = *store.document();
    qint64 id = store.directoryID();
    // A list's parent links always end at the root; the bound guards against a damaged one.
    for (qint64 steps = 0; steps <= list.nodeCount(); ++steps) {
        // Walking upwards and prepending puts the root first: folder 7 inside 3 inside 0 gives 0,
        // 3, 7. The id is added before its range check, so an id outside the list is still
        // returned, as the only entry when the walk starts there.
        ids.prepend(id);
        if (id < 0 || id >= list.nodeCount())
            break;
        const auto parent = list.parentID(id);
        if (!parent)
            break;
        id = *parent;
    }
    return ids;
}

QString crumbTitle(const SavedFileListStore &store, qint64 id)
{
    // The root is handled before the document is looked at, so its crumb has a title even without
    // one. It shows the file name, not the name stored in the root node.
    if (id == 0)
        return store.fileName().value_or(L10n::tr(ru("Список")));
    if (!store.document() || id < 0 || id >= store.document()->nodeCount())
        return QString();
    return store.document()->name(id);
}

QString status(const SavedFileListStore &store)
{
    if (!store.document())
        return QString();
    // A document is present at this point, so loading means that a list is being read while
    // another is still held.
    if (store.isLoading()) {
        if (!store.loadingRemoteSource())
            return L10n::tr(ru("Читаем {0}…", store.loadingName().value_or(L10n::tr(ru("список")))));
        return L10n::tr(ru("Получаем список {0} заново…", store.loadingName().value_or(L10n::tr(ru("пользователя")))));
    }
    if (store.remoteSource() && store.error())
        return *store.error();
    if (store.isFiltering())
        return L10n::tr(ru("Фильтруем…"));
    const DCFileList &list = *store.document();
    QStringList parts;
    // The first part concerns the rows shown: 2 selected of 40 gives "Выбрано 2 из 40", and no
    // selection gives "40 объектов".
    const qint64 visible = store.visibleIDs().size();
    if (!store.selectedIDs().isEmpty())
        parts << L10n::tr(ru("Выбрано {0} из {1}", number(store.selectedIDs().size()), number(visible)));
    else
        parts << number(visible) + QLatin1Char(' ') + plural(visible, ru("объект"), ru("объекта"), ru("объектов"));
    // Size and file count come from the root, so this part describes the whole list even inside a
    // subfolder. The noun follows "в", hence "1 файле" but "2 файлах" and "5 файлах", with the
    // last two forms alike.
    if (list.nodeCount() > 0) {
        const qint64 files = list.fileCount(0);
        parts << L10n::tr(ru("{0} в {1} {2}", size(list.size(0), list.isIncomplete(0)), number(files),
                             plural(files, ru("файле"), ru("файлах"), ru("файлах"))));
    }
    if (list.skipped > 0)
        parts << L10n::tr(ru("пропущено {0}", number(list.skipped)));
    return parts.join(QStringLiteral(", "));
}

StatusLine statusLine(const SavedFileListStore &store)
{
    // A queue comparison result replaces the summary completely and carries its own identifier, so
    // the two kinds of line can be told apart.
    if (const auto &match = store.queueMatchStatus())
        return StatusLine{*match, *match, QStringLiteral("savedlist.queueMatch")};
    StatusLine line{status(store), QString(), QStringLiteral("savedlist.summary")};
    line.tip = store.document() && store.document()->skipped > 0
                   ? L10n::tr(ru("Пропущены некорректные или повторяющиеся записи. Остальной список показан."))
                   : line.text;
    return line;
}

QList<Section> inspector(const SavedFileListStore &store)
{
    QList<Section> sections;
    const auto &doc = store.document();
    std::optional<qint64> id;
    // Exactly one selected node is described; with none or several selected, the entry falls back
    // to the folder shown.
    if (store.selectedIDs().size() == 1)
        id = *store.selectedIDs().begin();
    else
        id = store.directoryID();
    // An id outside the list drops only the entry section. The source section below is added in
    // every case, with or without a document.
    if (doc && id && *id >= 0 && *id < doc->nodeCount()) {
        const auto node = doc->node(*id);
        Section entry{node->isDirectory ? L10n::tr(ru("Папка")) : L10n::tr(ru("Файл")), {}};
        entry.rows << Row{L10n::tr(ru("Имя")), node->name} << Row{L10n::tr(ru("Путь")), doc->path(node->id)}
                   << Row{L10n::tr(ru("Размер")), size(node->size, node->isIncomplete)};
        if (node->isDirectory)
            entry.rows << Row{L10n::tr(ru("Файлов")), (node->isIncomplete ? QStringLiteral("≥ ") : QString()) + number(node->fileCount)};
        if (node->tth)
            entry.rows << Row{QStringLiteral("TTH"), *node->tth};
        if (node->isIncomplete)
            entry.rows << Row{QString(), L10n::tr(ru("Список этой папки неполный. Размер и число файлов указаны только для известной части."))};
        sections << entry;
    }
    Section source{store.remoteSource() ? L10n::tr(ru("Источник списка")) : L10n::tr(ru("Сохранённый список")), {}};
    if (store.fileName())
        source.rows << Row{L10n::tr(ru("Документ")), *store.fileName()};
    if (const auto &remote = store.remoteSource())
        source.rows << Row{L10n::tr(ru("Пользователь")), remote->nickname} << Row{L10n::tr(ru("Хаб")), remote->address}
                    << Row{QString(), L10n::tr(ru("Получен в память приложения. На диск не сохранён."))};
    if (doc && doc->generator())
        source.rows << Row{L10n::tr(ru("Создан")), *doc->generator()};
    if (doc && doc->cid())
        source.rows << Row{L10n::tr(ru("CID из XML")), *doc->cid()};
    source.rows << Row{QString(), L10n::tr(ru("Только просмотр. Указанные пути относятся к удалённому списку, а не к файлам на этом "
                                              "компьютере. Имя документа и CID не подтверждают личность источника."))};
    sections << source;
    return sections;
}

// The id is passed on without a range check, so it must belong to the list. The noun stands in the
// nominative here ("1 файл", "2 файла", "5 файлов"), unlike in status().
QString totalDescription(const DCFileList &list, qint64 id)
{
    const qint64 files = list.fileCount(id);
    return L10n::tr(ru("Весь список: {0} · {1} {2}", size(list.size(id), list.isIncomplete(id)), number(files),
                       plural(files, ru("файл"), ru("файла"), ru("файлов"))));
}

} // namespace SavedFileListTexts
