#pragma once
// What a hub store knows of its current connection: where it goes and as whom, the token that
// names it to the rest of the application, when it came up, and what its ending left behind.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/hubs/SavedPasswordRead.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

struct HubStoreConnection {
    std::optional<HubAddress> address;
    QString nickname;
    // Renewed only by connect.
    QUuid id = QUuid::createUuid();
    HubTextEncoding encoding = HubTextEncoding::utf8;
    std::optional<HubConnectionConfiguration> configuration;
    std::optional<std::chrono::steady_clock::time_point> connectedAt;
    bool endingReported = false;
    std::optional<QDateTime> retryAt;
    // Reads the remembered password once the hub asks for one; emptied when the read starts.
    std::function<QCoro::Task<SavedPasswordRead>()> savedPassword;
    bool readingSavedPassword = false;
    bool sentSavedPassword = false;
    // Users of the hub whose clients speak the older single-byte encoding to peers.
    QSet<QString> legacyNicks;
};
