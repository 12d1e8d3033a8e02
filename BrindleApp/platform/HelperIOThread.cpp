#include "BrindleApp/platform/HelperIOThread.h"

#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <utility>

namespace {
// One piece of work handed to the thread. Qt's event queue orders the hand-over inside a library
// that ThreadSanitizer cannot see into, so under that sanitizer the hand-over is told to it here.
class WorkEvent : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    explicit WorkEvent(std::function<void()> work) : QEvent(kind()), m_work(std::move(work))
    {
        threadsanitizer::release(this);
    }
    void run() { m_work(); }

private:
    std::function<void()> m_work;
};

class WorkContext : public QObject {
protected:
    bool event(QEvent *e) override
    {
        threadsanitizer::acquire(e); // before anything of the event is read here
        if (e->type() != WorkEvent::kind())
            return QObject::event(e);
        static_cast<WorkEvent *>(e)->run();
        return true;
    }
};

QMutex g_lock;
QThread *g_thread = nullptr;
QObject *g_context = nullptr;
// Set once the application object is going away: no thread is started after that.
bool g_ended = false;
// The running thread, read without the lock so that work on it can ask where it runs while the
// thread is being stopped.
std::atomic<QThread *> g_running{nullptr};

void stopThread()
{
    // The lock is not held while the thread ends: work still running there may ask isCurrent(),
    // and waiting with the lock held would wait for ever.
    QThread *thread = nullptr;
    QObject *context = nullptr;
    {
        QMutexLocker locker(&g_lock);
        g_ended = true;
        thread = std::exchange(g_thread, nullptr);
        context = std::exchange(g_context, nullptr);
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    g_running.store(nullptr);
    delete context;
    delete thread;
}

QObject *ensureStarted()
{
    QMutexLocker locker(&g_lock);
    if (g_ended)
        return nullptr;
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("Brindle.HelperIO"));
        g_context = new WorkContext;
        g_context->moveToThread(g_thread);
        g_running.store(g_thread);
        g_thread->start();
        // The thread must end before the application object goes, or Qt aborts on a running
        // QThread at exit.
        qAddPostRoutine(stopThread);
    }
    return g_context;
}
}

void HelperIOThread::post(std::function<void()> work)
{
    // After the application's end has stopped the thread, work is dropped: what is left then are
    // the ends of watches whose last owner goes with the application's pending events, and
    // starting a thread there would wait for a lock Qt holds while it deletes those events.
    // Their descriptors close with the process.
    if (QObject *context = ensureStarted()) {
        threadsanitizer::PostingLock posting(context->thread());
        QCoreApplication::postEvent(context, new WorkEvent(std::move(work)));
    }
}

void HelperIOThread::end() { stopThread(); }

bool HelperIOThread::isCurrent()
{
    QThread *running = g_running.load();
    return running && QThread::currentThread() == running;
}

QObject *HelperIOThread::context() { return ensureStarted(); }
