// Single files: checks of picks, the proposed place, queuing and the already-queued merge, the
// save panel and confirmation, requests with a download place, notices and the place menu.
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/downloads/frontend/DownloadErrorText.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/foundation/RemotePath.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queue/CollectionRouter.h"
#include "BrindleApp/queue/DownloadLayout.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

using Selected = Result<SingleDownloadSelection, QString>;

Selected refuse(SingleDownloadError::Kind kind)
{
    return Selected::failure(SingleDownloadError(kind).errorDescription());
}

// Works on the text alone: "/a/b.txt" gives "/a", "/b.txt" gives "/", and a name without a slash
// gives an empty string, which authorizedJob turns down as not absolute.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Without a slash lastIndexOf gives -1, so the whole text is returned; a path ending in a slash
// gives an empty name.
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString skippedText()
{
    return L10n::tr(ru("Пропущено: этот файл уже был скачан."));
}

// What every single-file add does before the queue sees the job: the folder made, the name
// checked, and the job authorized for its place (nothing there yet, room for it).
Result<SingleDownloadJob, QString> authorizedJob(const SingleDownloadSelection &selection, const QString &chosen)
{
    using R = Result<SingleDownloadJob, QString>;
    const QString folder = parentOf(chosen);
    if (!QDir::isAbsolutePath(folder))
        return R::failure(SingleDownloadError(SingleDownloadError::Kind::destinationNotDirectory).errorDescription());
    // Checked before makeFolder, so a path refused here gets no folder created for it.
    if (!SingleDownloadDestinationCheck::noLinkBelowRoot(folder))
        return R::failure(SingleDownloadError(SingleDownloadError::Kind::destinationIsSymlink).errorDescription());
    if (const auto made = SingleDownloadDestinationCheck::makeFolder(folder); !made)
        return R::failure(made.error().errorDescription());
    const QString fileName = lastComponent(chosen);
    if (const auto valid = SingleDownloadDestination::validateFileName(fileName); !valid)
        return R::failure(valid.error().errorDescription());
    const SingleDownloadDestination destination{FolderPool::shared().folder(folder), fileName};
    // The job has to exist before the check because authorize takes its id. It already names its
    // destination at this point, but leaves this function only if the check passes.
    SingleDownloadJob job = SingleDownloadJob::make(selection).authorizedFor(destination);
    if (const auto checked =
            SingleDownloadDestinationCheck::authorize(destination, selection.size, job.id, SingleDownloadPolicy{}, 0);
        !checked)
        return R::failure(DownloadErrorText::of(checked.error()));
    return job;
}

} // namespace

// One question put to the user, open until `settle`, or until the panel's answer handler goes
// without having run (the panel was destroyed unanswered).
class SingleDownloadStore::Question {
public:
    // Takes the next number of the store's counter and registers it as open, so questions that are
    // open at the same time stay distinct.
    explicit Question(SingleDownloadStore &store) : m_store(&store), m_id(++store.m_lastQuestion)
    {
        store.m_openQuestions.insert(m_id);
    }
    // A copy would carry the same id, and its destructor would settle the question while the
    // original is still waiting.
    Q_DISABLE_COPY_MOVE(Question)
    ~Question() { settle(false); }
    // Only the first call has an effect, because remove succeeds once per id. After a handler has
    // settled its question, the settle(false) of the destructor finds nothing to remove and emits
    // nothing.
    void settle(bool answered)
    {
        if (m_store && m_store->m_openQuestions.remove(m_id))
            emit m_store->questionSettled(m_id, answered);
    }

private:
    // An answer handler, and the question it holds, can outlive the store; the pointer is then
    // null and settling does nothing.
    QPointer<SingleDownloadStore> m_store;
    const quint64 m_id;
};

// Shared ownership lets the answer handler be copied: the copies hold one question, and only when
// the last of them goes does the destructor settle it as unanswered.
std::shared_ptr<SingleDownloadStore::Question> SingleDownloadStore::ask()
{
    return std::make_shared<Question>(*this);
}

