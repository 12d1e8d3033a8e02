/*
 * Drives one list store and mirrors its state into the tab entry with the same id. Each store
 * change is re-emitted at once, while the copy to the tabs waits for a zero-delay timer. Stopping
 * is final: later opens and retries return early and a waiting copy is dropped. The tabs are held
 * weakly and may be destroyed first.
 */
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"

#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QTimer>

WorkspaceFileListPresentation::WorkspaceFileListPresentation(const QUuid &id, WorkspaceTabs *tabs,
                                                             std::unique_ptr<SavedFileListStore> store, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_tabs(tabs)
    , m_store(std::move(store))
{
    connect(m_store.get(), &SavedFileListStore::changed, this, [this] {
        emit changed();
        scheduleCatalogUpdate();
    });
}

WorkspaceFileListPresentation::~WorkspaceFileListPresentation() = default;

void WorkspaceFileListPresentation::open(const WorkspaceFileListInput &input)
{
    if (m_stopped)
        return;
    if (const QUrl *file = std::get_if<QUrl>(&input.value)) {
        open(*file);
        return;
    }
    // Set before the load begins, because scheduleCatalogUpdate ignores store changes until then.
    m_started = true;
    m_remoteRequest = std::get<WorkspaceFileListInput::Remote>(input.value);
    begin(*m_remoteRequest);
}

void WorkspaceFileListPresentation::open(const QUrl &file)
{
    if (m_stopped)
        return;
    m_started = true;
    // A stored file replaces any earlier remote request, so retryRemote does nothing afterwards.
    m_remoteRequest.reset();
    std::optional<RemoteFileListSource> source;
    if (m_tabs && m_tabs->sourceForCachedList)
        source = m_tabs->sourceForCachedList(file);
    m_store->open(file.toLocalFile(), source);
    scheduleCatalogUpdate();
}

bool WorkspaceFileListPresentation::canRetryRemote() const
{
    // A retry needs a remembered request with no load running and no document, so it can't replace
    // a list that is already shown.
    return !m_stopped && m_remoteRequest && !m_store->isLoading() && !m_store->document();
}

void WorkspaceFileListPresentation::retryRemote()
{
    if (canRetryRemote())
        begin(*m_remoteRequest);
}

void WorkspaceFileListPresentation::begin(const WorkspaceFileListInput::Remote &request)
{
    // Set ahead of beginLoad, so the path is in place even if the load changes the store
    // immediately.
    m_store->setRevealPath(request.reveal);
    m_store->beginLoad(request.source.nickname, request.source, request.load);
    scheduleCatalogUpdate();
}

void WorkspaceFileListPresentation::stop()
{
    // Raised first, so changes signalled by m_store->stop() schedule no copy.
    m_stopped = true;
    m_remoteRequest.reset();
    // A copy already scheduled sees the epoch moved on and does nothing.
    ++m_updateEpoch;
    m_pendingUpdate = false;
    m_store->stop();
}

void WorkspaceFileListPresentation::scheduleCatalogUpdate()
{
    if (!m_started || m_stopped || m_pendingUpdate)
        return;
    m_pendingUpdate = true;
    const quint64 epoch = m_updateEpoch;
    QTimer::singleShot(0, this, [this, epoch] {
        if (epoch != m_updateEpoch || m_stopped)
            return;
        m_pendingUpdate = false;
        if (!m_tabs)
            return;
        // The state is read when the timer fires, so the last change of a burst wins. Without a
        // document the path is sent empty, and the entry's title falls back to the nickname or
        // file name.
        const bool has = m_store->document().has_value();
        m_tabs->updateFileList(m_id, has ? m_store->currentPath() : QString(), m_store->isLoading(), has,
                               m_store->error());
    });
}
