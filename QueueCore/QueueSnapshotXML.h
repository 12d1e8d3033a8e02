#pragma once
// Reads a download queue stored in the Direct Connect XML queue layout (a Downloads root,
// one Download per queued file with its downloaded ranges as Segment elements). The file is
// untrusted: it streams through SafeQueueXMLStream into the parser, the structure is checked by
// QueueSnapshotXMLDelegate, and nothing is returned unless the whole document was accepted.
#include "BrindleApp/platform/Result.h"
#include "QueueCore/QueueCancelToken.h"
#include "QueueCore/QueueSnapshotError.h"
#include "QueueCore/QueueSnapshotRecord.h"

#include <QList>
#include <QUrl>

class QueueSnapshotXML {
public:
    QueueSnapshotXML() = delete;
    // The records in document order. With rejectSymlinks neither the file nor its folder may be
    // a symbolic link.
    static Result<QList<QueueSnapshotRecord>, QueueSnapshotError> read(const QUrl &location, bool rejectSymlinks,
                                                                       const QueueCancelToken &cancel = {});
};
