/*
 * Maps pause reasons and download failures to fixed raw words and back, and gives failures a title
 * for the user. The two directions share one table: the reverse functions try each listed value
 * and compare its `rawValue` with the text, so a word is spelled in a single place. The titles are
 * separate from the raw words and can be reworded without touching stored data.
 */
#include "BrindleApp/downloads/SingleDownloadFailure.h"
#include "BrindleApp/downloads/SingleDownloadPauseReason.h"

#include "AppLocalization/L10n.h"

// These words must stay as they are once written anywhere: a renamed one would no longer be
// recognised by `pauseReasonFromRaw`.
QString rawValue(SingleDownloadPauseReason reason)
{
    switch (reason) {
    case SingleDownloadPauseReason::user: return QStringLiteral("user");
    case SingleDownloadPauseReason::restart: return QStringLiteral("restart");
    case SingleDownloadPauseReason::sourceLost: return QStringLiteral("sourceLost");
    case SingleDownloadPauseReason::badSource: return QStringLiteral("badSource");
    case SingleDownloadPauseReason::diskFull: return QStringLiteral("diskFull");
    case SingleDownloadPauseReason::noAccess: return QStringLiteral("noAccess");
    }
    return {};
}

std::optional<SingleDownloadPauseReason> pauseReasonFromRaw(const QString &raw)
{
    // The list is kept by hand. A new reason must be added here as well as in `rawValue`, or its
    // own word reads back as nothing. The comparison is exact: "diskFull" matches the fifth entry,
    // "DiskFull" none.
    for (auto r : {SingleDownloadPauseReason::user, SingleDownloadPauseReason::restart,
                   SingleDownloadPauseReason::sourceLost, SingleDownloadPauseReason::badSource,
                   SingleDownloadPauseReason::diskFull, SingleDownloadPauseReason::noAccess})
        if (rawValue(r) == raw)
            return r;
    return std::nullopt;
}

QString rawValue(SingleDownloadFailure failure)
{
    switch (failure) {
    case SingleDownloadFailure::hashMismatch: return QStringLiteral("hashMismatch");
    case SingleDownloadFailure::lengthMismatch: return QStringLiteral("lengthMismatch");
    case SingleDownloadFailure::truncated: return QStringLiteral("truncated");
    case SingleDownloadFailure::timeout: return QStringLiteral("timeout");
    case SingleDownloadFailure::peerRejected: return QStringLiteral("peerRejected");
    case SingleDownloadFailure::connectionFailed: return QStringLiteral("connectionFailed");
    case SingleDownloadFailure::destinationCollision: return QStringLiteral("destinationCollision");
    case SingleDownloadFailure::writeFailed: return QStringLiteral("writeFailed");
    case SingleDownloadFailure::sourceSessionMismatch: return QStringLiteral("sourceSessionMismatch");
    case SingleDownloadFailure::checkFailed: return QStringLiteral("checkFailed");
    }
    return {};
}

std::optional<SingleDownloadFailure> failureFromRaw(const QString &raw)
{
    // Walks the array in the header, whose size is fixed at 10, so a new failure has to be added
    // there too. Unknown or empty text gives nullopt, as no listed failure has an empty word.
    for (auto f : allSingleDownloadFailures)
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

// Some titles tell what became of the partial file: deleted after a hash mismatch, kept after a
// collision or a failed check. They have to change together with the code that deletes or keeps
// it.
LocalizedMessage titleMessage(SingleDownloadFailure failure)
{
    switch (failure) {
    case SingleDownloadFailure::hashMismatch:
        return ru("TTH файла не совпал. Частичный файл удалён, существующие файлы не тронуты.");
    case SingleDownloadFailure::lengthMismatch: return ru("Источник прислал не тот объём данных.");
    case SingleDownloadFailure::truncated: return ru("Источник прервал передачу.");
    case SingleDownloadFailure::timeout: return ru("Источник перестал отвечать.");
    case SingleDownloadFailure::peerRejected:
        return ru("Передача не началась: клиент источника отклонил запрос или не ответил.");
    case SingleDownloadFailure::connectionFailed: return ru("Не удалось подключиться к источнику.");
    case SingleDownloadFailure::destinationCollision:
        return ru("Файл с таким именем появился в папке назначения. Он не перезаписан; частичный файл сохранён.");
    case SingleDownloadFailure::writeFailed: return ru("Не удалось записать файл.");
    case SingleDownloadFailure::sourceSessionMismatch: return ru("Подключение к хабу источника потеряно.");
    case SingleDownloadFailure::checkFailed:
        return ru("Не удалось проверить файл: компонент проверки TTH недоступен или завершился с ошибкой. "
                  "Частичный файл сохранён.");
    }
    return {};
}

QString title(SingleDownloadFailure failure) { return L10n::tr(titleMessage(failure)); }
