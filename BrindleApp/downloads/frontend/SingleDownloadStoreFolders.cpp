// Folder downloads: a request per pick, plans built on a worker thread, the confirmation with
// its priority choice, and the adding (jobs made on a worker, then put in the queue in small
// pieces with the event loop turning between them).
// Requests that come while one is under way wait their turn.
#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/FolderPlanBatch.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/RemotePath.h"
#include "BrindleApp/queue/DownloadLayout.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace {

// Anything at the path, a dangling link included: a name that is taken is never planned.
bool somethingAt(const QString &path)
{
    // lstat does not follow a link, which is how a dangling one still counts as taken; stat would
    // report it as absent. A lookup that fails for whatever reason reads as nothing there.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Runs on the main thread except for the build itself. All parameters are taken by value because
// the coroutine outlives the call that started it, and references would dangle after the first
// suspension. `self` is a QPointer since the store can be destroyed while the worker is still
// planning.
QCoro::Task<> planAndConfirm(QPointer<SingleDownloadStore> self, SingleDownloadStore::FolderRequest request,
                             std::shared_ptr<std::atomic<bool>> cancelled,
                             std::function<void(QPointer<SingleDownloadStore>, std::vector<SingleDownloadStore::PlanResult>,
                                                SingleDownloadStore::FolderRequest)>
                                 confirm)
{
    // The future is made before it is awaited: g++ 12 mishandles a lambda made inside co_await.
    // Results travel in a shared pointer: the awaited future hands back a copy, and a copy of
    // 200,000 planned files would hold the main thread.
    using Results = std::vector<SingleDownloadStore::PlanResult>;
    // The worker reads a copy of its own, so `request` stays with the coroutine and can be moved
    // into `confirm` afterwards.
    auto given = std::make_shared<SingleDownloadStore::FolderRequest>(request);
    QFuture<std::shared_ptr<Results>> planned = QtConcurrent::run([given, cancelled]() {
        auto out = std::make_shared<Results>();
        out->reserve(given->folders.size());
        for (const auto &folder : given->folders) {
            const QString destination = folder.destination;
            // Each folder gives exactly one result, a plan or an error, in the order of `folders`.
            // confirm() pairs results with folders by index, so a refused folder must still take
            // its place here. The first callback tests a name under the destination: "a/b" under
            // "/d" is looked up as "/d/a/b". The second lets the store's destructor flag reach a
            // build that is under way.
            out->push_back(FolderDownloadPlan::build(
                given->list, folder.nodeID, destination, folder.includesRoot,
                [&destination](const QString &relative) { return somethingAt(destination + QLatin1Char('/') + relative); },
                [&cancelled]() { return cancelled->load(); }));
        }
        return out;
    });
    std::shared_ptr<Results> results = co_await planned;
    // Lets go of the future's own hold on the results, so that only `results` keeps them from here
    // on.
    planned = {};
    if (self)
        confirm(self, std::move(*results), std::move(request));
}

} // namespace

void SingleDownloadStore::startFolders(const DCFileList &list, const QList<qint64> &nodeIDs,
                                       const RemoteFileListSource &source, std::optional<QueuePriority> priority,
                                       DownloadWindow window)
{
    if (!m_queue)
        return;
    // Without a download root there is nothing to lay the folders out under, so the user picks a
    // place and the request is made from that answer instead.
    if (!m_queue->downloadRoot()) {
        askForFolder(list, nodeIDs, source, priority, window);
        return;
    }
    // `picked` stays empty because the place comes from the settings; confirm() then records
    // nothing among the recent places.
    FolderRequest request{list, source, {}, window, std::nullopt, priority};
    const DownloadLayout::Mode mode = m_queue->folderMode();
    const QString start = *m_queue->downloadRoot();
    const bool includesRoot = mode != DownloadLayout::Mode::byCollection;
    for (const qint64 id : nodeIDs) {
        // An id outside the list is not dropped: with 10 nodes, id 10 goes on with an empty path,
        // and the plan's builder gives the verdict on it.
        const QString path = id >= 0 && id < list.nodeCount() ? list.path(id) : QString();
        const QStringList remoteFolders = RemotePath::folders(path, true, RemotePath::Dots::kept);
        request.folders.push_back({id, DownloadLayout::place(mode, start, source.nickname, remoteFolders), includesRoot});
    }
    expandAndConfirm(std::move(request));
}

