#pragma once
// The hub-wide values a hub store reports to its hub (hub counts, listening port, share, TLS,
// upload limit): what the user set, and what the hub helper last accepted of each.
#include "BrindleApp/hublink/HubSnapshotParts.h"

#include <QtGlobal>

#include <optional>

// A hub-wide value as last accepted by the helper, and the value of a report still on its way.
template <typename T>
struct HubReported {
    T value{};
    std::optional<T> sending;
};

struct HubStoreReports {
    HubReported<HubCounts> reportedHubCounts;
    std::optional<HubTagPace> tagPace;
    qint64 listeningPort = 0;
    HubReported<qint64> reportedListening;
    std::optional<HubShareAdvert> shareAdvert;
    HubReported<std::optional<HubShareAdvert>> reportedShare;
    HubTLSState tlsState;
    HubReported<HubTLSState> reportedTLS;
    qint64 uploadLimit = 0;
    HubReported<qint64> reportedUploadLimit;
};
