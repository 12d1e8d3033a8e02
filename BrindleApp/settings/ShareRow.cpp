/*
 * Flattens the share store's folders into list rows and supplies the texts shown for each row. A
 * folder shared whole gives one row, while an entry limited to certain files gives a row per file,
 * each carrying the state of the entire entry. Row ids tie a selection back to a row after the
 * list has been rebuilt.
 */
#include "BrindleApp/settings/ShareRow.h"

#include "AppLocalization/L10n.h"

QList<ShareRow> ShareRow::rows(const ShareStore &store)
{
    QList<ShareRow> out;
    for (const ShareStore::Folder &f : store.folders()) {
        // A folder without a recorded state counts as waiting, so a newly added one has a valid
        // row at once.
        const ShareStore::FolderState state = store.folderStates().value(f.path, ShareStore::FolderState::waiting());
        if (!f.only) {
            out.append({f.path, f.name, f.path, f.path, std::nullopt, state});
            continue;
        }
        // An entry whose file list is empty produces no row. The U+0000 in the id cannot occur in
        // a file path, so a file's id never equals the id of a folder shared under that same path.
        for (const QString &name : *f.only)
            out.append({f.path + QChar(u'\0') + name, name, f.path + QLatin1Char('/') + name, f.path, name, state});
    }
    return out;
}

std::optional<ShareRow> ShareRow::selected(const QList<ShareRow> &rows, const QSet<QString> &selection)
{
    if (selection.size() != 1)
        return std::nullopt;
    // The selection may outlive its row, because rows are rebuilt from the store; an id that no
    // longer matches ends in nullopt.
    const QString id = *selection.begin();
    for (const ShareRow &r : rows)
        if (r.id == id)
            return r;
    return std::nullopt;
}

QString ShareRow::stateText() const
{
    using K = ShareStore::FolderState::Kind;
    switch (state.kind) {
    case K::waiting: return L10n::tr(ru("Ожидает"));
    case K::hashing:
        // A total of zero means the files are still being counted, so "0 of 0" is never shown.
        return state.progress.filesTotal > 0
                   ? L10n::tr(ru("Хеширование {0} из {1}", state.progress.filesDone, state.progress.filesTotal))
                   : L10n::tr(ru("Подсчёт файлов…"));
    case K::paused:
        return state.left ? L10n::tr(ru("Приостановлено, осталось: {0}", *state.left)) : L10n::tr(ru("Приостановлено"));
    case K::failed: return L10n::tr(ru("Ошибка"));
    case K::ready: return L10n::tr(ru("Готово"));
    }
    return {};
}

QString ShareRow::stateHelp() const
{
    using K = ShareStore::FolderState::Kind;
    switch (state.kind) {
    case K::waiting: return L10n::tr(ru("Папка ещё не хешировалась"));
    case K::hashing: return L10n::tr(ru("Файлы хешируются; готовые уже раздаются"));
    case K::paused: return L10n::tr(ru("Хеширование остановлено; продолжить можно кнопкой «Продолжить»"));
    // The short state text only says that there was an error; the details come from the state
    // itself.
    case K::failed: return state.text;
    case K::ready: return L10n::tr(ru("Все файлы папки в раздаче"));
    }
    return {};
}

QString ShareRow::nameHelp() const
{
    if (fileName)
        return L10n::tr(ru("Отдельный файл. Другие видят его в папке «{0}».", ShareStore::kFilesName));
    return L10n::tr(ru("Имя, под которым папку видят другие пользователи. Двойной щелчок меняет его."));
}

std::optional<QString> ShareRow::renameTo(const QString &draft, const QString &title)
{
    const QString name = draft.trimmed();
    // Both sides are compared in composed form, so "é" typed as one character equals "e" with a
    // combining accent and causes no rename. The returned name is only trimmed, not normalized.
    if (name.isEmpty() || name.normalized(QString::NormalizationForm_C) == title.normalized(QString::NormalizationForm_C))
        return std::nullopt;
    return name;
}