// Queue, settings and panels may each be null. Without settings the recent places start empty and
// are not saved; without a queue nothing can be added; without panels the questions are not asked.
SingleDownloadStore::SingleDownloadStore(DownloadQueueStore *queue, RequireConnection requireConnection,
                                         UserDefaults *settings, std::shared_ptr<DownloadPanels> panels,
                                         QObject *parent)
    : QObject(parent), m_queue(queue), m_requireConnection(std::move(requireConnection)), m_settings(settings),
      m_panels(std::move(panels)), m_named(settings)
{
    m_noticeExpiry.setSingleShot(true);
    m_noticeExpiry.setTimerType(Qt::CoarseTimer);
    connect(&m_noticeExpiry, &QTimer::timeout, this, [this] { clearNotice(); });
    if (m_settings) {
        QStringList stored = m_settings->stringList(recentKey).value_or(QStringList());
        // Cut on loading as well, so a stored list longer than recentLimit does not bring back
        // more places than notePlace would keep.
        m_recentPlaces = stored.mid(0, recentLimit);
    }
    // Changes of the queue and of the named places are passed on as the store's own changed
    // signal, so a view needs to listen to this object only.
    if (m_queue)
        connect(m_queue, &DownloadQueueStore::willChange, this, &SingleDownloadStore::changed);
    connect(&m_named, &NamedDownloadPlaces::changed, this, &SingleDownloadStore::changed);
}

SingleDownloadStore::~SingleDownloadStore()
{
    // The flag is raised, not waited on: work that polls it can stop by itself after the store is
    // gone.
    if (m_cancelPlans)
        m_cancelPlans->store(true);
}

// --- outcome

void SingleDownloadStore::setMessage(const std::optional<QString> &text)
{
    // Setting the same text again emits nothing. Unlike a notice, a message has no timer and stays
    // until it is replaced or cleared.
    if (m_message == text)
        return;
    m_message = text;
    emit changed();
}

// Shows a notice that expires by itself and drops any message, so the two are not shown together.
// Without a text it just clears both. Listeners may get changed up to three times in one call: for
// the old notice, for the old message and for the new state.
void SingleDownloadStore::report(const std::optional<QString> &text)
{
    clearNotice();
    setMessage(std::nullopt);
    m_notice = text;
    emit changed();
    if (!text)
        return;
    // Starting the timer gives each notice its full lifetime, whatever was left of the previous
    // one.
    m_noticeExpiry.start(m_noticeLifetime);
}

void SingleDownloadStore::clearNotice()
{
    // Stopped before the check for a notice, so no timer is left running in either case. The
    // timeout itself also ends up here.
    m_noticeExpiry.stop();
    if (!m_notice)
        return;
    m_notice.reset();
    emit changed();
}

// --- checks

Result<SingleDownloadSelection, QString> SingleDownloadStore::selection(const HubSearchResult &result,
                                                                        const RemoteFileListSource &source,
                                                                        const std::optional<MagnetLink> &magnet) const
{
    std::optional<MagnetLink> link;
    // A link counts only if its root equals the hash of the result. Any other link is ignored, not
    // refused, and then neither its size nor its name is used below.
    if (magnet && result.tth && magnet->root() == *result.tth)
        link = magnet;
    // With equal hashes the sizes must agree too: a link stating 700 bytes and a result stating
    // 650 end in a refusal that names both. A link without a size skips this check.
    if (link && link->size() && *link->size() != result.size)
        return Selected::failure(
            HubError::rejected(L10n::tr(ru("Размер этого файла не тот, что в ссылке: {0} вместо {1}.",
                                           FileSize::text(result.size), FileSize::text(*link->size()))))
                .errorDescription());
    // With no connection check supplied, the source is treated as disconnected.
    if (!m_requireConnection)
        return Selected::failure(HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription());
    // The callback returns an error when the source can't be used and nothing when it can.
    if (const auto refused = m_requireConnection(source))
        return Selected::failure(refused->errorDescription());
    if (result.isDirectory || !result.tth)
        return refuse(SingleDownloadError::Kind::missingTTH);
    const QString remotePath = RemotePath::slashed(result.path, RemotePath::Dots::kept);
    // The name in a matching link wins over the name the source reports. It becomes the remoteName
    // of the selection, from which the local file name is later proposed.
    const QString remoteName = link && link->fileName() ? *link->fileName() : result.name();
    auto made = SingleDownloadSelection::make(source, remotePath, remoteName, result.size, *result.tth);
    if (!made)
        return Selected::failure(made.error().errorDescription());
    return std::move(made).value();
}

