#pragma once
// Where a finished transfer's file is now: at its recorded path, moved, or gone.
#include "BrindleApp/history/FinishedTransfer.h"

#include <QString>

#include <optional>

struct FinishedFileState {
    enum class Kind { present, moved, missing };
    Kind kind = Kind::missing;
    QString path; // where the file was found (present, moved)

    static FinishedFileState present(QString p) { return {Kind::present, std::move(p)}; }
    static FinishedFileState moved(QString p) { return {Kind::moved, std::move(p)}; }
    static FinishedFileState missing() { return {}; }

    friend bool operator==(const FinishedFileState &, const FinishedFileState &) = default;

    // Linux has no file bookmarks: a file is found at its recorded path, or, when the record
    // has its device and inode, under another name in the recorded folder (renamed in place).
    // A candidate must be a regular file (no link) of the recorded size, of the recorded
    // device and inode when both are known, and outside every trash folder. Never fails.
    static FinishedFileState locate(const FinishedTransfer &t);
    // The folder to open for a transfer: that of the file as located, else the recorded one,
    // as long as it exists and is not inside a trash folder.
    static std::optional<QString> locateFolder(const FinishedTransfer &t);

    // Whether a path lies inside a trash folder: ".Trash", ".Trashes", ".Trash-<uid>", or the
    // desktop's trash under the data home.
    static bool inTrash(const QString &cleanPath);
};
