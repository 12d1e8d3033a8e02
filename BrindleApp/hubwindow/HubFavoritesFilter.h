#pragma once
// The favourites area of the connect window: the filter by every word in name, address and
// group, and the count "shown of all".
#include "BrindleApp/hublink/HubFavorite.h"

#include <QSet>
#include <QString>

#include <optional>

#include <vector>

namespace HubFavoritesFilter {
// Every whitespace-separated term must occur (ignoring case and diacritics) in the favourite's
// name, address and group joined by blanks; the order is kept.
std::vector<HubFavorite> favorites(const std::vector<HubFavorite> &all, const QString &query);
// The total alone when every favourite is shown, else "shown из total".
QString count(qsizetype shown, qsizetype total);
}

class HubBrowserStore;
class HubConnectionDraft;

// The favourites table of the connect window, tied to the draft.
namespace HubConnectionFavorites {
// A row selected: the draft stands for that favourite (looked up among all favourites).
void selected(HubConnectionDraft &draft, const std::optional<QString> &address, const std::vector<HubFavorite> &all);
// A row activated: exactly one row loads its favourite into the draft; the window then clears
// the password and connects. False when nothing is to be connected.
bool activated(HubConnectionDraft &draft, const QSet<QString> &addresses, const std::vector<HubFavorite> &all);
// "Удалить из избранного" on exactly one row.
bool canRemove(const QSet<QString> &addresses);
void remove(HubConnectionDraft &draft, HubBrowserStore &store, const QString &address);
}