// Checks a pick from a file list. This overload doesn't call m_requireConnection, so a source that
// is offline is no reason for a refusal here, unlike with a search result.
Result<SingleDownloadSelection, QString> SingleDownloadStore::selection(const DCFileList &list, qint64 nodeID,
                                                                        const RemoteFileListSource &source) const
{
    using K = SingleDownloadError::Kind;
    // Has to come first, since the calls below look the node up by this id. Valid ids run from 0
    // to nodeCount() - 1.
    if (nodeID < 0 || nodeID >= list.nodeCount())
        return refuse(K::unknownNode);
    if (list.isDirectory(nodeID))
        return refuse(K::notAFile);
    if (list.isIncomplete(nodeID))
        return refuse(K::incompleteEntry);
    const auto tth = list.tth(nodeID);
    if (!tth)
        return refuse(K::missingTTH);
    const qint64 size = list.size(nodeID);
    // A size of zero is refused along with negative ones; empty files are handled only as part of
    // a folder plan.
    if (size <= 0)
        return refuse(K::invalidSize);
    // A file of exactly the maximum size still passes.
    if (size > SingleDownloadPolicy::defaultMaximumSize)
        return refuse(K::sizeExceedsPolicy);
    // Names and paths of a list pass the same rules as a search answer's before they are used.
    auto made = SingleDownloadSelection::make(source, list.path(nodeID), list.name(nodeID), size, *tth);
    if (!made)
        return Selected::failure(made.error().errorDescription());
    return std::move(made).value();
}

// A quick test that builds no selection, so names and paths are not examined: a true here can
// still be followed by a refusal from selection.
bool SingleDownloadStore::canDownload(const std::optional<HubSearchResult> &result,
                                      const std::optional<RemoteFileListSource> &source) const
{
    if (!result || !source || result->isDirectory || !result->tth || result->size <= 0 || !m_requireConnection)
        return false;
    // Negated because the callback returns an error, and an empty result means the source is
    // connected.
    return !m_requireConnection(*source);
}

// --- places on disk

std::optional<QString> SingleDownloadStore::proposedPlace(const SingleDownloadSelection &selection) const
{
    // No value means that there is no folder to propose from. Interactive callers then open the
    // save panel, while enqueueByRule reports a failure.
    if (!m_queue || !m_queue->downloadRoot())
        return std::nullopt;
    // The folder depends on the folder mode, the download root, the nickname of the source and the
    // remote folders of the file. Only the path is worked out here; folders are made later, in
    // authorizedJob.
    const QString folder = DownloadLayout::place(m_queue->folderMode(), *m_queue->downloadRoot(), selection.source.nickname,
                                                 RemotePath::folders(selection.remotePath, false, RemotePath::Dots::kept));
    return DownloadLayout::appended(folder, SingleDownloadDestination::proposedFileName(selection.remoteName));
}

// Lists the distinct folders of the entries in the order in which they first appear, and stops at
// four.
QStringList SingleDownloadStore::places(const std::vector<DownloadQueueEntry> &entries) const
{
    QStringList found;
    const std::optional<QString> root = m_queue ? m_queue->downloadRoot() : std::nullopt;
    for (const DownloadQueueEntry &entry : entries) {
        QString folder = parentOf(entry.target);
        if (root && folder.startsWith(*root)) {
            folder = folder.mid(root->size());
            while (folder.startsWith(QLatin1Char('/')))
                folder.remove(0, 1);
        }
        // A file lying directly in the download root leaves an empty text, which is given as "/".
        if (folder.isEmpty())
            folder = QStringLiteral("/");
        if (!found.contains(folder))
            found.append(folder);
        if (found.size() == 4)
            break;
    }
    return found;
}

// --- queuing

