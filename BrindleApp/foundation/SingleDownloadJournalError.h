#pragma once
// Errors of a download's persisted state: the old single-download journal, the queue journal and
// its database, the store of tree leaves.
#include "AppLocalization/LocalizedMessage.h"

#include <QtGlobal>

enum class SingleDownloadJournalError {
    incompatible, // carries the version found; see JournalFailure
    unreadable,
    corrupt,
    invalidRecord,
    destinationChanged,
    partialMissing,
    partialChanged,
    finalExists,
    writeFailed,
    tooLarge,
};

// `version` fills the text of `incompatible`.
LocalizedMessage userText(SingleDownloadJournalError error, qint64 version = 0);

// A journal error together with the version an incompatible file states, and for a failed
// write the system's reason when one is known (ENOSPC, EROFS, EIO...), which the text names.
struct JournalFailure {
    SingleDownloadJournalError error = SingleDownloadJournalError::unreadable;
    qint64 version = 0;
    int systemError = 0; // an errno; not part of what the failure is

    JournalFailure() = default;
    JournalFailure(SingleDownloadJournalError e) : error(e) {} // NOLINT: a plain case reads as itself
    static JournalFailure incompatible(qint64 version)
    {
        JournalFailure f(SingleDownloadJournalError::incompatible);
        f.version = version;
        return f;
    }
    LocalizedMessage message() const;
    friend bool operator==(const JournalFailure &a, const JournalFailure &b)
    {
        return a.error == b.error && a.version == b.version;
    }
};
