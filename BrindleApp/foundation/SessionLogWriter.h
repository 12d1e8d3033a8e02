#pragma once
// The file side of the session logs. Appends run one at a time on the writer's own thread, in the
// order they were asked for, so appends and roll-overs of one file never interleave and the
// caller never waits for the disk.
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

class SessionLogWriter {
public:
    // A log file is moved aside to its ".1.log" part before an append once it has this size.
    static constexpr qint64 rollOverBytes = 16 * 1024 * 1024;

    explicit SessionLogWriter(QString directory);
    ~SessionLogWriter(); // waits for the appends already asked for

    QString directory() const { return m_directory; }

    // Appends `lines` to directory/folder/file.log; the future gives the failure text, or
    // nothing on success.
    QFuture<std::optional<QString>> append(const QStringList &lines, const QString &folder, const QString &file);

    // The same work, done on the calling thread. An append to a file whose last line was cut
    // short (a full disk, a crash) starts on a line of its own.
    static std::optional<QString> appendNow(const QString &directory, const QStringList &lines, const QString &folder,
                                            const QString &file);
    // Removes the leftovers of interrupted writes from the log root and its kind folders (done
    // by the writer itself when it starts). Returns how many were removed.
    static int removeStaleTemporaries(const QString &directory);

private:
    QString m_directory;
    QThreadPool m_pool;
};