bool SingleDownloadStore::addToQueued(const SingleDownloadSelection &selection,
                                      const std::vector<DownloadSource> &alternates)
{
    // The result tells the caller whether the pick is dealt with. True means that a queued
    // download has the same hash and size, a notice was shown and no new entry may be added, even
    // if no source was new. False means the caller goes on with adding.
    if (!m_queue || !m_queue->skipsDuplicates())
        return false;
    const auto same = m_queue->queue().matching(selection.tth, selection.size);
    if (same.empty())
        return false;
    // If several entries match, the first one gets the sources.
    const DownloadQueueEntry &entry = same.front();
    std::vector<DownloadSource> offered;
    // One more than the alternates, for the source of the pick itself, which is offered first.
    offered.reserve(alternates.size() + 1);
    offered.push_back(DownloadSource{TextPool::hubs().shared(selection.source.address),
                                     TextPool::names().shared(selection.source.nickname), selection.remotePath});
    offered.insert(offered.end(), alternates.begin(), alternates.end());
    const int added = m_queue->addSources(offered, entry.id());
    // Prefers the local file name, since it may differ from the remote one; an entry without a
    // destination falls back to the remote name.
    const QString name = entry.job.destination ? entry.job.destination->fileName : entry.job.selection.remoteName;
    // The wording follows the number of sources the queue took. For example, one pick with two
    // alternates offers three: if one is new the singular text is used, if two or three are new
    // the text with the count, and otherwise the notice says the file is already queued.
    if (added == 1)
        report(L10n::tr(ru("Источник добавлен к загрузке «{0}».", name)));
    else if (added > 1)
        report(L10n::tr(ru("Источников добавлено к загрузке «{0}»: {1}.", name, QString::number(added))));
    else
        report(L10n::tr(ru("«{0}» уже в очереди с этим источником.", name)));
    return true;
}

// Adds one file at the given full path. The outcome is left in m_message: a text after an error,
// empty after success and after the two duplicate cases, which are not treated as errors. Callers
// read it afterwards to decide whether to note the place.
void SingleDownloadStore::enqueue(const SingleDownloadSelection &selection,
                                  const std::vector<DownloadSource> &alternates, const QString &chosen,
                                  std::optional<QueuePriority> priority)
{
    if (!m_queue)
        return;
    const auto authorized = authorizedJob(selection, chosen);
    if (!authorized) {
        setMessage(authorized.error());
        return;
    }
    const SingleDownloadJob &job = authorized.value();
    const auto added = m_queue->add(job, priority);
    if (added) {
        // The alternates are attached by job id, so this can only follow a successful add.
        if (!alternates.empty())
            m_queue->addSources(alternates, job.id);
        setMessage(std::nullopt);
        return;
    }
    switch (added.error()) {
    // Callers try addToQueued beforehand, but a panel may have stayed open in between and the same
    // file may have been queued meanwhile. The sources are then merged into that entry.
    case DownloadQueueError::alreadyQueued:
        setMessage(std::nullopt);
        addToQueued(selection, alternates);
        return;
    // Shown as a notice that expires, as nothing went wrong and the user has nothing to correct.
    case DownloadQueueError::previouslyDownloaded:
        setMessage(std::nullopt);
        report(skippedText());
        return;
    default:
        setMessage(errorDescription(added.error()));
        return;
    }
}

// Queues a list file at its proposed place without opening a panel. Errors go back to the caller
// and are not put in m_message; a merge into a queued download still shows its notice.
Result<Unit, QString> SingleDownloadStore::enqueueByRule(const DCFileList &list, qint64 nodeID,
                                                         const RemoteFileListSource &source)
{
    using R = Result<Unit, QString>;
    auto picked = selection(list, nodeID, source);
    if (!picked)
        return R::failure(picked.error());
    // A merge counts as success, although no new entry was made.
    if (addToQueued(*picked, {}))
        return Unit{};
    const auto place = proposedPlace(*picked);
    if (!place)
        return R::failure(SingleDownloadError(SingleDownloadError::Kind::destinationNotDirectory).errorDescription());
    const auto job = authorizedJob(*picked, *place);
    if (!job)
        return R::failure(job.error());
    // m_queue can't be null here, because proposedPlace gives no place without a queue.
    if (const auto added = m_queue->add(job.value(), std::nullopt); !added)
        return R::failure(errorDescription(added.error()));
    return Unit{};
}

