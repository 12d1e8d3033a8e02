/*
 * Collects pipe bytes in a buffer until a line feed completes a reply, then passes the line
 * without its feed to the delivery callback. Each delivery disarms the reader, and arm() must
 * succeed before the next reply arrives. A protocol breach or end of stream closes it for good
 * with one failure.
 */
#include "BrindleApp/platform/CoreTestPipeReader.h"

#include "BrindleApp/platform/CoreTestPipeIO.h"
#include "BrindleApp/platform/FdWatch.h"

#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<CoreTestPipeReader> CoreTestPipeReader::create(int fd, qsizetype maximumBytes, Delivery deliver)
{
    std::shared_ptr<CoreTestPipeReader> reader(new CoreTestPipeReader(fd, maximumBytes, std::move(deliver)));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        reader->m_closed = true;
        ::close(fd);
        reader->m_deliver(Result<QByteArray, CoreTestError>::failure(CoreTestError::stopped()));
        return reader;
    }
    std::weak_ptr<CoreTestPipeReader> weak = reader;
    // Held while the watch is assigned: its first callback may come before start() returns.
    QMutexLocker locker(&reader->m_lock);
    reader->m_watch = FdWatch::start(fd, [weak] {
        if (auto self = weak.lock())
            self->readAvailable();
    });
    locker.unlock();
    return reader;
}

CoreTestPipeReader::CoreTestPipeReader(int fd, qsizetype maximumBytes, Delivery deliver)
    : m_fd(fd), m_deliver(std::move(deliver)), m_maximumBytes(maximumBytes)
{
}

CoreTestPipeReader::~CoreTestPipeReader()
{
    if (m_watch)
        m_watch->stop();
}

void CoreTestPipeReader::readAvailable()
{
    QMutexLocker locker(&m_lock);
    if (m_closed)
        return;
    const std::optional<QByteArray> bytes = CoreTestPipeIO::readAvailable(m_fd);
    if (!bytes)
        return;
    if (bytes->isEmpty()) {
        // Bytes of an unfinished line still in the buffer are dropped here, not delivered.
        finish(CoreTestError::stopped());
        return;
    }
    m_buffer.append(*bytes);
    // Checked before the search for a line feed, so a complete line over the cap fails too: with a
    // cap of 10, nine characters plus the feed pass, ten do not.
    if (m_buffer.size() > m_maximumBytes) {
        finish(CoreTestError::invalidReply());
        return;
    }
    const qsizetype nl = m_buffer.indexOf('\n');
    if (nl < 0)
        return;
    if (!m_armed) {
        finish(CoreTestError::invalidReply()); // a reply nobody asked for
        return;
    }
    // For "ok\nx" the feed is at 2 but the last index is 3, so the whole buffer is refused, the
    // first line included.
    if (nl == 0 || nl != m_buffer.size() - 1) {
        finish(CoreTestError::invalidReply()); // empty, or more follows in the same buffer
        return;
    }
    // Disarmed and emptied before delivery, so once the lock is released arm() finds the reader
    // ready.
    m_armed = false;
    QByteArray reply = m_buffer.left(nl);
    m_buffer.clear();
    m_deliver(Result<QByteArray, CoreTestError>(std::move(reply)));
}

void CoreTestPipeReader::finish(const CoreTestError &error)
{
    m_closed = true;
    if (m_watch)
        m_watch->stop(); // removes the callback and closes the pipe
    m_deliver(Result<QByteArray, CoreTestError>::failure(error));
}

Result<Unit, CoreTestError> CoreTestPipeReader::arm()
{
    QMutexLocker locker(&m_lock);
    // Refuses a second request while a reply is pending, the greeting included, and leftover bytes
    // that would be mistaken for the new reply.
    if (m_closed || m_armed || !m_buffer.isEmpty())
        return Result<Unit, CoreTestError>::failure(CoreTestError::invalidReply());
    m_armed = true;
    return Unit{};
}

void CoreTestPipeReader::close()
{
    QMutexLocker locker(&m_lock);
    m_closed = true;
    if (m_watch)
        m_watch->stop();
}
