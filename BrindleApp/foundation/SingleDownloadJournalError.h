#pragma once
// Errors of a download job's persisted state.
#include "AppLocalization/LocalizedMessage.h"

enum class SingleDownloadJournalError {
    writeFailed,
};

LocalizedMessage userText(SingleDownloadJournalError error);
