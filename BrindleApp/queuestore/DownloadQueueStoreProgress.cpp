// Progress of running downloads, gathered into one change notification at a time.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QTimer>

using namespace std::chrono_literals;

void DownloadQueueStore::noticeProgress()
{
    // A running download reports every few kilobytes; the views need to hear of it only twice a
    // second, however many downloads run.
    if (m_progressPending || m_stopped)
        return;
    m_progressPending = true;
    // The timer has the store as its context: it goes with the store.
    QTimer::singleShot(500ms, Qt::PreciseTimer, this, [this] {
        m_progressPending = false;
        if (m_stopped)
            return;
        emit willChange();
        project(false);
    });
}
