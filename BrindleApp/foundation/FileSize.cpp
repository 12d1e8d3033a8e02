#include "BrindleApp/foundation/FileSize.h"

#include "AppLocalization/L10n.h"

ByteCountFormatStyle FileSize::makeFormatter() { return ByteCountFormatStyle{QLocale()}; }

QString FileSize::text(qint64 bytes, const std::optional<ByteCountFormatStyle> &formatter, const QLocale &locale)
{
    // One unsigned comparison: a negative count wraps far above 999 and never takes the word.
    if (quint64(bytes) <= 999)
        return QString::number(bytes) + QLatin1Char(' ') + byteWord(bytes);
    return (formatter ? *formatter : makeFormatter()).withLocale(locale).format(bytes);
}

QString FileSize::byteWord(qint64 count)
{
    const AppLanguage language = L10n::language();
    // The one-form comes from the capitalised "Байт" lower-cased: in Russian it reads like the
    // many-form, in English it is the only singular ("1 byte").
    const QString one = L10n::tr(ru("Байт"), language).toLower();
    return L10n::plural(count, one, L10n::tr(ru("байта"), language), L10n::tr(ru("байт"), language), language);
}
