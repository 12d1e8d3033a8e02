#pragma once
// The partial file of a running download. It is created exclusively, reopened only when it is
// provably the same file (device and inode), checked again before every write, flush and rename,
// and moved into place by a rename that never replaces anything.
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/downloads/SingleDownloadFailureError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <system_error>
#include <variant>

class SingleDownloadPartialFile {
public:
    struct Identity {
        qint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    // A download error with its text, a write failure of no known kind, or the system's error
    // when a folder could not be made.
    using Error = std::variant<SingleDownloadError, SingleDownloadFailureError, std::error_code>;
    using Handle = std::shared_ptr<SingleDownloadPartialFile>;
    template <typename T>
    using Outcome = Result<T, Error>;

    static Outcome<Handle> create(const QString &path);
    static Outcome<Handle> reopen(const QString &path, const Identity &expected);
    static Outcome<Unit> relocate(const QString &from, const QString &to, const Identity &expected);
    static Outcome<Unit> prepareDirectory(const QString &folder, const QString &sameVolumeAs);

    // Writes all of `bytes` at `offset`; the range must lie within [0, limit]. Any thread.
    Outcome<Unit> write(QByteArrayView bytes, qint64 offset, qint64 limit);
    // Flushes the file and moves it to `destination`, never replacing anything there.
    Outcome<Unit> finalize(const QString &destination, qint64 expectedSize);
    // As `finalize`, but when a file already has the destination's name the file goes to a free
    // name beside it ("name (1).ext", "name (2).ext"…), still replacing nothing: the path it is at.
    Outcome<QString> finalizeBeside(const QString &destination, qint64 expectedSize);
    static constexpr int freeNameTries = 999;
    // The n-th free name `finalizeBeside` tries for `destination` (n = 0: the destination itself).
    static QString besideName(const QString &destination, int n);
    // Moves the file at `path`, while it is that very file of `expectedSize` bytes, to its
    // destination or the first free name beside it, as `finalizeBeside` does: the path it is at.
    static Outcome<QString> placeBeside(const QString &path, const Identity &expected, const QString &destination,
                                        qint64 expectedSize);
    // Empties the file while it is still ours.
    Outcome<Unit> truncate();

    const QString &path() const { return m_path; }
    Identity identity() const { return {m_device, m_inode}; }

    // A second descriptor of the file while it is still ours, for a flush that must not hold the
    // lock (and so the writers) for its whole length; the caller closes it.
    Outcome<int> duplicateDescriptor();
    // The open file's length, under the lock.
    Outcome<qint64> length() const;
    // Cuts the file back to `length` while it is still ours.
    Outcome<Unit> cutTo(qint64 length);
    // Deletes the file when it is still ours (else leaves it alone), then closes it.
    void removeIfOurs();
    void close();
    bool isOpen() const;

    // The system error of a write, flush or rename, as the download reports it.
    static Error mapped(int error);
    // The system error of an open of a partial file that is there no longer, cannot be written
    // or is a link: `partialMissing` for a file (or folder) gone.
    static Error notOpened(int error);

    ~SingleDownloadPartialFile();
    SingleDownloadPartialFile(const SingleDownloadPartialFile &) = delete;
    SingleDownloadPartialFile &operator=(const SingleDownloadPartialFile &) = delete;

private:
    SingleDownloadPartialFile(QString path, int descriptor, qint64 device, quint64 inode);
    bool stillOurs() const; // with m_lock held
    Error lost() const;     // why it is not: gone from its place, or another file there
    void closeLocked();

    QString m_path;
    mutable std::mutex m_lock;
    int m_descriptor = -1;
    qint64 m_device = 0;
    quint64 m_inode = 0;
};

// Appends the bytes of one byte range of a partial file, in order, never past the range's end.
class PartialRangeWriter {
public:
    PartialRangeWriter(SingleDownloadPartialFile::Handle partial, qint64 offset, qint64 end)
        : m_partial(std::move(partial)), m_offset(offset), m_end(end)
    {
    }

    SingleDownloadPartialFile::Outcome<Unit> write(QByteArrayView bytes);
    qint64 offset() const;

private:
    SingleDownloadPartialFile::Handle m_partial;
    mutable std::mutex m_lock;
    qint64 m_offset;
    qint64 m_end;
};
