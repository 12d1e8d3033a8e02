#pragma once
// Why an indexing run of one shared folder failed.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

struct ShareIndexerError {
    enum class Kind { unavailable, notAFolder, folderChanged, tooManyFiles, helperFailed, cancelled };
    Kind kind = Kind::helperFailed;
    QString reason; // for unavailable, already in the user's language

    static ShareIndexerError unavailable(QString reason) { return {Kind::unavailable, std::move(reason)}; }
    static ShareIndexerError of(Kind kind) { return {kind, {}}; }

    LocalizedMessage userText() const;
    QString errorDescription() const;
    friend bool operator==(const ShareIndexerError &, const ShareIndexerError &) = default;
};
