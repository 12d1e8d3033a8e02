#pragma once
// What the shell's hooks use of the hub registry. The registry itself is not part of this tree
// yet: the composition root takes an adapter over it (see KestrixDCApp::Registry); tests give fakes.
#include "BrindleApp/hublink/HubFavorite.h"

#include <QString>

#include <optional>
#include <vector>

class ShellHubRegistry {
public:
    struct HubFacts {
        QString title;
        QString activeNickname;
    };

    virtual ~ShellHubRegistry() = default;

    // The hub store of this address, if there is one.
    virtual std::optional<HubFacts> hub(const QString &address) const = 0;
    // The favourite of this address in the registry's favourite hubs.
    virtual std::optional<HubFavorite> favorite(const QString &address) const = 0;
    // The registry's favourite hubs and the nickname new ones start with.
    virtual std::vector<HubFavorite> favoriteHubs() const = 0;
    virtual QString defaultNickname() const = 0;

    virtual int uploadLimit() const = 0;
    virtual void setUploadLimit(int limit) = 0;
    // Tells every connected hub the upload limit now in force.
    virtual void publishUploadLimit() = 0;
};
