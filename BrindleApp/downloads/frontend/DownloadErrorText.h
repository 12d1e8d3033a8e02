#pragma once
// The user's text for a refusal of the download checks: a download error, a write failure of no
// closer kind, or the system's own error.
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

namespace DownloadErrorText {
QString of(const SingleDownloadPartialFile::Error &error);
}
