#pragma once
// Each download job's validated tree leaves on disk, so a resumed job has its tree at once:
// "<job UUID>.tthl" holding the raw 24-byte leaves in order, no header. Saves are crash-safe;
// a missing, linked or malformed file loads as if nothing had been stored.
#include "BrindleApp/foundation/HashTree.h"
#include "BrindleApp/foundation/HashTreeError.h"
#include "BrindleApp/foundation/SingleDownloadJournalError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <QUuid>

#include <optional>
#include <variant>

class HashTreeStore {
public:
    using SaveError = std::variant<HashTreeError, SingleDownloadJournalError>;

    explicit HashTreeStore(QString directory) : m_directory(std::move(directory)) {}
    const QString &directory() const { return m_directory; }

    std::optional<QStringList> load(const QUuid &jobID) const;
    // Creates the folder when needed. A failed save leaves the older file as it was and no
    // temporary file behind.
    Result<Unit, SaveError> save(const HashTree &tree, const QUuid &jobID) const;
    // False when the file is still there (the disk refused its removal).
    bool remove(const QUuid &jobID) const;
    // Deletes the temporary files a save cut short left; call before any save can run.
    void removeTemporaries() const;
    // Deletes the tree files of jobs `claimed` does not name (a kill between a row's deletion and
    // its tree's left them).
    void removeUnclaimed(const std::function<bool(const QUuid &)> &claimed) const;

    QString path(const QUuid &jobID) const;
    static LocalizedMessage userText(const SaveError &error);

private:
    QString m_directory;
};
