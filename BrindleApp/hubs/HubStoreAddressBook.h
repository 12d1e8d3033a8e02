#pragma once
// The hub addresses a hub store knows besides the connected one: the favourite hubs, the pinned
// certificates and the recently used addresses. The favourites and pins are the application's
// shared stores when given, else the book's own.
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubRecentAddressesRepository.h"
#include "BrindleApp/hublink/HubPinStore.h"

#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

class UserDefaults;

struct HubStoreAddressBook {
    // Loads the recent addresses; a book that cannot read them never writes them.
    HubStoreAddressBook(UserDefaults &defaults, FavoriteHubStore *favorites, HubPinStore *pins);

    FavoriteHubStore *favoriteHubs = nullptr;
    std::unique_ptr<FavoriteHubStore> ownFavorites;
    HubPinStore *pins = nullptr;
    std::unique_ptr<HubPinStore> ownPins;
    QStringList recentAddresses;
    std::optional<QString> recentAddressesError;
    HubRecentAddressesRepository recentRepository;
    bool canWriteRecentAddresses = true;
    // The connection whose address went into the recent list, so it goes in once.
    std::optional<QUuid> recordedRecentConnectionID;
};