// --- panels

void SingleDownloadStore::askForFile(const SingleDownloadSelection &selection,
                                     const std::vector<DownloadSource> &alternates,
                                     std::optional<QueuePriority> priority, DownloadWindow window)
{
    // Returns before ask() runs, so no question is opened that nobody could answer.
    if (!m_panels)
        return;
    DownloadSavePanel panel{L10n::tr(ru("Куда сохранить файл")), L10n::tr(ru("Скачать")),
                            SingleDownloadDestination::proposedFileName(selection.remoteName),
                            m_queue ? m_queue->downloadRoot().value_or(QString()) : QString()};
    QPointer<SingleDownloadStore> self(this);
    // The question is created together with the handler, so it is registered as open before
    // saveFile runs. The selection and the alternates are copied, as the answer may come after the
    // caller has returned.
    m_panels->saveFile(panel, window, [self, selection, alternates, priority, asked = ask()](std::optional<QString> path) {
        if (self && path) {
            self->enqueue(selection, alternates, *path, priority);
            // An empty message after enqueue means there was no error, so the chosen folder may
            // join the recent places.
            if (!self->m_message)
                self->notePlace(parentOf(*path));
        }
        // Settled last, so those who listen to questionSettled find the queue and the message
        // already updated. A cancelled panel passes no path and settles as unanswered.
        asked->settle(path.has_value());
    });
}

void SingleDownloadStore::confirmFile(const SingleDownloadSelection &selection,
                                      const std::vector<DownloadSource> &alternates, const QString &place,
                                      DownloadWindow window)
{
    if (!m_panels)
        return;
    DownloadAlert alert;
    alert.title = L10n::tr(ru("Скачать «{0}» в {1}?", lastComponent(place), parentOf(place)));
    alert.text = FileSize::text(selection.size) + QLatin1Char('\n') + L10n::tr(ru("Существующие файлы не перезаписываются."));
    // The order of the buttons fixes the numbers tested below: 0 adds to the queue, 1 cancels and
    // 2 picks another place.
    alert.buttons = {L10n::tr(ru("Добавить в очередь")), L10n::tr(ru("Отмена")), L10n::tr(ru("Выбрать другое место…"))};
    QPointer<SingleDownloadStore> self(this);
    m_panels->alert(alert, window, [self, selection, alternates, place, window, asked = ask()](DownloadAlertAnswer answer) {
        if (self && answer.button == 0)
            self->enqueue(selection, alternates, place, std::nullopt);
        else if (self && answer.button == 2)
            self->askForFile(selection, alternates, std::nullopt, window);
        // Only button 0 counts as answered. With button 2 askForFile has already opened its own
        // question by now, so with panels present there is no moment between the two without an
        // open question.
        asked->settle(answer.button == 0);
    });
}

// The callback runs only if a folder was picked; a cancelled panel just settles the question. The
// callback finishes before the question is settled.
void SingleDownloadStore::chooseFolder(const QString &title, DownloadWindow window, std::function<void(QString)> then)
{
    if (!m_panels)
        return;
    m_panels->chooseFolder(DownloadFolderPanel{title, L10n::tr(ru("Скачать сюда"))}, window,
                           [then = std::move(then), asked = ask()](std::optional<QString> folder) {
                               if (folder)
                                   then(*folder);
                               asked->settle(folder.has_value());
                           });
}

// --- entry points

void SingleDownloadStore::start(const HubSearchResult &result, const RemoteFileListSource &source,
                                const std::vector<DownloadSource> &alternates, const QString &folder)
{
    clearNotice();
    auto picked = selection(result, source, std::nullopt);
    if (!picked) {
        setMessage(picked.error());
        return;
    }
    clearNotice();
    if (addToQueued(*picked, alternates))
        return;
    enqueue(*picked, alternates, DownloadLayout::appended(folder, SingleDownloadDestination::proposedFileName(picked->remoteName)),
            std::nullopt);
    if (!m_message)
        notePlace(folder);
}

