/*
 * Turns a journal failure into the text shown to the user. JournalFailure::message handles a
 * failed write with a known errno itself and leaves the other cases to userText.
 */
#include "BrindleApp/foundation/SingleDownloadJournalError.h"

#include "BrindleApp/platform/SQLiteWriteError.h"

LocalizedMessage userText(SingleDownloadJournalError error, qint64 version)
{
    switch (error) {
    // The only case that uses `version`: a version of 7 puts 7 in place of {0}.
    case SingleDownloadJournalError::incompatible: return ru("Журнал загрузки записан несовместимой версией ({0}).", version);
    case SingleDownloadJournalError::unreadable: return ru("Не удалось прочитать журнал загрузки.");
    case SingleDownloadJournalError::corrupt: return ru("Журнал загрузки повреждён.");
    case SingleDownloadJournalError::invalidRecord: return ru("Запись журнала загрузки не проходит проверку.");
    case SingleDownloadJournalError::destinationChanged:
        return ru("Папка назначения больше не существует или заменена ссылкой.");
    case SingleDownloadJournalError::partialMissing: return ru("Частичный файл загрузки не найден.");
    case SingleDownloadJournalError::partialChanged: return ru("Частичный файл загрузки заменён другим файлом.");
    case SingleDownloadJournalError::finalExists:
        return ru("Файл назначения уже существует; загрузка не будет продолжена поверх него.");
    // Leaves the switch for the general save-failure text at the end, which also serves a value
    // outside the enum.
    case SingleDownloadJournalError::writeFailed: break;
    case SingleDownloadJournalError::tooLarge:
        return ru("Очередь больше, чем журнал может сохранить; прежний журнал оставлен как был.");
    }
    return ru("Не удалось сохранить журнал загрузки.");
}

LocalizedMessage JournalFailure::message() const
{
    // A write that failed with ENOSPC gets its reason named; with systemError left at 0 no reason
    // is known, and the general text is used.
    if (error == SingleDownloadJournalError::writeFailed && systemError > 0)
        return ru("Не удалось сохранить журнал загрузки: {0}", sqlitefiles::profileWriteReason(systemError));
    return userText(error, version);
}