// Takes no part in the turn-taking by itself: m_planning is left alone while the panel is open,
// and only the chosen folder leads to expandAndConfirm(), which starts the request or lines it up.
void SingleDownloadStore::askForFolder(const DCFileList &list, const QList<qint64> &nodeIDs,
                                       const RemoteFileListSource &source, std::optional<QueuePriority> priority,
                                       DownloadWindow window)
{
    const QString title =
        nodeIDs.size() == 1
            ? L10n::tr(ru("Куда сохранить папку «{0}»", nodeIDs.front() >= 0 && nodeIDs.front() < list.nodeCount()
                                                            ? list.name(nodeIDs.front())
                                                            : QString()))
            : L10n::tr(ru("Куда сохранить выбранные папки"));
    QPointer<SingleDownloadStore> self(this);
    chooseFolder(title, window, [self, list, nodeIDs, source, priority, window](const QString &folder) {
        if (!self)
            return;
        // The chosen folder goes in as `picked`, so it is noted as a recent place, but only once
        // the confirmation is accepted.
        FolderRequest request{list, source, {}, window, folder, priority};
        // A place picked by hand is used as it is: the layout mode is not applied, and every
        // folder keeps its root.
        for (const qint64 id : nodeIDs)
            request.folders.push_back({id, folder, true});
        self->expandAndConfirm(std::move(request));
    });
}

void SingleDownloadStore::expandAndConfirm(FolderRequest request)
{
    // m_planning covers more than the planning: it stays up through the confirmation and the
    // adding, until finishFolderRequest(). Every way out of a request must therefore reach that
    // call, or the waiting ones never start.
    if (m_planning) {
        m_waitingFolders.push_back(std::move(request));
        return;
    }
    m_planning = true;
    // confirm() is private, so the free coroutine gets it as a lambda made here, where it may be
    // called. The coroutine has already checked `self` when it calls this.
    planAndConfirm(this, std::move(request), m_cancelPlans,
                   [](QPointer<SingleDownloadStore> self, std::vector<PlanResult> results, FolderRequest r) {
                       self->confirm(std::move(results), std::move(r));
                   });
}

// Sorts the results into plans and refusals, then asks once for all the plans together. Some
// refusals do not stop the rest: they are listed in the question, and accepting it adds the
// folders that could be planned.
void SingleDownloadStore::confirm(std::vector<PlanResult> results, FolderRequest request)
{
    std::vector<FolderDownloadPlan> plans;
    QStringList refused;
    for (size_t i = 0; i < results.size() && i < request.folders.size(); ++i) {
        if (results[i]) {
            plans.push_back(std::move(results[i]).value());
            continue;
        }
        const qint64 id = request.folders[i].nodeID;
        const QString name = id >= 0 && id < request.list.nodeCount() ? request.list.name(id) : QString();
        refused.append(QStringLiteral("«") + name + QStringLiteral("»: ") + results[i].error().errorDescription());
    }
    // With nothing left to confirm there is no question; the reasons become the message and the
    // next request gets its turn.
    if (plans.empty()) {
        setMessage(refused.join(QStringLiteral(" · ")));
        finishFolderRequest();
        return;
    }
    if (!m_panels) {
        finishFolderRequest();
        return;
    }
    DownloadAlert alert;
    alert.title = confirmationTitle(plans);
    alert.text = confirmationText(plans, refused);
    // The order is a contract with the switch below, which goes by index: 0 adds, 1 falls to the
    // default and cancels, 2 picks another place.
    alert.buttons = {L10n::tr(ru("Добавить в очередь")), L10n::tr(ru("Отмена")), L10n::tr(ru("Выбрать другое место…"))};
    alert.priority = DownloadPriorityChoice{request.priority, m_queue && m_queue->setsPriorityBySize()};
    QPointer<SingleDownloadStore> self(this);
    // Shared so that copying the answer's callback does not copy the plans, which can hold a great
    // many files.
    auto shared = std::make_shared<std::vector<FolderDownloadPlan>>(std::move(plans));
    m_panels->alert(alert, request.window, [self, shared, request](DownloadAlertAnswer answer) {
        if (!self)
            return;
        switch (answer.button) {
        case 0: {
            // Set only when the place came from the folder panel.
            if (request.picked)
                self->notePlace(*request.picked);
            // The priority is the one in the answer, not the request's, as the user may have
            // changed it in the question.
            const bool later = self->add(std::move(*shared), request.source, answer.priority, [self] {
                if (self)
                    self->finishFolderRequest();
            });
            // add() runs its callback only when it returned true, so exactly one of the two calls
            // ends the request.
            if (!later)
                self->finishFolderRequest();
            return;
        }
        case 2: {
            // The ids come from the request and not from the plans, so folders refused at the old
            // place are tried again at the new one.
            QList<qint64> ids;
            for (const auto &f : request.folders)
                ids.append(f.nodeID);
            // The new pick becomes a fresh request with its own plans, since these were checked
            // against the old destination. This request ends without waiting for the panel, so
            // others can go ahead; if one is under way when the folder is chosen, the new request
            // goes to the back of the line.
            self->askForFolder(request.list, ids, request.source, answer.priority, request.window);
            self->finishFolderRequest();
            return;
        }
        default:
            self->finishFolderRequest();
            return;
        }
    });
}

