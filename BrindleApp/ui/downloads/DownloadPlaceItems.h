#pragma once
// The download-place menu content that file-list and search views embed: the favourite folders,
// a separator, the downloads root and recent folders, a separator, and "another folder…".
#include "BrindleApp/downloads/frontend/DownloadPlaces.h"
#include "BrindleApp/search/center/DownloadPlace.h"

#include <functional>

class QMenu;

namespace DownloadPlaceItems {
void fill(QMenu &menu, const DownloadPlaceMenu &places, std::function<void(DownloadPlace)> put);
}
