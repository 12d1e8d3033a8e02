/*
 * Works out which ownership mark an entry of another user's list gets, and detects a list that is
 * empty despite an announced share. The lookup gathers facts from the share, the queue and the
 * history and hands them to a function without store access that picks the wording. Stores that
 * are null simply contribute nothing.
 */
#include "BrindleApp/ui/filelists/SavedFileListOwnership.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/share/ShareStore.h"

#include <QDir>

namespace SavedFileListOwnership {

std::optional<OwnershipMark> of(const DCFileList::Node &node, const ShareStore *share, const SingleDownloadStore *downloads,
                                TransferHistoryStore *history)
{
    // Matching rests on the TTH, so folders and files without one get no mark.
    if (node.isDirectory || !node.tth)
        return std::nullopt;
    // A hit in the share ends the search here; queue and history are not asked.
    if (share) {
        if (const auto found = share->file(*node.tth))
            return mark(QDir::cleanPath(found->folder.rootPath + QLatin1Char('/') + found->entry.path), {}, false);
    }
    if (!downloads)
        return std::nullopt;
    QStringList places;
    // The queue is asked by root and size together, and only if the TTH text validates as a root.
    if (const auto root = TigerTreeRoot::validating(*node.tth); root && downloads->queue())
        places = downloads->places(downloads->queue()->queue().unfinished(*root, node.size));
    // An answer the history does not have yet counts as no; its change signal redraws the marks.
    const bool before = history && history->previouslyDownloadedForDisplay(*node.tth, node.size).value_or(false);
    return mark(std::nullopt, places, before);
}

std::optional<OwnershipMark> mark(const std::optional<QString> &sharedPath, const QStringList &queuedPlaces, bool downloadedBefore)
{
    if (sharedPath)
        return OwnershipMark{L10n::tr(ru("В раздаче")), L10n::tr(ru("Уже есть у вас: ")) + *sharedPath};
    const QString beforeHelp = L10n::tr(ru("Этот файл ранее успешно скачан: совпадают TTH и размер. "
                                           "Наличие файла на диске не проверялось."));
    // Both facts can show at once: a queued file fetched earlier reads "Скачан ранее · В очереди",
    // and its help lists the places, one per line, before the history note.
    if (!queuedPlaces.isEmpty()) {
        QString help = L10n::tr(ru("Уже в очереди: ")) + queuedPlaces.join(QLatin1Char('\n'));
        if (downloadedBefore)
            help += QLatin1Char('\n') + beforeHelp;
        return OwnershipMark{downloadedBefore ? L10n::tr(ru("Скачан ранее · В очереди")) : L10n::tr(ru("В очереди")), help};
    }
    if (downloadedBefore)
        return OwnershipMark{L10n::tr(ru("Скачан ранее")), beforeHelp};
    return std::nullopt;
}

std::optional<qint64> claimedButEmpty(const std::optional<DCFileList> &list, std::optional<qint64> claimed)
{
    // A partial listing proves nothing: the list must start at the root, have skipped no entries
    // and hold at least its root node.
    if (!list || list->basePath() != QLatin1String("/") || list->skipped != 0 || list->nodeCount() < 1)
        return std::nullopt;
    if (list->fileCount(0) != 0 || list->isIncomplete(0))
        return std::nullopt;
    // A user who announces nothing, or zero bytes, may well have an empty list.
    if (!claimed || *claimed <= 0)
        return std::nullopt;
    return claimed;
}

QString fakeShareNote(const QString &nickname, qint64 claimed)
{
    return L10n::tr(ru("На хабе у {0} указано {1}, но в списке нет ни одного файла. Похоже, раздача поддельная.", nickname,
                       FileSize::text(claimed)));
}

} // namespace SavedFileListOwnership
