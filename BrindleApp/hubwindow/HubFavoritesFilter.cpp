#include "BrindleApp/hubwindow/HubFavoritesFilter.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/TextFolding.h"

#include <QLocale>
#include <QRegularExpression>

namespace HubFavoritesFilter {
std::vector<HubFavorite> favorites(const std::vector<HubFavorite> &all, const QString &query)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList terms = query.split(blanks, Qt::SkipEmptyParts);
    if (terms.isEmpty())
        return all;
    for (QString &t : terms)
        t = TextFolding::fold(t);
    std::vector<HubFavorite> out;
    for (const HubFavorite &f : all) {
        const QString text = TextFolding::fold(f.name + QLatin1Char(' ') + f.address + QLatin1Char(' ') + f.group);
        if (std::all_of(terms.cbegin(), terms.cend(), [&](const QString &t) { return text.contains(t); }))
            out.push_back(f);
    }
    return out;
}

QString count(qsizetype shown, qsizetype total)
{
    const QLocale locale;
    if (shown == total)
        return locale.toString(total);
    return L10n::tr(ru("{0} из {1}", locale.toString(shown), locale.toString(total)));
}
}
