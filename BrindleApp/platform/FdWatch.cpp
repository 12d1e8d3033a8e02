#include "BrindleApp/platform/FdWatch.h"

#include "BrindleApp/platform/HelperIOThread.h"
#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QSocketNotifier>
#include <QThread>

#include <unistd.h>

std::shared_ptr<FdWatch> FdWatch::start(int fd, std::function<void()> onReadable)
{
    std::shared_ptr<FdWatch> watch(new FdWatch(fd, std::move(onReadable)));
    HelperIOThread::post([watch] { watch->install(); });
    return watch;
}

FdWatch::FdWatch(int fd, std::function<void()> onReadable) : m_fd(fd), m_onReadable(std::move(onReadable)) {}

FdWatch::~FdWatch()
{
    // Only reached once no posted work holds the watch any more, i.e. after teardown ran or
    // when the thread is gone; the descriptor must not leak either way.
    if (!m_closed)
        ::close(m_fd);
}

void FdWatch::install()
{
    if (m_stopped.load()) {
        teardown();
        return;
    }
    // Stays alive while watched, whatever its owners do, until stop() tears it down here.
    m_self = shared_from_this();
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read);
    std::weak_ptr<FdWatch> weak = weak_from_this();
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [weak] {
        if (auto self = weak.lock(); self && !self->m_stopped.load())
            self->m_onReadable();
    });
}

void FdWatch::teardown()
{
    const auto keep = std::move(m_self);
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // The deletion is posted to this thread's own queue, which other threads post work to
        // under its posting lock.
        threadsanitizer::PostingLock posting(QThread::currentThread());
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (!m_closed) {
        ::close(m_fd);
        m_closed = true;
    }
}

void FdWatch::stop()
{
    if (m_stopped.exchange(true))
        return;
    if (HelperIOThread::isCurrent()) {
        teardown();
        return;
    }
    auto self = shared_from_this();
    HelperIOThread::post([self] { self->teardown(); });
}
