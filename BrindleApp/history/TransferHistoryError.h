#pragma once
// Every failure of the history files, with its user text.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

struct TransferHistoryError {
    enum class Kind {
        incompatible, // written by another version; `version` holds the one found
        unreadable,
        corrupt,
        writeFailed,      // `code` holds the errno when the reason is known (ENOSPC, EROFS, EIO...)
        folderNotCreated, // the history folder could not be made; `code` holds errno
        notEncodable,     // a record has no JSON form (an elapsed time that is not finite)
        noThread,         // the thread that reads or writes the history could not be started
    };
    Kind kind = Kind::unreadable;
    qint64 version = 0;
    int code = 0;

    static TransferHistoryError incompatible(qint64 v) { return {Kind::incompatible, v, 0}; }
    static TransferHistoryError unreadable() { return {Kind::unreadable, 0, 0}; }
    static TransferHistoryError corrupt() { return {Kind::corrupt, 0, 0}; }
    static TransferHistoryError writeFailed(int reason = 0) { return {Kind::writeFailed, 0, reason}; }
    static TransferHistoryError noThread() { return {Kind::noThread, 0, 0}; }

    LocalizedMessage userText() const;
    QString description() const; // in the current language

    friend bool operator==(const TransferHistoryError &, const TransferHistoryError &) = default;
};