void SingleDownloadStore::start(const DCFileList &list, qint64 nodeID, const RemoteFileListSource &source,
                                DownloadWindow window)
{
    clearNotice();
    // An id out of range fails this test as well and goes on to selection, which refuses it as an
    // unknown node.
    if (nodeID >= 0 && nodeID < list.nodeCount() && list.isDirectory(nodeID)) {
        startFolders(list, {nodeID}, source, std::nullopt, window);
        return;
    }
    auto picked = selection(list, nodeID, source);
    if (!picked) {
        setMessage(picked.error());
        return;
    }
    // Tried before any panel, so the user isn't asked for a place for a file that is already
    // queued.
    if (addToQueued(*picked, {}))
        return;
    if (const auto place = proposedPlace(*picked))
        confirmFile(*picked, {}, *place, window);
    else
        askForFile(*picked, {}, std::nullopt, window);
}

// Puts picked files and folders of a list below one given folder. Files are queued one by one in
// the loop, and a refused one doesn't stop the others; folders are only collected there.
void SingleDownloadStore::putInto(const DCFileList &list, const QList<qint64> &nodeIDs,
                                  const RemoteFileListSource &source, const QString &folder,
                                  std::optional<QueuePriority> priority, DownloadWindow window)
{
    FolderRequest request{list, source, {}, window, folder, priority};
    for (const qint64 id : nodeIDs) {
        if (id >= 0 && id < list.nodeCount() && list.isDirectory(id)) {
            request.folders.push_back({id, folder, true});
            continue;
        }
        auto picked = selection(list, id, source);
        if (!picked) {
            setMessage(picked.error());
            continue;
        }
        clearNotice();
        if (!addToQueued(*picked, {}))
            enqueue(*picked, {}, DownloadLayout::appended(folder, SingleDownloadDestination::proposedFileName(picked->remoteName)),
                    priority);
        if (!m_message)
            notePlace(folder);
    }
    // The collected folders go out as a single request after the loop, so they are expanded
    // together and not one at a time. The request is moved, as it holds the list and is not needed
    // afterwards.
    if (!request.folders.empty()) {
        clearNotice();
        expandAndConfirm(std::move(request));
    }
}

// Handles the three kinds of place for picks from a list: a given folder, a folder to be asked
// for, or otherwise the place proposed for each file.
void SingleDownloadStore::put(const DCFileList &list, QList<qint64> nodeIDs, const RemoteFileListSource &source,
                              const DownloadPlace &place, std::optional<QueuePriority> priority, DownloadWindow window)
{
    // The ids were passed by value, so sorting leaves the caller's list alone. The picks are then
    // handled in ascending id order, whatever order they were selected in.
    std::sort(nodeIDs.begin(), nodeIDs.end());
    if (const auto *into = std::get_if<DownloadPlace::Into>(&place.value)) {
        clearNotice();
        // A URL that isn't a local file has no path to write to, so the whole request is refused
        // before any pick is looked at.
        if (!into->folder.isLocalFile()) {
            setMessage(SingleDownloadError(SingleDownloadError::Kind::destinationNotDirectory).errorDescription());
            return;
        }
        putInto(list, nodeIDs, source, into->folder.toLocalFile(), priority, window);
        return;
    }
    if (std::holds_alternative<DownloadPlace::Ask>(place.value)) {
        // A single pick is named in the title. The range is tested first because name() is called
        // with the id; an invalid id gives an empty name here and is refused later, in putInto.
        const QString title = nodeIDs.size() == 1
                                  ? L10n::tr(ru("Куда сохранить «{0}»", nodeIDs.front() >= 0 && nodeIDs.front() < list.nodeCount()
                                                                           ? list.name(nodeIDs.front())
                                                                           : QString()))
                                  : L10n::tr(ru("Куда сохранить выбранное"));
        QPointer<SingleDownloadStore> self(this);
        // List and ids are captured by value, because the panel may be answered long after this
        // call has returned. One answer serves all the picks.
        chooseFolder(title, window, [self, list, nodeIDs, source, priority, window](const QString &folder) {
            if (self) {
                self->clearNotice();
                self->putInto(list, nodeIDs, source, folder, priority, window);
            }
        });
        return;
    }
    QList<qint64> folders;
    for (const qint64 id : std::as_const(nodeIDs)) {
        if (id >= 0 && id < list.nodeCount() && list.isDirectory(id)) {
            folders.append(id);
            continue;
        }
        clearNotice();
        auto picked = selection(list, id, source);
        if (!picked) {
            setMessage(picked.error());
            continue;
        }
        if (addToQueued(*picked, {}))
            continue;
        // Without a download root each remaining file opens a save panel of its own; with one, the
        // files are queued without a confirmation.
        if (const auto proposed = proposedPlace(*picked))
            enqueue(*picked, {}, *proposed, priority);
        else
            askForFile(*picked, {}, priority, window);
    }
    if (!folders.isEmpty()) {
        clearNotice();
        // No folder is passed on here, unlike in putInto, where the target is known.
        startFolders(list, folders, source, priority, window);
    }
}

