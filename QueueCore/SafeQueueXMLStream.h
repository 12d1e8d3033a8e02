#pragma once
// The byte source a queue snapshot is parsed from: one open file, read in the parser's own
// chunks, every byte checked before the parser sees it (strict UTF-8 without NUL, no
// "<!DOCTYPE" or "<!ENTITY" anywhere, no tag, comment or other markup token longer than
// MarkupTokenGauge allows, at most 512 MiB) and the file's size and modification time compared
// at the end so that a file changed while it was read is refused.
#include "BrindleApp/platform/Result.h"
#include "QueueCore/MarkupTokenGauge.h"
#include "QueueCore/QueueCancelToken.h"
#include "QueueCore/QueueSnapshotError.h"
#include "QueueCore/StrictUtf8Checker.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <sys/stat.h>

class SafeQueueXMLStream {
public:
    enum class State { notOpen, open, atEnd, closed, error };
    static constexpr qint64 maximumBytes = 536'870'912;

    // Opens the file; with rejectSymlinks neither the file nor its folder may be a symbolic link.
    static Result<std::unique_ptr<SafeQueueXMLStream>, QueueSnapshotError>
    open(const QUrl &location, bool rejectSymlinks, QueueCancelToken cancel = {});
    ~SafeQueueXMLStream();
    SafeQueueXMLStream(const SafeQueueXMLStream &) = delete;
    SafeQueueXMLStream &operator=(const SafeQueueXMLStream &) = delete;

    // Bytes placed in buffer; 0 at a clean end of file; -1 on any failure (kept in failure()).
    qint64 read(char *buffer, qint64 maxLength);
    void close();

    State state() const { return m_state; }
    const std::optional<QueueSnapshotError> &failure() const { return m_failure; }

private:
    SafeQueueXMLStream(int fd, const struct stat &initial, QueueCancelToken cancel)
        : m_fd(fd), m_initialStat(initial), m_cancel(std::move(cancel))
    {
    }
    qint64 fail(QueueSnapshotError error);

    int m_fd;
    struct stat m_initialStat;
    QueueCancelToken m_cancel;
    State m_state = State::notOpen;
    qint64 m_consumed = 0;
    int m_doctypeMatch = 0;
    int m_entityMatch = 0;
    StrictUtf8Checker m_utf8;
    MarkupTokenGauge m_markup;
    std::optional<QueueSnapshotError> m_failure;
};
