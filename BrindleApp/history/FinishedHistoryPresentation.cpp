#include "BrindleApp/history/FinishedHistoryPresentation.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

FinishedHistoryPresentation::~FinishedHistoryPresentation()
{
    // A build still running ends on its own; its result goes nowhere.
    if (m_worker)
        m_worker->store(true);
}

void FinishedHistoryPresentation::setUpdating(bool updating)
{
    if (m_isUpdating == updating)
        return;
    m_isUpdating = updating;
    emit isUpdatingChanged();
}

void FinishedHistoryPresentation::request(FinishedTransfers entries, FinishedHistoryQuery query)
{
    auto held = std::make_shared<FinishedTransfers>(std::move(entries));
    requestReading([held] { return std::move(*held); }, std::move(query));
}

void FinishedHistoryPresentation::requestReading(std::function<FinishedTransfers()> entries, FinishedHistoryQuery query)
{
    m_latest = query;
    m_pending = Request{std::move(entries), std::move(query)};
    setUpdating(true);
    // The build starts on the next turn of the event loop: the requests of one turn (many
    // downloads ending together) make one build, and the entries are read once for them.
    if (m_worker || m_startQueued)
        return;
    m_startQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_startQueued = false;
        startNext();
    }, Qt::QueuedConnection);
}

void FinishedHistoryPresentation::startNext()
{
    if (m_worker || !m_pending)
        return;
    auto request = std::make_shared<Build>(Build{m_pending->entries(), std::move(m_pending->query)});
    m_pending.reset();
    const quint64 generation = m_generation;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_worker = cancelled;
    auto *watcher = new QFutureWatcher<std::optional<FinishedHistoryPage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, request] {
        const std::optional<FinishedHistoryPage> built = watcher->result();
        watcher->deleteLater();
        if (generation != m_generation)
            return; // stopped meanwhile: stop already cleared the worker and the updating flag
        if (m_latest && *m_latest == request->query && built) {
            m_page = *built;
            emit pageChanged();
        }
        m_worker.reset();
        if (m_pending)
            startNext();
        else
            setUpdating(false);
    });
    watcher->setFuture(QtConcurrent::run([request, cancelled] {
        const QDateTime now = QDateTime::currentDateTime();
        return FinishedHistoryPage::build(request->entries, request->query, now, QTimeZone::systemTimeZone(), cancelled.get());
    }));
}

void FinishedHistoryPresentation::stop()
{
    ++m_generation;
    if (m_worker) {
        m_worker->store(true);
        m_worker.reset();
    }
    m_pending.reset();
    setUpdating(false);
}