void SingleDownloadStore::finishFolderRequest()
{
    // Must come down before the next request is handed on, or expandAndConfirm() would only put it
    // back among the waiting ones.
    m_planning = false;
    emit folderRequestFinished();
    if (m_waitingFolders.empty())
        return;
    // Taken out of the deque first, because expandAndConfirm() may itself append to it. With B and
    // C waiting behind A, the end of A starts B and leaves C at the front.
    FolderRequest next = std::move(m_waitingFolders.front());
    m_waitingFolders.pop_front();
    expandAndConfirm(std::move(next));
}

namespace {

QCoro::Task<> addLater(QPointer<SingleDownloadStore> self, QPointer<DownloadQueueStore> queue,
                       std::shared_ptr<std::vector<FolderDownloadPlan>> plans, RemoteFileListSource source,
                       std::optional<QueuePriority> priority,
                       std::function<void(const DownloadQueueStore::FolderAddResult &)> done)
{
    // Jobs, folders and empty files for hundreds of thousands of files are made on a worker,
    // and the plans are freed there too.
    using Prepared = DownloadQueueStore::PreparedBatch;
    // The plans are moved into the task, leaving no holder on the main thread; the reset inside
    // can then really free them on the worker.
    QFuture<std::shared_ptr<Prepared>> made = QtConcurrent::run([plans = std::move(plans), source]() mutable {
        auto out = std::make_shared<Prepared>(FolderPlanBatch::prepare(*plans, source));
        plans.reset();
        return out;
    });
    std::shared_ptr<Prepared> prepared = co_await made;
    made = {};
    // The store went away while the batch was prepared: nothing is queued and `done` is not
    // called.
    if (!self)
        co_return;
    if (!queue) {
        // The request still ends, so the next waiting one gets its turn.
        done({});
        co_return;
    }
    const auto result = co_await queue->addInBackground(std::move(*prepared), priority, false,
                                                        SingleDownloadStore::backgroundSlice);
    // Checked again, as the store can also go away during the turns the adding takes.
    if (self)
        done(result);
}

} // namespace

bool SingleDownloadStore::add(std::vector<FolderDownloadPlan> plans, const RemoteFileListSource &source,
                              std::optional<QueuePriority> priority, std::function<void()> then)
{
    // The caller must end its own request in this case, since `then` is dropped uncalled.
    if (!m_queue)
        return false;
    // Every folder goes in over turns of the event loop, however few its files: at some tens of
    // microseconds a file, even a couple of thousand held the window for tens of milliseconds.
    QPointer<SingleDownloadStore> self(this);
    addLater(this, m_queue, std::make_shared<std::vector<FolderDownloadPlan>>(std::move(plans)), source, priority,
             [self, priority, then = std::move(then)](const DownloadQueueStore::FolderAddResult &result) {
                 if (!self)
                     return;
                 // The outcome is published before `then` runs, so whoever waits for
                 // folderRequestFinished() already finds it in place.
                 self->reportAdded(result, priority);
                 if (then)
                     then();
             });
    return true;
}

std::optional<QString> SingleDownloadStore::addedNote(qsizetype count, std::optional<QueuePriority> priority)
{
    // With no priority chosen, plain additions are not mentioned at all; reportAdded() then speaks
    // only of the other outcomes, if there are any.
    if (count < 1 || !priority)
        return std::nullopt;
    if (*priority == QueuePriority::paused)
        return L10n::tr(ru("Добавлено на паузе: {0}", QString::number(count)));
    return L10n::tr(ru("Добавлено: {0}, приоритет «{1}»", QString::number(count), title(*priority)));
}

