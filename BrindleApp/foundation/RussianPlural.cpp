/*
 * Puts the number before the noun form that L10n::plural picks from three, all translated into the
 * same language; in Russian, 21 takes the first form, 3 the second and 5 the third.
 */
#include "BrindleApp/foundation/RussianPlural.h"

#include "AppLocalization/L10n.h"

namespace {
QString countText(long long count, const LocalizedMessage &one, const LocalizedMessage &few, const LocalizedMessage &many)
{
    const AppLanguage language = L10n::language();
    return QString::number(count) + QLatin1Char(' ') +
           L10n::plural(count, L10n::tr(one, language), L10n::tr(few, language), L10n::tr(many, language), language);
}
}

QString RussianPlural::files(long long count) { return countText(count, ru("файл"), ru("файла"), ru("файлов")); }

QString RussianPlural::users(long long count)
{
    return countText(count, ru("пользователь"), ru("пользователя"), ru("пользователей"));
}
