/*
 * Runs two kinds of cancellable work for one pane: loading a list and computing its visible rows.
 * beginLoad starts the run coroutine, which repeats the load operation until it succeeds, fails
 * for good or is cancelled, then builds an index on a worker thread and passes it to publish.
 * publish resets the browsing state and calls refreshRows, whose computeRows coroutine filters and
 * sorts off the store's thread before it applies a selection. Both kinds pair a token with a stop
 * source, so a result that arrives after being replaced is dropped. Navigation, search and sorting
 * all end in refreshRows.
 */
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/filelists/RemoteFileListReveal.h"
#include "BrindleApp/links/MagnetLink.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>

SavedFileListStore::SavedFileListStore(RetryWait retryWait, QObject *parent)
    : QObject(parent), m_retryWait(std::move(retryWait))
{
    // Under a plain QCoreApplication there is no clipboard, so the cast fails and copying does
    // nothing.
    pasteboard = [](const QString &text) {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            app->clipboard()->setText(text);
    };
    if (!m_retryWait)
        m_retryWait = [](std::chrono::seconds wait, std::stop_token stop) -> QCoro::Task<bool> {
            // A steady clock keeps the length of the wait independent of changes to the system
            // time.
            const auto end = std::chrono::steady_clock::now() + wait;
            // Short steps, so that cancelling ends the wait at once.
            while (std::chrono::steady_clock::now() < end) {
                if (stop.stop_requested())
                    co_return false;
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            }
            // A stop requested during the last step leaves the loop by time, so it is checked once
            // more here.
            co_return !stop.stop_requested();
        };
}

SavedFileListStore::~SavedFileListStore()
{
    // The coroutines share ownership of their stop sources and can resume after the store is gone;
    // the request makes them return without reading members.
    if (m_loadStop)
        m_loadStop->request_stop();
    if (m_rowStop)
        m_rowStop->request_stop();
}

// Decides between waiting and giving up: a text makes run wait and try again, nullopt makes it end
// the load with the failure's own description.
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
        // The rejected kind alone is not enough: the text must match exactly, and a rejection
        // worded otherwise ends the load.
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
    // n = 0 gives 60 s, n = 3 gives 240 s, and n = 4 and above give 300 s. Widening to qint64
    // before the addition keeps a large n from overflowing int.
    return std::chrono::seconds(std::min<qint64>(60 * (qint64(n) + 1), 300));
}

