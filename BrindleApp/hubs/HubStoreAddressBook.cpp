/*
 * Chooses between shared stores and its own, then loads the recent addresses; a failed load keeps
 * the error and turns writing off.
 */
#include "BrindleApp/hubs/HubStoreAddressBook.h"

HubStoreAddressBook::HubStoreAddressBook(UserDefaults &defaults, FavoriteHubStore *favorites, HubPinStore *pins)
    : recentRepository(defaults)
{
    if (!favorites) {
        // The unique_ptr keeps this store alive for the raw pointer; with a shared store it stays
        // empty.
        ownFavorites = std::make_unique<FavoriteHubStore>(defaults);
        favorites = ownFavorites.get();
    }
    favoriteHubs = favorites;
    if (!pins) {
        ownPins = std::make_unique<HubPinStore>(defaults);
        pins = ownPins.get();
    }
    this->pins = pins;
    const auto loaded = recentRepository.load();
    if (loaded.ok()) {
        recentAddresses = loaded.value();
    } else {
        recentAddressesError = loaded.error();
        canWriteRecentAddresses = false;
    }
}
