/*
 * Gives each priority its title by passing a Russian source text through L10n::tr; a value outside
 * the enumerators gets an empty string.
 */
#include "QueueCore/QueuePriority.h"

#include "AppLocalization/L10n.h"

QString title(QueuePriority priority)
{
    switch (priority) {
    case QueuePriority::paused: return L10n::tr(ru("Пауза"));
    case QueuePriority::lowest: return L10n::tr(ru("Минимальный"));
    case QueuePriority::low: return L10n::tr(ru("Низкий"));
    case QueuePriority::normal: return L10n::tr(ru("Обычный"));
    case QueuePriority::high: return L10n::tr(ru("Высокий"));
    case QueuePriority::highest: return L10n::tr(ru("Максимальный"));
    }
    return {};
}