void SavedFileListStore::open(const QString &path, const std::optional<RemoteFileListSource> &source)
{
    const QString name = source ? source->nickname : QFileInfo(path).fileName();
    // This lambda is a coroutine, so its captured path lives in the LoadOperation object; run
    // keeps that object in its own frame while an attempt is under way.
    beginLoad(name, source, [path](std::stop_token stop, FileListProgress::Report) -> QCoro::Task<ListResult> {
        using Read = std::shared_ptr<Result<DCFileList, DCFileListError>>;
        QFuture<Read> reading = QtConcurrent::run([path, stop] {
            // The result travels behind a shared pointer, so the list can be moved out of it below
            // instead of being copied from the future.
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
              [document](std::stop_token, FileListProgress::Report) -> QCoro::Task<ListResult> {
                  // The operation can be called again, so the captured list stays intact and each
                  // call returns a copy.
                  DCFileList copy = document;
                  co_return copy;
              });
}

void SavedFileListStore::beginLoad(const QString &displayName, const std::optional<RemoteFileListSource> &source,
                                   LoadOperation load)
{
    // Ends the previous load first. It also emits changed() with the loading state cleared, so
    // observers briefly see an idle store, and loadRevision grows by two for each load started.
    cancelReading();
    const QUuid token = QUuid::createUuid();
    m_loadToken = token;
    // While nothing is shown, the pane takes the identity of the coming list. Otherwise the name
    // and source still describe the shown list until publish replaces them.
    if (!m_document) {
        m_remoteSource = source;
        m_fileName = source ? source->nickname : QString();
    }
    m_isLoading = true;
    m_loadingName = displayName;
    m_loadingRemoteSource = source;
    m_loadingProgress.reset();
    m_error.reset();
    ++m_loadRevision;
    m_loadStop = std::make_shared<std::stop_source>();
    emit changed();
    // run executes at once up to its first suspension and could even finish the load there, so the
    // loading state has to be complete before this call.
    run(token, displayName, source, std::move(load), m_loadStop);
}

// Arguments are taken by value because the coroutine outlives the call that started it; references
// would dangle after the first suspension.
QCoro::Task<void> SavedFileListStore::run(QUuid token, QString displayName, std::optional<RemoteFileListSource> source,
                                          LoadOperation load, std::shared_ptr<std::stop_source> stop)
{
    QPointer<SavedFileListStore> self(this);
    const std::stop_token cancelled = stop->get_token();
    // Tested after each co_await before a member is used: self covers a destroyed store, the token
    // a load replaced by a newer one, and the stop request a cancelled one. self must come first,
    // since the token is read through it.
    const auto current = [&] { return self && self->m_loadToken == token && !cancelled.stop_requested(); };
    const FileListProgress::Report progress = progressOf(token);
    for (int n = 0;; ++n) {
        if (!current())
            co_return;
        ListResult result = co_await load(cancelled, progress);
        if (!current())
            co_return;
        if (result) {
            using Built = std::shared_ptr<std::optional<SavedFileListIndex>>;
            const DCFileList list = std::move(result).value();
            // Indexing runs on a worker thread so that a large list does not block the interface;
            // the list and stop token are captured by value for that thread.
            QFuture<Built> building = QtConcurrent::run([list, cancelled] {
                return std::make_shared<std::optional<SavedFileListIndex>>(SavedFileListIndex::build(list, cancelled));
            });
            const Built built = co_await building;
            if (!current() || !*built)
                co_return;
            publish(std::move(**built), displayName, source);
            // onOpened, called by publish, may start another load. endLoad then finds a different
            // token and leaves the new load's state alone.
            endLoad(token, std::nullopt);
            co_return;
        }
        const FileListFailure failure = result.error();
        // Only a list with a remote source is retried; for a local file the first failure is
        // final.
        const auto reason = source ? retryReason(failure) : std::nullopt;
        if (!reason) {
            // A cancelled attempt ends the load without an error text.
            endLoad(token, failure.isCancelled() ? std::nullopt : std::optional<QString>(failure.errorDescription()));
            co_return;
        }
        // isLoading stays true during the wait; the reason is what tells waiting from
        // transferring. The failed attempt's progress is dropped so it does not linger beside it.
        m_waitingReason = reason;
        m_loadingProgress.reset();
        emit changed();
        // The wait holds the store: a pane closed meanwhile is freed only when its load is cancelled.
        const RetryWait wait = m_retryWait;
        // The first failure waits 60 s and the second 120 s, as n counts the failures before this
        // one.
        const bool waited = co_await wait(retryDelay(n), cancelled);
        if (!waited || !current())
            co_return;
        m_waitingReason.reset();
        emit changed();
    }
}

// Closes a load that is still current, with or without an error. For a replaced load it does
// nothing, because the state then belongs to the newer one.
void SavedFileListStore::endLoad(QUuid token, std::optional<QString> error)
{
    if (m_loadToken != token)
        return;
    m_error = std::move(error);
    m_isLoading = false;
    m_loadingName.reset();
    m_loadingRemoteSource.reset();
    m_loadingProgress.reset();
    m_waitingReason.reset();
    m_loadStop.reset();
    ++m_loadRevision;
    emit changed();
}

FileListProgress::Report SavedFileListStore::progressOf(QUuid token)
{
    // Made on the main thread; the report itself only posts there, where the token is compared.
    const QPointer<SavedFileListStore> guard(this);
    QObject *home = QAbstractEventDispatcher::instance(thread());
    return [guard, home, token](const FileListProgress::State &state) {
        // The call is posted to the thread's event dispatcher, not to the store: a report may run
        // on another thread while the store is being destroyed. The guard is only dereferenced
        // inside the posted function.
        QMetaObject::invokeMethod(
            home,
            [guard, token, state] {
                // endLoad leaves the token unchanged, so the token alone would let a report still
                // in the queue restore progress after the load has ended; isLoading filters those
                // out.
                if (guard && guard->m_loadToken == token && guard->m_isLoading)
                    guard->setLoadingProgress(state);
            },
            Qt::QueuedConnection);
    };
}

void SavedFileListStore::setLoadingProgress(std::optional<FileListProgress::State> progress)
{
    // Repeated equal states emit nothing, which spares observers needless updates.
    if (m_loadingProgress == progress)
        return;
    m_loadingProgress = std::move(progress);
    emit changed();
}

void SavedFileListStore::publish(SavedFileListIndex index, const QString &name,
                                 const std::optional<RemoteFileListSource> &source)
{
    cancelRows();
    // Without its token, a queue match begun for the previous list can no longer report into this
    // one.
    m_queueMatchToken.reset();
    m_isMatchingQueue = false;
    m_queueMatchStatus.reset();
    // refreshRows returns at once while this is set, so it must be cleared before the call below.
    m_applyingDocument = true;
    m_advertisedShare.reset();
    m_index = std::make_shared<const SavedFileListIndex>(std::move(index));
    m_document = m_index->document();
    m_fileName = name;
    m_remoteSource = source;
    m_directoryChildren = m_index->directoryChildren();
    m_directoryID = 0;
    m_query.clear();
    m_selectedIDs.clear();
    m_backward.clear();
    m_onward.clear();
    // Node 0 is the root. Its children appear in name order right away; refreshRows then replaces
    // them using the current sort, which is kept from one list to the next.
    m_visibleIDs = m_index->childrenByName().value(0);
    m_generation = QUuid::createUuid();
    ++m_rowsVersion;
    ++m_selectionVersion;
    m_revealAncestors.clear();
    qint64 focus = 0;
    // A path remembered before the list arrived is used once and then forgotten. A focus of 0 is
    // the root and selects nothing.
    if (m_revealPath) {
        focus = applyReveal(*m_revealPath);
        m_revealPath.reset();
    }
    m_applyingDocument = false;
    emit changed();
    // An empty set clears the selection, whereas nullopt would ask refreshRows to keep the current
    // one.
    refreshRows(false, focus != 0 ? QSet<qint64>{focus} : QSet<qint64>(), false);
    if (onOpened)
        onOpened(*m_document, name, source);
}

// The new token invalidates a computation that has already finished but not yet been delivered;
// the stop request lets one still running end early.
void SavedFileListStore::cancelRows()
{
    m_rowToken = QUuid::createUuid();
    if (m_rowStop)
        m_rowStop->request_stop();
    m_rowStop.reset();
}

// Restarts the row computation, replacing one in progress. Without a preferredSelection the
// current selection is kept as far as it is still shown; selectFirst overrides both.
void SavedFileListStore::refreshRows(bool debounce, std::optional<QSet<qint64>> preferredSelection, bool selectFirst)
{
    if (m_applyingDocument || !m_index)
        return;
    cancelRows();
    const QUuid token = m_rowToken;
    m_rowStop = std::make_shared<std::stop_source>();
    m_isFiltering = true;
    emit changed();
    computeRows(token, debounce, std::move(preferredSelection), selectFirst, m_rowStop);
}

QCoro::Task<void> SavedFileListStore::computeRows(QUuid token, bool debounce,
                                                  std::optional<QSet<qint64>> preferredSelection, bool selectFirst,
                                                  std::shared_ptr<std::stop_source> stop)
{
    QPointer<SavedFileListStore> self(this);
    const std::stop_token cancelled = stop->get_token();
    // Taken now: later changes start computations of their own.
    const std::shared_ptr<const SavedFileListIndex> index = m_index;
    const qint64 folder = m_directoryID;
    const QString query = m_query;
    const SavedFileListSort sort = m_sort;
    const bool ascending = m_ascending;
    // Each keystroke cancels the computation before it, so only the last of a quick series goes
    // on: with keys at 0, 50 and 100 ms, one computation starts at about 220 ms.
    if (debounce)
        co_await QCoro::sleepFor(filterPause);
    // The store may be gone by now. Up to the next check only the values taken above are used, and
    // the destructor's stop request ends the coroutine here.
    if (cancelled.stop_requested())
        co_return;
    using Rows = std::shared_ptr<std::optional<QList<qint64>>>;
    QFuture<Rows> computing = QtConcurrent::run([index, folder, query, sort, ascending, cancelled] {
        return std::make_shared<std::optional<QList<qint64>>>(index->rows(folder, query, sort, ascending, cancelled));
    });
    const Rows rows = co_await computing;
    if (cancelled.stop_requested() || !self || m_rowToken != token)
        co_return;
    // Without a result the previous rows and selection stay; only the filtering state ends.
    if (!*rows) {
        m_isFiltering = false;
        m_rowStop.reset();
        emit changed();
        co_return;
    }
    m_visibleIDs = **rows;
    ++m_rowsVersion;
    // The selection is read now and not at the start, so a change made during the computation
    // survives.
    QSet<qint64> wanted = preferredSelection.value_or(m_selectedIDs);
    if (selectFirst)
        wanted = m_visibleIDs.isEmpty() ? QSet<qint64>() : QSet<qint64>{m_visibleIDs.first()};
    m_isFiltering = false;
    m_rowStop.reset();
    emit changed();
    // Comes after the rows are stored, because with a query set isShown looks ids up in
    // m_visibleIDs.
    select(wanted);
}

// With a query, only the listed rows count. Without one, anything below the current folder counts
// at any depth, as the outline can expand subfolders: with folder 0 open, a file in folder 3 is
// accepted once the walk goes from 3 to 0. The current folder itself is not.
bool SavedFileListStore::isShown(qint64 id) const
{
    if (!m_document || id < 0 || id >= m_document->nodeCount())
        return false;
    if (isFiltered())
        return m_visibleIDs.contains(id);
    for (auto parent = m_document->parentID(id); parent; parent = m_document->parentID(*parent))
        if (*parent == m_directoryID)
            return true;
    return false;
}

// Ids that are not shown are dropped, so the selection can hold fewer items than asked for. An
// unchanged selection emits nothing, and the version is not raised.
void SavedFileListStore::select(const QSet<qint64> &ids)
{
    QSet<qint64> kept;
    for (const qint64 id : ids)
        if (isShown(id))
            kept.insert(id);
    if (kept == m_selectedIDs)
        return;
    m_selectedIDs = std::move(kept);
    ++m_selectionVersion;
    emit changed();
}

// Needs a published document. When the path resolves to no item, its folder becomes the focus. For
// a focus inside folder 5, itself in folder 2, the ancestors become 2, 5.
qint64 SavedFileListStore::applyReveal(const QString &path)
{
    const auto target = RemoteFileListReveal::resolve(path, *m_document);
    const qint64 focus = target.item.value_or(target.folder);
    // The outline expands these folders, topmost first, to show the focus; the root never counts.
    m_revealAncestors.clear();
    for (auto parent = m_document->parentID(focus); parent && *parent != 0; parent = m_document->parentID(*parent))
        m_revealAncestors.prepend(*parent);
    return focus;
}

void SavedFileListStore::reveal(const QString &path)
{
    if (!m_document) {
        m_revealPath = path;
        return;
    }
    m_applyingDocument = true;
    // The focus may lie anywhere in the list. Only from the root with no query is it sure to pass
    // isShown; with another folder open, select could drop it.
    m_directoryID = 0;
    m_query.clear();
    m_backward.clear();
    m_onward.clear();
    const qint64 focus = applyReveal(path);
    m_visibleIDs = m_index ? m_index->childrenByName().value(0) : QList<qint64>();
    m_generation = QUuid::createUuid();
    ++m_rowsVersion;
    m_applyingDocument = false;
    emit changed();
    refreshRows(false, focus != 0 ? QSet<qint64>{focus} : QSet<qint64>(), false);
}

// Opening the current folder again is ignored, so it adds no history entry. A recorded move
// discards the forward history, while recording = false leaves both lists as they are.
void SavedFileListStore::navigate(qint64 folder, const std::optional<QSet<qint64>> &preferredSelection, bool recording)
{
    if (folder == m_directoryID || !m_document || folder < 0 || folder >= m_document->nodeCount() ||
        !m_document->isDirectory(folder))
        return;
    if (recording) {
        m_backward.append(m_directoryID);
        m_onward.clear();
    }
    enter(folder, preferredSelection);
}

void SavedFileListStore::enter(qint64 folder, const std::optional<QSet<qint64>> &preferredSelection)
{
    m_applyingDocument = true;
    m_query.clear();
    m_applyingDocument = false;
    m_directoryID = folder;
    // Emptied at once, so the old folder's rows do not appear under the new one while its rows are
    // computed.
    m_visibleIDs.clear();
    ++m_rowsVersion;
    emit changed();
    select({});
    // With no preference the first row gets selected; an explicit empty set leaves nothing
    // selected.
    refreshRows(false, preferredSelection.value_or(QSet<qint64>()), !preferredSelection.has_value());
}

void SavedFileListStore::goBack() { step(m_backward, m_onward); }

void SavedFileListStore::goForward() { step(m_onward, m_backward); }

// Moves one folder between the two histories. With backward 0, 4 and folder 9 open, going back
// opens 4 and leaves backward 0 and onward 9; going forward reverses that.
void SavedFileListStore::step(QList<qint64> &from, QList<qint64> &to)
{
    if (from.isEmpty() || !m_document)
        return;
    const qint64 folder = from.takeLast();
    to.append(m_directoryID);
    // Nothing is selected after a step through the history.
    enter(folder, QSet<qint64>());
}

void SavedFileListStore::openSelection()
{
    // A non-empty selection implies a document, because select keeps only ids that isShown
    // accepts; the size test therefore has to come before the document is used.
    if (m_selectedIDs.size() == 1 && m_document->isDirectory(*m_selectedIDs.cbegin())) {
        navigate(*m_selectedIDs.cbegin(), std::nullopt, true);
        return;
    }
    if (m_selectedIDs.isEmpty())
        return;
    // openFiles answers true when it has taken the selection. Otherwise a single file falls back
    // to the inspector, and several files do nothing.
    if (openFiles && openFiles(m_selectedIDs))
        return;
    if (m_selectedIDs.size() == 1) {
        m_showsInspector = true;
        emit changed();
    }
}

void SavedFileListStore::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit changed();
    // Debounced, since queries change while typing; selected items that still match stay selected.
    if (!m_applyingDocument)
        refreshRows(true, std::nullopt, false);
}

void SavedFileListStore::setSort(SavedFileListSort sort, bool ascending)
{
    if (sort == m_sort && ascending == m_ascending)
        return;
    m_sort = sort;
    m_ascending = ascending;
    emit changed();
    refreshRows(false, std::nullopt, false);
}

// Runs synchronously on the caller's thread and ignores the query, so an expanded folder lists all
// its children in the current sort order.
QList<qint64> SavedFileListStore::children(qint64 folder) const
{
    if (!m_index)
        return {};
    return m_index->rows(folder, QString(), m_sort, m_ascending).value_or(QList<qint64>());
}

namespace {
// QSet has no defined order; sorting gives copied text the same order each time.
QList<qint64> ascendingIDs(const QSet<qint64> &ids)
{
    QList<qint64> out(ids.cbegin(), ids.cend());
    std::sort(out.begin(), out.end());
    return out;
}
}

QStringList SavedFileListStore::selectedMagnets() const
{
    // Above the limit the result is empty, not cut short. Folders and files without a tth are
    // skipped, so there may be fewer links than selected items.
    if (!m_document || m_selectedIDs.isEmpty() || m_selectedIDs.size() > copyNodeLimit)
        return {};
    QStringList links;
    for (const qint64 id : ascendingIDs(m_selectedIDs)) {
        if (id < 0 || id >= m_document->nodeCount() || m_document->isDirectory(id))
            continue;
        const auto tth = m_document->tth(id);
        if (!tth)
            continue;
        if (auto link = MagnetLink::text(m_document->name(id), m_document->size(id), *tth))
            links.append(*link);
    }
    return links;
}

void SavedFileListStore::copySelectedMagnets()
{
    const QStringList links = selectedMagnets();
    // With no links to copy, the previous clipboard content is left alone.
    if (!links.isEmpty() && pasteboard)
        pasteboard(links.join(QLatin1Char('\n')));
}

void SavedFileListStore::copySelectedPaths()
{
    if (!m_document || m_selectedIDs.isEmpty())
        return;
    if (m_selectedIDs.size() > copyNodeLimit) {
        m_error = L10n::tr(ru("Для копирования выберите не более 1 000 объектов."));
        emit changed();
        return;
    }
    QStringList paths;
    qint64 bytes = 0;
    for (const qint64 id : ascendingIDs(m_selectedIDs)) {
        paths.append(m_document->path(id));
        // Counts UTF-8 bytes plus one for each separating newline: paths of 10 and 20 bytes make
        // 31. The clipboard is written only after the whole selection fits, so no partial list is
        // copied.
        bytes += paths.last().toUtf8().size() + (paths.size() > 1 ? 1 : 0);
        if (bytes > copyByteLimit) {
            m_error = L10n::tr(ru("Выбранные пути слишком длинные для копирования. Уменьши выделение."));
            emit changed();
            return;
        }
    }
    if (pasteboard)
        pasteboard(paths.join(QLatin1Char('\n')));
}

// Allows one match at a time, and only for a list with a remote owner. The returned token must
// accompany each report.
std::optional<QUuid> SavedFileListStore::beginQueueMatch()
{
    if (!m_document || !m_remoteSource || m_isMatchingQueue)
        return std::nullopt;
    const QUuid token = QUuid::createUuid();
    m_queueMatchToken = token;
    m_isMatchingQueue = true;
    m_queueMatchStatus = L10n::tr(ru("Сравниваем с очередью…"));
    emit changed();
    return token;
}

// The final report clears the token, so anything reported after it is ignored, as are reports for
// an earlier match.
void SavedFileListStore::reportQueueMatch(const QString &status, QUuid token, bool finished)
{
    if (!m_queueMatchToken || *m_queueMatchToken != token)
        return;
    m_queueMatchStatus = status;
    if (finished) {
        m_isMatchingQueue = false;
        m_queueMatchToken.reset();
    }
    emit changed();
}

bool SavedFileListStore::matchQueue(QueueMatcher &matcher)
{
    const auto token = beginQueueMatch();
    if (!token)
        return false;
    // The matcher may report after the store is gone, so the callback holds a guarded pointer.
    QPointer<SavedFileListStore> self(this);
    matcher.matchQueue(*m_document, *m_remoteSource, [self, token = *token](const QString &status, bool finished) {
        if (self)
            self->reportQueueMatch(status, token, finished);
    });
    return true;
}

void SavedFileListStore::rememberAdvertisedShare(std::optional<qint64> bytes)
{
    // The first positive value wins and stays until publish clears it for the next list.
    if (!m_document || !m_remoteSource || m_advertisedShare || !bytes || *bytes < 1)
        return;
    m_advertisedShare = bytes;
    emit changed();
}

// Resets the loading state itself, because the new token turns the old load's endLoad into a
// no-op. The shown list and the last error are left untouched.
void SavedFileListStore::cancelReading()
{
    m_loadToken = QUuid::createUuid();
    if (m_loadStop)
        m_loadStop->request_stop();
    m_loadStop.reset();
    m_isLoading = false;
    m_loadingName.reset();
    m_loadingRemoteSource.reset();
    m_loadingProgress.reset();
    m_waitingReason.reset();
    ++m_loadRevision;
    emit changed();
}

void SavedFileListStore::stop()
{
    cancelReading();
    cancelRows();
    // A cancelled computeRows returns before clearing this flag, so it has to be cleared here.
    m_isFiltering = false;
    emit changed();
}
