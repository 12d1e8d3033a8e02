#include "BrindleApp/foundation/ByteCountFormatStyle.h"

#include "AppLocalization/L10n.h"

#include <cmath>
#include <iterator>

namespace {
struct Unit {
    double size;
    int decimals;
};
constexpr Unit kUnits[] = {{1e3, 0}, {1e6, 1}, {1e9, 2}, {1e12, 2}};

// Unit names follow the style's locale, not the interface language: a style handed another
// locale writes in that locale's language.
QString unitText(int index, const QString &number, AppLanguage language)
{
    switch (index) {
    case 0: return L10n::tr(ru("{0} КБ", number), language);
    case 1: return L10n::tr(ru("{0} МБ", number), language);
    case 2: return L10n::tr(ru("{0} ГБ", number), language);
    default: return L10n::tr(ru("{0} ТБ", number), language);
    }
}
}

ByteCountFormatStyle ByteCountFormatStyle::withLocale(const QLocale &other) const
{
    ByteCountFormatStyle copy = *this;
    copy.locale = other;
    return copy;
}

QString ByteCountFormatStyle::format(qint64 bytes) const
{
    const AppLanguage language = locale.language() == QLocale::Russian ? AppLanguage::russian : AppLanguage::english;
    const double magnitude = std::fabs(double(bytes));
    constexpr int last = int(std::size(kUnits)) - 1;
    int index = 0;
    while (index < last && magnitude >= kUnits[index + 1].size)
        ++index;
    const auto rounded = [&](int i) {
        const double scale = std::pow(10.0, kUnits[i].decimals);
        return std::round(magnitude / kUnits[i].size * scale) / scale;
    };
    double value = rounded(index);
    // 999,999 bytes shows as "1.0 MB", not "1000 KB"; terabytes have no larger unit to go to.
    if (value >= 1000 && index < last)
        value = rounded(++index);
    QString number;
    if (value == 0 && magnitude > 0) {
        // Only a negative count under a kilobyte comes here: its digits, rather than "-0 KB".
        number = locale.toString(magnitude / kUnits[index].size, 'g', 3);
    } else {
        number = locale.toString(value, 'f', kUnits[index].decimals);
    }
    if (bytes < 0)
        number.prepend(locale.negativeSign());
    return unitText(index, number, language);
}
