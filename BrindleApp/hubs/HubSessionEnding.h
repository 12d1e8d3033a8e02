#pragma once
// How one hub connection ended on its own: reported once per connection to the store's owner.
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubSnapshotParts.h"

#include <QUuid>

#include <chrono>
#include <optional>

struct HubSessionEnding {
    HubConnectionConfiguration configuration;
    QUuid connectionID;
    HubFailure failure = HubFailure::transport;
    std::optional<QString> redirect;
    std::optional<std::chrono::steady_clock::duration> connectedFor;
    std::optional<QString> hubIP;
    QString message;
};
