#pragma once
// The hubs table of a window without the registry's lists: the favourites plus the hub of the
// window's connection when it is no favourite, filtered and ordered by title, and the state
// column, which speaks only of this window's connection.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubSnapshot.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class HubBrowserStore;

namespace HubListRows {
QString title(const HubFavorite &hub);
std::vector<HubFavorite> rows(const std::vector<HubFavorite> &favorites, const std::optional<HubFavorite> &current,
                              const QString &filter);
std::vector<HubFavorite> rows(HubBrowserStore &store, const QString &filter);
// The row is the hub of the store's current or last connection.
bool isActive(const HubFavorite &row, const std::optional<QString> &activeAddress);
QString state(const HubFavorite &row, const std::optional<QString> &activeAddress, bool hasSession,
              const std::optional<HubSnapshot> &snapshot);
// The row menu over a set of rows: connecting needs one row and a store that can connect;
// removing needs a favourite among them.
bool canConnect(bool storeCanConnect, const QSet<QString> &addresses);
bool canRemove(const std::vector<HubFavorite> &favorites, const QSet<QString> &addresses);
// Removes the favourites of these rows through the store.
void remove(HubBrowserStore &store, const QList<QString> &addresses);
}
