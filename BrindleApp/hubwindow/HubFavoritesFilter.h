#pragma once
// The favourites area of the connect window: the filter by every word in name, address and
// group, and the count "shown of all".
#include "BrindleApp/hubs/HubFavorite.h"

#include <QString>

#include <vector>

namespace HubFavoritesFilter {
// Every whitespace-separated term must occur (ignoring case and diacritics) in the favourite's
// name, address and group joined by blanks; the order is kept.
std::vector<HubFavorite> favorites(const std::vector<HubFavorite> &all, const QString &query);
// The total alone when every favourite is shown, else "shown из total".
QString count(qsizetype shown, qsizetype total);
}
