/*
 * Splits what arrives on a descriptor into lines for a coroutine on the same event loop. next()
 * goes round one loop: a line already buffered comes first, then a recorded error, then the end of
 * output, and a read is tried when none of these applies. It suspends on readable() only after a
 * read found nothing. Read results go into the buffer, m_eof or m_error, which the next round
 * looks at.
 */
#include "BrindleApp/platform/HelperOutputLines.h"

#include <QCoro/QCoroSignal>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qsizetype kReadBytes = 16384;
}

HelperOutputLines::HelperOutputLines(int fd, qsizetype maximumLineBytes, QObject *parent)
    : QObject(parent), m_fd(fd), m_maximum(maximumLineBytes)
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    // A failure is kept for next() to return, as no notifier exists then to wake a waiter.
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        m_error = errno;
    } else {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HelperOutputLines::readable);
    }
}

HelperOutputLines::~HelperOutputLines() { close(); }

void HelperOutputLines::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // The buffer is left alone, so next() still hands out what was read before the end.
    m_eof = true;
}

bool HelperOutputLines::takeLine(QByteArray &line)
{
    while (true) {
        const qsizetype nl = m_buffer.indexOf('\n');
        if (m_discarding) {
            if (nl < 0) {
                m_buffer.clear();
                return false;
            }
            m_buffer.remove(0, nl + 1);
            m_discarding = false;
            line.clear(); // the over-long line, as an empty one
            return true;
        }
        // With a cap of 4, "abcd\n" (nl = 4) is kept; "abcde\n" (nl = 5) falls through, its 6
        // bytes exceed the cap, and it comes out empty.
        if (nl >= 0 && nl <= m_maximum) {
            line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            return true;
        }
        if (m_buffer.size() > m_maximum) {
            m_discarding = true;
            continue;
        }
        return false;
    }
}

int HelperOutputLines::readOnce()
{
    if (m_fd < 0)
        return -1;
    char chunk[kReadBytes];
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n > 0) {
        m_buffer.append(chunk, qsizetype(n));
        return 1;
    }
    if (n == 0)
        return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    m_error = errno;
    return -2;
}

QCoro::Task<Result<std::optional<QByteArray>, int>> HelperOutputLines::next()
{
    using R = Result<std::optional<QByteArray>, int>;
    while (true) {
        QByteArray line;
        if (takeLine(line))
            co_return R(std::optional<QByteArray>(line));
        if (m_error != 0)
            co_return R::failure(m_error);
        if (m_eof) {
            // The over-long line never got its newline: it still counts once, and clearing the
            // flag lets the following call report the end.
            if (m_discarding) {
                m_discarding = false;
                m_buffer.clear();
                co_return R(std::optional<QByteArray>(QByteArray()));
            }
            if (!m_buffer.isEmpty()) {
                line = m_buffer;
                m_buffer.clear();
                co_return R(std::optional<QByteArray>(line));
            }
            co_return R(std::optional<QByteArray>());
        }
        const int got = readOnce();
        if (got == 1)
            continue;
        if (got == -1) {
            close();
            continue;
        }
        if (got == -2)
            continue;
        co_await qCoro(this, &HelperOutputLines::readable);
    }
}
