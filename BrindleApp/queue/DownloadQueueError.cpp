/*
 * Turns each refusal of the download queue into a user message, which `errorDescription` passes
 * through `L10n::tr` to get plain text.
 */
#include "BrindleApp/queue/DownloadQueueError.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/history/CompletedDownloadIndex.h"

LocalizedMessage userText(DownloadQueueError error)
{
    // There is no default case: a value outside the enumerators ends in the empty message below.
    switch (error) {
    case DownloadQueueError::duplicateDestination: return ru("Этот файл назначения уже есть в очереди.");
    case DownloadQueueError::unknownEntry: return ru("Запись очереди не найдена.");
    case DownloadQueueError::notRemovableWhileRunning: return ru("Сначала остановите активную загрузку.");
    case DownloadQueueError::alreadyQueued:
        return ru("Файл с таким содержимым уже есть в очереди. Новый источник добавлен, если он ещё не был известен.");
    case DownloadQueueError::previouslyDownloaded:
        return ru("Этот файл уже был скачан. Повторные загрузки можно разрешить в настройках.");
    case DownloadQueueError::queueFull:
        // The number filling {0} is written out here, so a change to the queue's limit does not
        // reach this text by itself.
        return ru("Очередь загрузок заполнена: в ней уже {0} файлов. Дождитесь окончания части загрузок или "
                  "уберите ненужные.",
                  4'000'000);
    // The wording belongs to the index, so both places show the same message.
    case DownloadQueueError::completedIndexUnavailable:
        return CompletedDownloadIndex::userText(CompletedDownloadIndex::Failure::unavailable);
    }
    return {};
}

QString errorDescription(DownloadQueueError error) { return L10n::tr(userText(error)); }
