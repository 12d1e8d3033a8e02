#pragma once
// The share storage folder: reads the stored catalog (the binary "index.bin", or the older JSON
// "index.json" forms), writes it crash-safely, sets an unreadable index aside for good, and
// writes any other file of the folder (the own file list) the same crash-safe way.
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/share/ShareCatalog.h"
#include "BrindleApp/share/ShareIndexError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class ShareIndexStorage {
public:
    // A failed write: the storage folder could not be made (the system's errno), or an index
    // error (writeFailed, or whatever a body reported).
    struct Failure {
        ShareIndexError index = ShareIndexError::writeFailed();
        int systemError = 0; // non-zero: the folder's own failure; `index` is not used then

        static Failure of(ShareIndexError e) { return {e, 0}; }
        static Failure folder(int error) { return {ShareIndexError::writeFailed(), error}; }
        QString description() const;
        friend bool operator==(const Failure &, const Failure &) = default;
    };
    // Fills the open, empty temporary file; nothing returned means success.
    using Body = std::function<std::optional<Failure>(int fd)>;

    static constexpr qint64 kBinaryLimit = 2'147'483'647;
    static constexpr qint64 kJsonLimit = 1'073'741'824;

    explicit ShareIndexStorage(QString directory) : m_directory(std::move(directory)) {}
    const QString &directory() const { return m_directory; }
    QString path(const QString &fileName) const { return m_directory + QLatin1Char('/') + fileName; }

    // The stored catalog; none when there is no index file.
    Result<std::optional<ShareCatalog>, ShareIndexError> load() const;
    Result<Unit, Failure> save(const ShareCatalog &catalog) const;
    // Renames "index.bin" (else "index.json") to "index-unreadable-<UTC stamp>.<ext>".
    std::optional<QString> preserveUnreadable(const QDateTime &at) const;
    void clear() const;
    qint64 indexBytes() const;
    Result<Unit, Failure> write(const QString &finalPath, const Body &body) const;

    // A whole regular file (never through a link) of at most `limit` bytes; none when missing.
    static Result<std::optional<QByteArray>, ShareIndexError> readRegular(const QString &path, qint64 limit);
    // Makes `folder` and its missing parents with mode 0700; 0 or the errno.
    static int makeFolders(const QString &folder);
    // Flushes a folder's entries to disk; a folder that cannot be opened is left alone.
    static void syncFolder(const QString &folder);

private:
    QString m_directory;
};
