// Placeholder implementation so that every module can build against the interface from the
// first day; the string tables and language selection replace the lookup below.
#include "AppLocalization/L10n.h"

AppLanguage L10n::language() { return AppLanguage::russian; }

QString L10n::tr(const LocalizedMessage &message, AppLanguage) { return render(message.key, message.arguments); }

QString L10n::render(const QString &text, const QStringList &arguments)
{
    if (arguments.isEmpty())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < arguments.size(); ++i)
        out.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), arguments[i]);
    return out;
}

QString L10n::legacyLabel(const QString &text) { return text; }

QString L10n::plural(long long count, const QString &one, const QString &few, const QString &many, AppLanguage language)
{
    const unsigned long long n = count < 0 ? 0ULL - static_cast<unsigned long long>(count) : static_cast<unsigned long long>(count);
    if (language == AppLanguage::english)
        return n == 1 ? one : many;
    if (n % 100 >= 11 && n % 100 <= 14) return many;
    if (n % 10 == 1) return one;
    if (n % 10 >= 2 && n % 10 <= 4) return few;
    return many;
}

QLocale L10n::locale() { return QLocale(QLocale::Russian); }
