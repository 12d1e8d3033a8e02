/*
 * Opens a local snapshot file and hands out its bytes only after checking them. The open step
 * settles file type and size on the descriptor itself; each read then checks encoding, markup
 * length and forbidden declarations before the caller sees the chunk. Matching state lives in
 * members, so a sequence split between two reads is still recognized. The first failure is kept,
 * and later reads return -1.
 */
#include "QueueCore/SafeQueueXMLStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
using OpenResult = Result<std::unique_ptr<SafeQueueXMLStream>, QueueSnapshotError>;
}

OpenResult SafeQueueXMLStream::open(const QUrl &location, bool rejectSymlinks, QueueCancelToken cancel)
{
    const QString path = location.toLocalFile();
    if (!location.isLocalFile() || path.isEmpty() || path.contains(QChar(u'\0')))
        return OpenResult::failure(QueueSnapshotError::unreadable(ru("нужен локальный обычный файл")));
    const QByteArray native = path.toUtf8();
    int fd = -1;
    if (rejectSymlinks) {
        // "/q/a.xml" splits into "/q" and "a.xml", "/a.xml" into "/" and "a.xml", and a bare name
        // uses the current directory.
        const qsizetype slash = native.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
        const QByteArray name = native.mid(slash + 1);
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return OpenResult::failure(
                QueueSnapshotError::unreadable(ru("не удалось открыть каталог снимка без symlink")));
        // Opening relative to the folder's descriptor keeps the lookup in the folder just checked,
        // even if its path is replaced meanwhile. O_NONBLOCK keeps a named pipe from blocking the
        // open before the file type is tested.
        fd = ::openat(dir, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, since close may overwrite errno.
        const int openError = errno;
        ::close(dir);
        if (fd < 0)
            return OpenResult::failure(QueueSnapshotError::unreadable(systemText(openError)));
    } else {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return OpenResult::failure(QueueSnapshotError::unreadable(systemText(errno)));
    }
    struct stat st{};
    std::optional<QueueSnapshotError> refused;
    // Asks the descriptor rather than the path, so the file examined is the one that will be read.
    if (::fstat(fd, &st) != 0)
        refused = QueueSnapshotError::unreadable(ru("не удалось проверить файл"));
    else if (!S_ISREG(st.st_mode))
        refused = QueueSnapshotError::unreadable(ru("поддерживаются только обычные файлы"));
    else if (st.st_size > maximumBytes)
        refused = QueueSnapshotError::limitExceeded(ru("XML больше 512 МиБ"));
    if (refused) {
        ::close(fd);
        return OpenResult::failure(*refused);
    }
    return OpenResult(std::unique_ptr<SafeQueueXMLStream>(new SafeQueueXMLStream(fd, st, std::move(cancel))));
}

SafeQueueXMLStream::~SafeQueueXMLStream() { close(); }

// May be called repeatedly, and the destructor does so. m_failure is left in place, so the reason
// can still be asked for after closing.
void SafeQueueXMLStream::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_state = State::closed;
}

// Returns -1 so that read can report and leave in one statement.
qint64 SafeQueueXMLStream::fail(QueueSnapshotError error)
{
    if (!m_failure)
        m_failure = std::move(error);
    m_state = State::error;
    return -1;
}

qint64 SafeQueueXMLStream::read(char *buffer, qint64 maxLength)
{
    if (maxLength <= 0)
        return 0;
    if (m_failure || m_state == State::closed || m_fd < 0)
        return -1;
    if (m_cancel.isCancelled())
        return fail(QueueSnapshotError::cancelled());
    if (m_state == State::notOpen)
        m_state = State::open;
    ssize_t got;
    // A signal can interrupt the call before any data arrives; that is not a failure, so it is
    // retried.
    do {
        got = ::read(m_fd, buffer, std::size_t(maxLength));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(QueueSnapshotError::unreadable(systemText(errno)));
    if (got > 0) {
        m_consumed += got;
        // The size test at opening does not cover a file that grows while it is read, so the bytes
        // are counted as well.
        if (m_consumed > maximumBytes)
            return fail(QueueSnapshotError::limitExceeded(ru("XML больше 512 МиБ")));
        static constexpr char doctype[] = "<!DOCTYPE";
        static constexpr char entity[] = "<!ENTITY";
        const auto *p = reinterpret_cast<const unsigned char *>(buffer);
        // Every failure is the first one in byte order, the overlong token's included.
        const std::size_t overlongAt = m_markup.scan(p, std::size_t(got));
        for (std::size_t i = 0; i < std::size_t(got); ++i) {
            if (i == overlongAt)
                return fail(QueueSnapshotError::limitExceeded(
                    m_markup.overlong() == MarkupTokenGauge::Token::startTag
                        ? ru("размер или число атрибутов")
                        : ru("размер комментария, инструкции обработки или другой разметки XML")));
            const unsigned char b = p[i];
            if (!m_utf8.feed(b))
                return fail(QueueSnapshotError::invalidFormat(ru("поддерживается только корректный UTF-8")));
            // On a mismatch the match restarts at 1 if the byte is '<', otherwise at 0. That is
            // enough because '<' occurs only at the start of each pattern: in "<<!DOCTYPE" the
            // second '<' begins the match. The scan ignores context, so the text is refused even
            // inside a comment.
            m_doctypeMatch = b == static_cast<unsigned char>(doctype[m_doctypeMatch]) ? m_doctypeMatch + 1 : (b == '<');
            m_entityMatch = b == static_cast<unsigned char>(entity[m_entityMatch]) ? m_entityMatch + 1 : (b == '<');
            if (m_doctypeMatch == 9 || m_entityMatch == 8)
                return fail(QueueSnapshotError::forbiddenXML());
        }
        return got;
    }
    // At the end of the file, a character still waiting for continuation bytes means the text was
    // cut off.
    if (!m_utf8.atBoundary())
        return fail(QueueSnapshotError::invalidFormat(ru("неполная последовательность UTF-8")));
    struct stat now{};
    // Size and modification time must equal those taken at opening, otherwise the chunks may come
    // from different contents. End of file is reported only when they match; a failing fstat is
    // treated as a change.
    if (::fstat(m_fd, &now) == 0 && now.st_size == m_initialStat.st_size
        && now.st_mtim.tv_sec == m_initialStat.st_mtim.tv_sec && now.st_mtim.tv_nsec == m_initialStat.st_mtim.tv_nsec) {
        m_state = State::atEnd;
        return 0;
    }
    return fail(QueueSnapshotError::unreadable(ru("файл изменился во время чтения; повторите импорт")));
}
