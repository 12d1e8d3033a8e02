/*
 * Builds the rows of the hubs table, their state text and the answers for the row menu. The list
 * is put together in a fixed order: favourites, then the current hub if its address is not among
 * them, then the filter, then the sort. Because the current hub is added before the filter, it can
 * be filtered out like the others. Rows are matched by address throughout, while the shown title
 * may fall back to the address.
 */
#include "BrindleApp/hubwindow/HubListRows.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubFavoritesRepository.h"
#include "BrindleApp/hubs/TextFolding.h"

#include <algorithm>

namespace HubListRows {
QString title(const HubFavorite &hub) { return hub.name.isEmpty() ? hub.address : hub.name; }

std::vector<HubFavorite> rows(const std::vector<HubFavorite> &favorites, const std::optional<HubFavorite> &current,
                              const QString &filter)
{
    std::vector<HubFavorite> all = favorites;
    if (current && std::none_of(all.cbegin(), all.cend(), [&](const HubFavorite &f) { return f.address == current->address; }))
        all.push_back(*current);
    if (!filter.isEmpty()) {
        // Used as typed: a filter of blanks keeps only hubs with a blank in title or address.
        const QString key = TextFolding::fold(filter);
        // A row goes only when both title and address lack the key. For a hub without a name the
        // two are the same text.
        std::erase_if(all, [&](const HubFavorite &f) {
            return !TextFolding::fold(title(f)).contains(key) && !TextFolding::fold(f.address).contains(key);
        });
    }
    // Stable, so hubs with equal titles keep their incoming order, and the current hub, appended
    // last, comes after favourites of the same title.
    std::stable_sort(all.begin(), all.end(), [](const HubFavorite &a, const HubFavorite &b) {
        return HubFavoritesRepository::standardCompare(title(a), title(b)) < 0;
    });
    return all;
}

std::vector<HubFavorite> rows(HubBrowserStore &store, const QString &filter)
{
    return rows(store.favoriteHubs().hubs(), store.favoriteForCurrentConnection(), filter);
}

bool isActive(const HubFavorite &row, const std::optional<QString> &activeAddress)
{
    return activeAddress && row.address == *activeAddress;
}

QString state(const HubFavorite &row, const std::optional<QString> &activeAddress, bool hasSession,
              const std::optional<HubSnapshot> &snapshot)
{
    // Other hubs' rows read as disconnected, and so does the active address once its session is
    // gone.
    if (!isActive(row, activeAddress) || !hasSession)
        return L10n::tr(HubSnapshot::phaseTitle(HubSnapshot::Phase::disconnected));
    // A session that has no snapshot yet is shown as connecting.
    if (!snapshot)
        return L10n::tr(HubSnapshot::phaseTitle(HubSnapshot::Phase::connecting));
    return L10n::tr(HubSnapshot::phaseTitle(snapshot->phase));
}

bool canConnect(bool storeCanConnect, const QSet<QString> &addresses) { return storeCanConnect && addresses.size() == 1; }

bool canRemove(const std::vector<HubFavorite> &favorites, const QSet<QString> &addresses)
{
    // One favourite among the rows is enough; the others may be no favourites.
    return std::any_of(favorites.cbegin(), favorites.cend(), [&](const HubFavorite &f) { return addresses.contains(f.address); });
}

void remove(HubBrowserStore &store, const QList<QString> &addresses)
{
    // The store publishes a failed save as its preferences error; the table shows none itself.
    for (const QString &identifier : addresses)
        store.removeFavorite(identifier);
}
}