void SingleDownloadStore::put(const HubSearchResult &result, const RemoteFileListSource &source,
                              const std::vector<DownloadSource> &alternates, const DownloadPlace &place,
                              const std::optional<MagnetLink> &magnet)
{
    if (const auto *into = std::get_if<DownloadPlace::Into>(&place.value)) {
        if (!into->folder.isLocalFile()) {
            setMessage(SingleDownloadError(SingleDownloadError::Kind::destinationNotDirectory).errorDescription());
            return;
        }
        // No notice is cleared in this branch, since start does so itself.
        start(result, source, alternates, into->folder.toLocalFile());
        return;
    }
    if (std::holds_alternative<DownloadPlace::Ask>(place.value)) {
        QPointer<SingleDownloadStore> self(this);
        chooseFolder(L10n::tr(ru("Куда сохранить «{0}»", result.name())), {},
                     [self, result, source, alternates](const QString &folder) {
                         if (self)
                             self->start(result, source, alternates, folder);
                     });
        return;
    }
    clearNotice();
    auto picked = selection(result, source, magnet);
    if (!picked) {
        setMessage(picked.error());
        return;
    }
    if (addToQueued(*picked, alternates))
        return;
    if (const auto proposed = proposedPlace(*picked))
        enqueue(*picked, alternates, *proposed, std::nullopt);
    else
        askForFile(*picked, alternates, std::nullopt, {});
}

// --- places

DownloadPlaceMenu SingleDownloadStore::placeMenu()
{
    const MenuInputs inputs{m_named.places(), m_queue ? m_queue->downloadRoot() : std::nullopt, m_recentPlaces};
    if (m_madeFor && m_madeFor->first == inputs)
        return m_madeFor->second;
    return freshPlaceMenu();
}

DownloadPlaceMenu SingleDownloadStore::freshPlaceMenu()
{
    MenuInputs inputs{m_named.places(), m_queue ? m_queue->downloadRoot() : std::nullopt, m_recentPlaces};
    DownloadPlaceMenu menu = DownloadPlaceMenu::make(inputs.named, inputs.root, inputs.recent);
    // The inputs are moved only after the menu has been made from them. Stored as a pair, they let
    // placeMenu tell whether the menu still fits.
    m_madeFor = std::make_pair(std::move(inputs), menu);
    ++m_menuBuilds;
    return menu;
}

// Puts a folder at the front of the recent places. Folders are compared by their key, not their
// text, so two spellings with the same key count as one place.
void SingleDownloadStore::notePlace(const QString &folder)
{
    const QString key = DownloadPlaceKey::of(folder);
    // A named place has its own entry in the menu inputs already, so it isn't repeated among the
    // recent ones.
    for (const NamedDownloadPlace &p : m_named.places())
        if (DownloadPlaceKey::of(p.path) == key)
            return;
    QStringList next{folder};
    // The older entry of the same folder is left out, so it moves and isn't doubled: with A, B, C
    // stored, noting B gives B, A, C.
    for (const QString &recent : std::as_const(m_recentPlaces))
        if (DownloadPlaceKey::of(recent) != key)
            next.append(recent);
    // The new folder is at the front, so the cut drops the places that were used longest ago.
    m_recentPlaces = next.mid(0, recentLimit);
    emit changed();
    if (m_settings)
        m_settings->set(recentKey, m_recentPlaces);
}
