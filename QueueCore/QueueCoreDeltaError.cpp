/*
 * Turns each error kind into the text shown to the user. message() picks a Russian source text by
 * m_kind, and errorDescription() passes it through L10n::tr to get the final string.
 */
#include "QueueCore/QueueCoreDeltaError.h"

#include "AppLocalization/L10n.h"

LocalizedMessage QueueCoreDeltaError::message() const
{
    switch (m_kind) {
    case Kind::staleRevision: return ru("Версия очереди не совпадает с обновлением ядра.");
    case Kind::unknownTarget: return ru("Обновление ядра содержит неизвестную загрузку.");
    case Kind::existingTarget: return ru("Добавляемая загрузка уже присутствует в очереди.");
    case Kind::duplicateTarget: return ru("В обновлении ядра повторяется загрузка.");
    case Kind::invalidTarget: return ru("Обновление ядра содержит некорректный путь загрузки.");
    case Kind::invalidSize: return ru("Обновление ядра содержит некорректный размер файла.");
    case Kind::invalidDownloaded: return ru("Объём загруженных данных выходит за размер файла.");
    // The only text with a parameter. m_text goes in after the colon, for example the "больше {0}
    // загрузок" text that QueueMirror builds when a list is too long.
    case Kind::limitExceeded: return ru("Обновление очереди превышает безопасный предел: {0}", m_text);
    case Kind::notCoreMirror: return ru("Обновление ядра допустимо только в его отдельной тестовой очереди.");
    case Kind::invalidRevision: return ru("Некорректная версия обновления ядра.");
    case Kind::cancelled: return ru("Обновление очереди отменено.");
    }
    // Reached only if m_kind holds none of the enumerators.
    return {};
}

QString QueueCoreDeltaError::errorDescription() const { return L10n::tr(message()); }
