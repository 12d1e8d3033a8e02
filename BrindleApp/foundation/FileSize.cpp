#include "BrindleApp/foundation/FileSize.h"

#include "AppLocalization/L10n.h"

#include <cmath>

QString FileSize::text(qint64 bytes, const std::optional<Style> &style, const QLocale &locale)
{
    if (bytes <= 999 && bytes >= -999) {
        const AppLanguage language = L10n::language();
        // The singular has a key of its own: in Russian "1 байт" and "5 байт" look alike, in
        // English they do not.
        const QString one = bytes == 1 ? L10n::tr(ru("1 байт"), language) : L10n::tr(ru("{0} байт", bytes), language);
        return L10n::plural(bytes, one, L10n::tr(ru("{0} байта", bytes), language), L10n::tr(ru("{0} байт", bytes), language),
                            language);
    }
    if (style && *style)
        return (*style)(bytes, locale);
    return defaultStyle(bytes, locale);
}

QString FileSize::defaultStyle(qint64 bytes, const QLocale &locale)
{
    const double magnitude = std::fabs(double(bytes));
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    struct Unit {
        double size;
        int decimals;
    };
    static constexpr Unit units[] = {{1e3, 0}, {1e6, 1}, {1e9, 2}, {1e12, 2}, {1e15, 2}};
    int index = 0;
    while (index + 1 < int(std::size(units)) && magnitude >= units[index + 1].size)
        ++index;
    const auto rounded = [&](int i) {
        const double scale = std::pow(10.0, units[i].decimals);
        return std::round(magnitude / units[i].size * scale) / scale;
    };
    double value = rounded(index);
    // 999,999 bytes shows as "1 MB", not "1000 kB".
    if (value >= 1000 && index + 1 < int(std::size(units)))
        value = rounded(++index);
    const QString number = sign + locale.toString(value, 'f', units[index].decimals);
    switch (index) {
    case 0: return L10n::tr(ru("{0} КБ", number));
    case 1: return L10n::tr(ru("{0} МБ", number));
    case 2: return L10n::tr(ru("{0} ГБ", number));
    case 3: return L10n::tr(ru("{0} ТБ", number));
    default: return L10n::tr(ru("{0} ПБ", number));
    }
}
