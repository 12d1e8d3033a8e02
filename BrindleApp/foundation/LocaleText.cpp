/*
 * Formats counts and clock times through the interface locale, converting each moment to local
 * time first.
 */
#include "BrindleApp/foundation/LocaleText.h"

#include "AppLocalization/L10n.h"

QString LocaleText::count(qint64 value)
{
    return L10n::locale().toString(qlonglong(value));
}

QString LocaleText::shortTime(const QDateTime &moment)
{
    return L10n::locale().toString(moment.toLocalTime().time(), QLocale::ShortFormat);
}
