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
    m_pending = Request{std::move(entries), {}, std::move(query)};
    queueStart();
}

void FinishedHistoryPresentation::requestFollowing(TransferHistoryStore *history, FinishedHistoryQuery query)
{
    m_latest = query;
    m_pending = Request{{}, history, std::move(query)};
    queueStart();
}

void FinishedHistoryPresentation::queueStart()
{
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
    auto request = std::make_shared<Build>();
    request->query = std::move(m_pending->query);
    if (m_pending->entries) {
        request->entries = std::make_shared<FinishedTransfers>(m_pending->entries());
    } else if (const TransferHistoryStore *history = m_pending->following) {
        auto changes = m_followed && m_followedStore == history ? history->changesSince(m_followedRevision) : std::nullopt;
        if (changes) {
            m_recordsTaken = qsizetype(changes->size());
            request->changes = std::move(*changes);
        } else {
            m_followed = std::make_shared<FinishedTransfers>(history->entries());
            m_followedStore = history;
            m_recordsTaken = qsizetype(m_followed->size());
        }
        m_followedRevision = history->entriesRevision();
        request->entries = m_followed;
    } else {
        request->entries = std::make_shared<FinishedTransfers>();
    }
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
        // Applied whole, also when the build is cancelled: the copy must stay the store's list.
        TransferHistoryStore::apply(request->changes, *request->entries);
        const QDateTime now = QDateTime::currentDateTime();
        return FinishedHistoryPage::build(*request->entries, request->query, now, QTimeZone::systemTimeZone(), cancelled.get());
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
    // A build still running may yet be applying its changes to the copy: the next build makes
    // its own afresh.
    m_followed.reset();
    m_followedStore = nullptr;
    setUpdating(false);
}
