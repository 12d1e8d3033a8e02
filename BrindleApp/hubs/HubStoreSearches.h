#pragma once
// A hub store's searches: the open search documents, and the searches waiting for the hub's
// search interval to let them go out.
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/search/HubSearchWorkspace.h"

#include <QUuid>

#include <deque>

struct HubQueuedSearch {
    QUuid documentID;
    HubSearchRequest request;
};

struct HubStoreSearches {
    HubSearchWorkspace workspace;
    std::deque<HubQueuedSearch> waiting;
    // The waiting count as last published to the views.
    int publishedCount = 0;
};
