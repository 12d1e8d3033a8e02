#pragma once
// Why a change to the shared folders or single shared files was refused.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

struct ShareFolderError {
    enum class Kind {
        alreadyShared, inside, contains, nameTaken, alreadyInside, duplicateFile,
        notAFolder, tooMany, invalidName, unknown, notAFile, tooManyFiles,
    };
    Kind kind = Kind::invalidName;
    QString name; // for the cases that name a folder or file

    static ShareFolderError of(Kind k, QString n = {}) { return {k, std::move(n)}; }
    LocalizedMessage userText() const;
    friend bool operator==(const ShareFolderError &, const ShareFolderError &) = default;
};
