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

// A journal error together with the version an incompatible file states.
struct JournalFailure {
    SingleDownloadJournalError error = SingleDownloadJournalError::unreadable;
    qint64 version = 0;

    JournalFailure() = default;
    JournalFailure(SingleDownloadJournalError e) : error(e) {} // NOLINT: a plain case reads as itself
    static JournalFailure incompatible(qint64 version)
    {
        JournalFailure f(SingleDownloadJournalError::incompatible);
        f.version = version;
        return f;
    }
    LocalizedMessage message() const { return userText(error, version); }
    friend bool operator==(const JournalFailure &, const JournalFailure &) = default;
};
