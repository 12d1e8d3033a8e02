#include "BrindleApp/remotelists/SavedFileListStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>

SavedFileListStore::SavedFileListStore(RetryWait retryWait, QObject *parent)
    : QObject(parent), m_retryWait(std::move(retryWait))
{
    if (!m_retryWait)
        m_retryWait = [](std::chrono::seconds wait, std::stop_token stop) -> QCoro::Task<bool> {
            const auto end = std::chrono::steady_clock::now() + wait;
            // Short steps, so that cancelling ends the wait at once.
            while (std::chrono::steady_clock::now() < end) {
                if (stop.stop_requested())
                    co_return false;
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            }
            co_return !stop.stop_requested();
        };
}

SavedFileListStore::~SavedFileListStore()
{
    if (m_loadStop)
        m_loadStop->request_stop();
}

std::optional<QString> SavedFileListStore::retryReason(const FileListFailure &failure)
{
    const QString unavailable = L10n::tr(ru("Пользователь пока недоступен. Повторим автоматически."));
    if (const auto *p = failure.as<PeerFileListError>()) {
        using K = PeerFileListError::Kind;
        switch (p->kind()) {
        case K::noSlots:
            return L10n::tr(ru("Ждём свободного слота. Повторим автоматически."));
        case K::queued:
            return L10n::tr(ru("Очередь у пользователя: #{0}. Повторим автоматически.", QString::number(p->position())));
        case K::busy:
        case K::connectionFailed:
        case K::truncated:
        case K::timeout:
            return unavailable;
        default:
            return std::nullopt;
        }
    }
    if (const auto *h = failure.as<HubError>()) {
        if (h->kind() == HubError::Kind::rejected && h->payload() == QStringLiteral("No such user on this hub"))
            return L10n::tr(ru("Пользователь сейчас отсутствует на хабе. Повторим автоматически."));
        return std::nullopt;
    }
    if (const auto *f = failure.as<HubFileListError>()) {
        switch (f->kind()) {
        case HubFileListError::Kind::sourceDisconnected:
            return L10n::tr(ru("Ждём подключения к хабу. Продолжим автоматически."));
        case HubFileListError::Kind::busy:
        case HubFileListError::Kind::noOffer:
            return unavailable;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::chrono::seconds SavedFileListStore::retryDelay(int n)
{
    return std::chrono::seconds(std::min<qint64>(60 * (qint64(n) + 1), 300));
}

void SavedFileListStore::open(const QString &path, const std::optional<RemoteFileListSource> &source)
{
    const QString name = source ? source->nickname : QFileInfo(path).fileName();
    beginLoad(name, source, [path](std::stop_token stop) -> QCoro::Task<ListResult> {
        using Read = std::shared_ptr<Result<DCFileList, DCFileListError>>;
        QFuture<Read> reading = QtConcurrent::run([path, stop] {
            return std::make_shared<Result<DCFileList, DCFileListError>>(
                DCFileListReader::read(QUrl::fromLocalFile(path), ReceivedFileLists::limits(), stop));
        });
        const Read read = co_await reading;
        if (!*read)
            co_return ListResult::failure(FileListFailure(read->error()));
        co_return std::move(*read).value();
    });
}

void SavedFileListStore::open(DCFileList document, const QString &displayName,
                              const std::optional<RemoteFileListSource> &source)
{
    beginLoad(source ? source->nickname : displayName, source,
              [document](std::stop_token) -> QCoro::Task<ListResult> { co_return document; });
}

void SavedFileListStore::beginLoad(const QString &displayName, const std::optional<RemoteFileListSource> &source,
                                   LoadOperation load)
{
    cancelReading();
    const QUuid token = QUuid::createUuid();
    m_loadToken = token;
    if (!m_document) {
        m_remoteSource = source;
        m_fileName = source ? source->nickname : QString();
    }
    m_isLoading = true;
    m_loadingName = displayName;
    m_loadingRemoteSource = source;
    m_error.reset();
    ++m_loadRevision;
    m_loadStop = std::make_shared<std::stop_source>();
    emit changed();
    run(token, displayName, source, std::move(load), m_loadStop);
}

QCoro::Task<void> SavedFileListStore::run(QUuid token, QString displayName, std::optional<RemoteFileListSource> source,
                                          LoadOperation load, std::shared_ptr<std::stop_source> stop)
{
    QPointer<SavedFileListStore> self(this);
    const std::stop_token cancelled = stop->get_token();
    const auto current = [&] { return self && self->m_loadToken == token && !cancelled.stop_requested(); };
    for (int n = 0;; ++n) {
        if (!current())
            co_return;
        ListResult result = co_await load(cancelled);
        if (!current())
            co_return;
        if (result) {
            publish(std::move(result).value(), displayName, source);
            endLoad(token, std::nullopt);
            co_return;
        }
        const FileListFailure failure = result.error();
        const auto reason = source ? retryReason(failure) : std::nullopt;
        if (!reason) {
            endLoad(token, failure.isCancelled() ? std::nullopt : std::optional<QString>(failure.errorDescription()));
            co_return;
        }
        m_waitingReason = reason;
        emit changed();
        // The wait holds the store: a pane closed meanwhile is freed only when its load is cancelled.
        const RetryWait wait = m_retryWait;
        const bool waited = co_await wait(retryDelay(n), cancelled);
        if (!waited || !current())
            co_return;
        m_waitingReason.reset();
        emit changed();
    }
}

void SavedFileListStore::endLoad(QUuid token, std::optional<QString> error)
{
    if (m_loadToken != token)
        return;
    m_error = std::move(error);
    m_isLoading = false;
    m_loadingName.reset();
    m_loadingRemoteSource.reset();
    m_waitingReason.reset();
    m_loadStop.reset();
    ++m_loadRevision;
    emit changed();
}

void SavedFileListStore::publish(DCFileList document, const QString &name,
                                 const std::optional<RemoteFileListSource> &source)
{
    m_document = std::move(document);
    m_fileName = name;
    m_remoteSource = source;
    m_directoryID = 0;
    m_visibleIDs.clear();
    if (m_document->nodeCount() > 0)
        for (const auto child : m_document->children(0))
            m_visibleIDs.append(child);
    m_generation = QUuid::createUuid();
    ++m_rowsVersion;
    ++m_selectionVersion;
    emit changed();
    if (onOpened)
        onOpened(*m_document, name, source);
}

void SavedFileListStore::cancelReading()
{
    m_loadToken = QUuid::createUuid();
    if (m_loadStop)
        m_loadStop->request_stop();
    m_loadStop.reset();
    m_isLoading = false;
    m_loadingName.reset();
    m_loadingRemoteSource.reset();
    m_waitingReason.reset();
    ++m_loadRevision;
    emit changed();
}

void SavedFileListStore::stop() { cancelReading(); }
