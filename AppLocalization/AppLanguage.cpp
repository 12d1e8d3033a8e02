#include "AppLocalization/AppLanguage.h"

AppLanguage resolveAppLanguage(const QStringList &preferredCodes)
{
    for (const QString &code : preferredCodes) {
        // The language part is the first non-empty piece between "-" and "_" separators, so a
        // stray leading separator ("_ru_RU") does not hide it.
        QString normalized = code;
        normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
        const QStringList pieces = normalized.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            continue;
        const QString first = pieces.front().toLower();
        if (first == QLatin1String("en"))
            return AppLanguage::english;
        if (first == QLatin1String("ru"))
            return AppLanguage::russian;
    }
    return AppLanguage::english;
}
