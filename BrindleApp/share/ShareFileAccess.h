#pragma once
// Opens the file a share index entry names for an upload: from the shared folder down one
// component at a time, never through a symbolic link, and only when the folder and the file
// are still what was indexed.
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/share/ShareIndex.h"

enum class ShareFileAccessError {
    folderChanged, // the folder cannot be opened as itself or is another folder now
    unavailable,   // the path is malformed or leads nowhere regular
    changed,       // the file is there but no longer the one hashed
    busy,          // a passing shortage (descriptors, memory, an interrupted call)
};

class ShareFileAccess {
public:
    // An open, blocking, close-on-exec descriptor positioned at the start; the caller closes it.
    static Result<int, ShareFileAccessError> open(const ShareIndex &index, const ShareIndex::Entry &entry);
    // The error numbers that only mean "try again later".
    static bool isBusy(int error);
};