void SingleDownloadStore::reportAdded(const DownloadQueueStore::FolderAddResult &result,
                                      std::optional<QueuePriority> priority)
{
    QStringList parts;
    if (const auto note = addedNote(result.added.size(), priority))
        parts << *note;
    const auto count = [](qsizetype n) { return QString::number(n); };
    if (!result.createdEmpty.isEmpty())
        parts << L10n::tr(ru("Создано пустых файлов: {0}", count(result.createdEmpty.size())));
    if (!result.sourced.isEmpty())
        parts << L10n::tr(ru("Источник добавлен к файлам в очереди: {0}", count(result.sourced.size())));
    if (!result.skipped.isEmpty())
        parts << L10n::tr(ru("Уже в очереди: {0}", count(result.skipped.size())));
    if (!result.downloadedBefore.isEmpty())
        parts << L10n::tr(ru("Скачаны раньше: {0}", count(result.downloadedBefore.size())));
    if (!result.existing.isEmpty())
        parts << L10n::tr(ru("Уже есть на диске: {0}", count(result.existing.size())));
    if (!result.conflicting.isEmpty())
        parts << L10n::tr(ru("На том же месте в очереди другой файл: {0}", count(result.conflicting.size())));
    if (!result.refused.isEmpty())
        parts << L10n::tr(ru("Не удалось добавить: {0}", count(result.refused.size())));
    if (!result.notMade.isEmpty()) {
        // The confirmation counted them among the files to make: each is named, with why.
        QStringList named;
        // At most five are named, the rest counted: 7 failures give five names and "и ещё 2".
        for (qsizetype i = 0; i < result.notMade.size() && i < 5; ++i) {
            const auto &refusal = result.notMade[i];
            named << QStringLiteral("«") + refusal.path + QStringLiteral("»: ")
                         + (refusal.error == 0 ? L10n::tr(ru("папку не удалось создать без ссылки на пути"))
                                               : qt_error_string(refusal.error));
        }
        QString line = named.join(QStringLiteral("; "));
        if (result.notMade.size() > 5)
            line = L10n::tr(ru("{0} и ещё {1}", line, count(result.notMade.size() - 5)));
        parts << L10n::tr(ru("Пустые файлы не созданы: {0}", line));
    }
    // When there is nothing to say, report() is still called, with no text.
    report(parts.isEmpty() ? std::nullopt : std::optional<QString>(parts.join(QStringLiteral(" · "))));
}

QString SingleDownloadStore::confirmationTitle(const std::vector<FolderDownloadPlan> &plans)
{
    if (plans.size() <= 1) {
        const QString name = plans.empty() ? QString() : plans.front().rootName;
        const QString path = plans.empty() ? QString() : plans.front().destination;
        return L10n::tr(ru("Скачать папку «{0}» в {1}?", name, path));
    }
    const QString first = plans.front().destination;
    // The place is named only when it holds for every plan. Three folders of which one goes
    // elsewhere give just "Скачать папки (3)?".
    const bool same = std::all_of(plans.begin(), plans.end(),
                                  [&](const FolderDownloadPlan &p) { return p.destination == first; });
    const QString n = QString::number(plans.size());
    return same ? L10n::tr(ru("Скачать папки ({0}) в {1}?", n, first)) : L10n::tr(ru("Скачать папки ({0})?", n));
}

QString SingleDownloadStore::confirmationText(const std::vector<FolderDownloadPlan> &plans, const QStringList &refused)
{
    QStringList lines;
    // A single folder is already named in the title, so names are listed only from two on, cut
    // after five as in reportAdded().
    if (plans.size() >= 2) {
        QStringList names;
        for (size_t i = 0; i < plans.size() && i < 5; ++i)
            names << QStringLiteral("«") + plans[i].rootName + QStringLiteral("»");
        QString line = names.join(QStringLiteral(", "));
        if (plans.size() > 5)
            line = L10n::tr(ru("{0} и ещё {1}", line, QString::number(plans.size() - 5)));
        lines << line;
    }
    lines << FolderDownloadPlan::summary(plans);
    if (!refused.isEmpty())
        lines << L10n::tr(ru("Не добавятся: ")) + refused.join(QStringLiteral("; "));
    lines << L10n::tr(ru("Существующие файлы не перезаписываются."));
    return lines.join(QLatin1Char('\n'));
}

QString SingleDownloadStore::autoPriorityTitle(bool bySize)
{
    return bySize ? L10n::tr(ru("Авто (по размеру)")) : L10n::tr(ru("Авто"));
}
