/*
 * Drains a pipe through an FdWatch callback that appends each chunk to a bounded tail. End of
 * stream or close() sets the closed flag and stops the watch. The callback, close() and the
 * getters share one mutex, so the flag and tail change together.
 */
#include "BrindleApp/platform/CoreTestDiagnostics.h"

#include "BrindleApp/platform/CoreTestPipeIO.h"
#include "BrindleApp/platform/FdWatch.h"

#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<CoreTestDiagnostics> CoreTestDiagnostics::create(int fd)
{
    std::shared_ptr<CoreTestDiagnostics> drain(new CoreTestDiagnostics(fd));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        drain->m_closed = true;
        ::close(fd);
        return drain;
    }
    // A strong pointer here would let the watch's callback keep its own owner alive, and the
    // destructor would never run.
    std::weak_ptr<CoreTestDiagnostics> weak = drain;
    // Held while the watch is assigned: its first callback may come before start() returns.
    QMutexLocker locker(&drain->m_lock);
    drain->m_watch = FdWatch::start(fd, [weak] {
        if (auto self = weak.lock())
            self->readAvailable();
    });
    locker.unlock();
    return drain;
}

CoreTestDiagnostics::~CoreTestDiagnostics()
{
    if (m_watch)
        m_watch->stop();
}

void CoreTestDiagnostics::readAvailable()
{
    QMutexLocker locker(&m_lock);
    if (m_closed)
        return;
    const std::optional<QByteArray> bytes = CoreTestPipeIO::readAvailable(m_fd);
    if (!bytes)
        return;
    if (bytes->isEmpty()) {
        closeLocked();
        return;
    }
    m_tail.append(*bytes);
    // Drops the oldest bytes: 8000 kept plus 4096 new makes 12096, so the first 3904 go.
    if (m_tail.size() > kTailBytes)
        m_tail.remove(0, m_tail.size() - kTailBytes);
}

void CoreTestDiagnostics::closeLocked()
{
    m_closed = true;
    if (m_watch)
        m_watch->stop();
}

void CoreTestDiagnostics::close()
{
    QMutexLocker locker(&m_lock);
    closeLocked();
}

bool CoreTestDiagnostics::isClosed()
{
    QMutexLocker locker(&m_lock);
    return m_closed;
}

QByteArray CoreTestDiagnostics::tailForTesting()
{
    QMutexLocker locker(&m_lock);
    return m_tail;
}
