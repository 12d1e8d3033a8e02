#pragma once
// The only way a search answer's path becomes a name on disk. The path is whatever the other
// client (or anyone who can send a datagram to the active-mode port) chose to write, so only its
// last component is used, made into a local name by the file-name rules and checked by them.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/search/SearchResultGroups.h"

namespace SearchDownloadName {
Result<QString, SingleDownloadError> localName(const SearchSource &source, const SingleDownloadPolicy &policy = {});
} // namespace SearchDownloadName
