/*
 * Gives each sort column two texts: a fixed identifier, which qHash also uses, and a title
 * translated on each call.
 */
#include "QueueCore/QueueSort.h"

#include "AppLocalization/L10n.h"

QString rawValue(QueueSort sort)
{
    switch (sort) {
    case QueueSort::name: return QStringLiteral("name");
    case QueueSort::size: return QStringLiteral("size");
    case QueueSort::priority: return QStringLiteral("priority");
    case QueueSort::progress: return QStringLiteral("progress");
    }
    // Reached only by a value outside the enumerators, which gets an empty text.
    return {};
}

QString title(QueueSort sort)
{
    switch (sort) {
    case QueueSort::name: return L10n::tr(ru("Имя"));
    case QueueSort::size: return L10n::tr(ru("Размер"));
    case QueueSort::priority: return L10n::tr(ru("Приоритет"));
    case QueueSort::progress: return L10n::tr(ru("Загружено"));
    }
    return {};
}
