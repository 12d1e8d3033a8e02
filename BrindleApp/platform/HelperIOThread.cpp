#include "BrindleApp/platform/HelperIOThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

namespace {
QMutex g_lock;
QThread *g_thread = nullptr;
QObject *g_context = nullptr;

void stopThread()
{
    QMutexLocker locker(&g_lock);
    if (!g_thread)
        return;
    g_thread->quit();
    g_thread->wait();
    delete g_context;
    delete g_thread;
    g_context = nullptr;
    g_thread = nullptr;
}

QObject *ensureStarted()
{
    QMutexLocker locker(&g_lock);
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("Brindle.HelperIO"));
        g_context = new QObject;
        g_context->moveToThread(g_thread);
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
    QMetaObject::invokeMethod(ensureStarted(), std::move(work), Qt::QueuedConnection);
}

bool HelperIOThread::isCurrent()
{
    QMutexLocker locker(&g_lock);
    return g_thread && QThread::currentThread() == g_thread;
}

QObject *HelperIOThread::context() { return ensureStarted(); }
