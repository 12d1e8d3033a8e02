/*
 * Sends lines down a pipe without blocking. write appends to m_queue and calls flush at once;
 * flush writes until the queue is empty or the pipe is full, and in the second case a notifier
 * calls flush again once there is room. A failed write sets m_broken, which later calls to write
 * report.
 */
#include "BrindleApp/hublink/HubHelperInput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

HubHelperInput::HubHelperInput(int fd, QObject *parent) : QObject(parent), m_fd(fd)
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0)
        m_broken = true;
    m_writable = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, &HubHelperInput::flush);
}

HubHelperInput::~HubHelperInput() { close(); }

void HubHelperInput::close()
{
    // The notifier goes before the descriptor is closed, since the system may reuse a closed
    // number for an unrelated file.
    if (m_writable) {
        m_writable->setEnabled(false);
        m_writable.reset();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_queue.clear();
}

HubHelperInput::Outcome HubHelperInput::write(const QByteArray &line)
{
    if (m_fd < 0 || m_broken)
        return Outcome::broken;
    // Checked before appending, so a line is queued whole or not at all.
    if (m_queue.size() + line.size() > maximumQueuedBytes)
        return Outcome::full;
    m_queue += line;
    flush();
    return m_broken ? Outcome::broken : Outcome::written;
}

void HubHelperInput::flush()
{
    while (!m_queue.isEmpty() && m_fd >= 0) {
        // SIGPIPE is ignored process-wide: a reader that has gone shows as EPIPE here.
        const ssize_t n = ::write(m_fd, m_queue.constData(), size_t(m_queue.size()));
        if (n > 0) {
            m_queue.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        m_broken = true;
        m_queue.clear();
        break;
    }
    // A pipe with room is always ready for writing, so a notifier left on with an empty queue
    // would fire endlessly.
    if (m_writable)
        m_writable->setEnabled(!m_queue.isEmpty() && !m_broken);
}
