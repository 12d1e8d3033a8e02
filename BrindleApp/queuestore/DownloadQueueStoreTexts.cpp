// What the views show of queued and running files: the row model, the status line, the problems
// of sources, the people of an entry with the state of each source and person, the running
// downloads and what users announce on their hubs. Read-only; every call works from the state
// as it is now.
#include "BrindleApp/queuestore/DownloadQueueStoreTexts.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/LocaleText.h"
#include "BrindleApp/foundation/NameOrder.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubUserTag.h"


#include <algorithm>

using Clock = std::chrono::steady_clock;
using SourceStanding = QueueSourceStanding;
using SourceHealth = QueueSourceHealth;
using SourceActivity = QueueSourceActivity;
using SourceState = QueueSourceState;
using LiveDownload = QueueLiveDownload;

// Turns a plain number back into a standing. The upper bound is throughAnotherHub, so an
// enumerator placed after it would be refused here until the bound is moved. For example -1 gives
// nullopt.
std::optional<QueueSourceStanding> DownloadQueueStoreTexts::standing(int raw)
{
    if (raw < 0 || raw > int(SourceStanding::throughAnotherHub))
        return std::nullopt;
    return SourceStanding(raw);
}

// --- busy people and usable sources

bool DownloadQueueStoreTexts::servesOtherJob(const DownloadSource &source, const QUuid &than) const
{
    // Walks the active sources of the jobs other than the given one. The match is by isSamePerson
    // and not by equal source, so a person busy under a different source of theirs can count too.
    for (auto job = m_store.m_records.kept().active.cbegin(); job != m_store.m_records.kept().active.cend(); ++job) {
        if (job.key() == than)
            continue;
        for (auto it = job->cbegin(); it != job->cend(); ++it) {
            if (m_store.isSamePerson(it.key(), source))
                return true;
        }
    }
    return false;
}

// Looks only inside the given job. The source itself is left out of the match, since otherwise a
// source that is serving would report itself as being served through another one.
bool DownloadQueueStoreTexts::servesThroughAnotherHub(const DownloadSource &source, const QUuid &job) const
{
    const auto active = m_store.m_records.kept().active.constFind(job);
    if (active == m_store.m_records.kept().active.cend())
        return false;
    for (auto it = active->cbegin(); it != active->cend(); ++it) {
        if (!(it.key() == source) && m_store.isSamePerson(it.key(), source))
            return true;
    }
    return false;
}

// Tries the sources in order and stops at the first usable one. The tests run from the recorded
// state of the source, through the pool and the other jobs, to the state of the hub; a source
// failing one of them is skipped, not the whole entry.
bool DownloadQueueStoreTexts::hasCandidate(const DownloadQueueEntry &entry, Clock::time_point now) const
{
    const auto health = m_store.m_records.kept().health.value(entry.id());
    for (const DownloadSource &source : entry.sources) {
        const SourceHealth record = health.value(source);
        if (record.bad || record.unavailable)
            continue;
        // The comparison is strict, so a source whose back-off ends exactly now is usable again.
        // The steady clock is used here, which changes of the system time do not affect.
        if (record.retryAt && *record.retryAt > now)
            continue;
        if (servesOtherJob(source, entry.id()) || !m_store.m_pool->isAvailable(source))
            continue;
        const auto live = source.live(QUuid::createUuid());
        if (!live)
            continue;
        // Rest is kept per hub and nickname, not per job, so a back-off recorded for the person
        // holds this source back even when its own record for this entry is clear.
        const auto rest = m_store.m_records.kept().rest.constFind(DownloadPerson{source.hubAddress, source.nickname});
        if (rest != m_store.m_records.kept().rest.cend() && rest->retryAt && *rest->retryAt > now)
            continue;
        // An idle connection to the source is enough by itself; only without one must the hub be
        // connected and the person reachable.
        if (m_store.m_pool->hasIdleConnection(source))
            return true;
        if (m_store.m_connected(*live) && m_store.m_reachable(source))
            return true;
    }
    return false;
}

// --- status and problems

QString DownloadQueueStoreTexts::statusText(const DownloadQueueEntry &entry) const
{
    using Kind = SingleDownloadState::Kind;
    using Reason = SingleDownloadPauseReason;
    // Works in two halves. A connecting or transferring job is described by its runner's
    // connections; a job waiting for a source goes through the reasons for the wait in order, the
    // first that fits giving the text. Other states keep the entry's own text.
    const SingleDownloadState &state = entry.job.state;
    if (state.kind() == Kind::connecting || state.kind() == Kind::transferring) {
        // The state can say connecting while no runner is held; the empty list then makes
        // connectionStatus() answer with its last text, the one for connecting.
        const auto runner = m_store.m_runners.value(entry.id());
        QString status = connectionStatus(runner ? runner->connections()
                                                 : std::vector<SingleDownloadRunner::Connection>{});
        // Its partial file had gone: the bytes it shows are those of a new start.
        if (runner && runner->startedAfresh())
            status = L10n::tr(ru("{0} · начата заново: частичный файл пропал", status));
        // The source count is added only when there is a choice of sources. With three sources and
        // two of them active the line ends in "источников: 2 из 3".
        if (entry.sources.size() < 2)
            return status;
        const qint64 active = m_store.m_records.kept().active.value(entry.id()).size();
        return L10n::tr(ru("{0} · источников: {1} из {2}", status, LocaleText::count(active),
                           LocaleText::count(qint64(entry.sources.size()))));
    }
    // Waiting means authorized, or paused because the source was lost or bad, with no hold and no
    // problem on the entry. A pause for another reason does not count, and its own text is shown.
    const bool waiting = (state.kind() == Kind::authorized
                          || (state.kind() == Kind::paused
                              && (state.reason() == Reason::sourceLost || state.reason() == Reason::badSource)))
                         && !entry.held && !entry.restartHold && !entry.problem;
    if (!waiting)
        return entry.statusText();
    // Its folder's disk is full or cannot be written: it waits for that, not for a source.
    if (const auto &storage = m_store.m_records.storageWait()) {
        // The predicate may be unset, and it may give no reason for this entry; both lead on to
        // the source checks. A reason other than diskFull is worded as missing access to the
        // folder.
        if (const auto reason = storage(entry))
            return *reason == Reason::diskFull ? L10n::tr(ru("Ждёт места на диске")) : L10n::tr(ru("Ждёт доступа к папке"));
    }
    const auto health = m_store.m_records.kept().health.constFind(entry.id());
    // No source of this entry has a health record yet, so there is no failure to explain. A paused
    // job goes on even without records.
    if (state.kind() == Kind::authorized && health == m_store.m_records.kept().health.cend())
        return entry.statusText();
    // When a source check is installed in the records, its answer is taken and hasCandidate() is
    // not asked; hasCandidate() stands in only when none is installed.
    if (m_store.m_records.hasSource() ? m_store.m_records.hasSource()(entry)
                                      : hasCandidate(entry, m_store.m_records.now()))
        return L10n::tr(ru("В очереди"));
    const QHash<DownloadSource, SourceHealth> records =
        health == m_store.m_records.kept().health.cend() ? QHash<DownloadSource, SourceHealth>{} : *health;
    // A source without a record does not count as bad, so one untried source is enough to avoid
    // this text. An entry with no sources passes the test as well, since all_of is true for an
    // empty list.
    const bool allBad = std::all_of(entry.sources.begin(), entry.sources.end(), [&](const DownloadSource &s) {
        const auto r = records.constFind(s);
        return r != records.cend() && r->bad;
    });
    if (allBad)
        return L10n::tr(ru("Нет исправных источников"));
    // Finds the nearest retry among the sources that are not bad. It compares retryDate, the
    // wall-clock time, because that is what gets shown: with retries at 12:05 and 12:03 the line
    // names 12:03.
    std::optional<QDateTime> earliest;
    for (const DownloadSource &s : entry.sources) {
        const auto r = records.constFind(s);
        if (r == records.cend() || r->bad || !r->retryDate)
            continue;
        if (!earliest || *r->retryDate < *earliest)
            earliest = r->retryDate;
    }
    // A retry time already reached is not shown, and the plain waiting text is used instead.
    if (earliest && *earliest > m_store.m_records.wallClock())
        return L10n::tr(ru("Ожидает источник · повтор в {0}", LocaleText::shortTime(*earliest)));
    return L10n::tr(ru("Ожидает источник"));
}

// Builds a list such as "nick (problem), nick2 (problem)" in the order of the entry's sources, and
// an empty text when nothing is wrong. The caller passes the time, so the result depends only on
// the arguments and the kept records.
QString DownloadQueueStoreTexts::sourceProblems(const DownloadQueueEntry &entry, const QDateTime &now) const
{
    const auto health = m_store.m_records.kept().health.constFind(entry.id());
    if (health == m_store.m_records.kept().health.cend())
        return {};
    QStringList parts;
    for (const DownloadSource &source : entry.sources) {
        const auto record = health->constFind(source);
        if (record == health->cend())
            continue;
        const auto problem = record->localizedProblem();
        if (!problem)
            continue;
        // A problem is listed only while it still has an effect: the source is bad, unavailable or
        // waiting for a retry. An old error whose retry time has passed is dropped here, though
        // sourceState() may still mention it for a ready source.
        if (record->bad || record->unavailable || (record->retryDate && *record->retryDate > now))
            parts << source.nickname + QStringLiteral(" (") + *problem + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(", "));
}

// --- people

std::vector<std::vector<DownloadSource>> DownloadQueueStoreTexts::people(const DownloadQueueEntry &entry) const
{
    // Groups the sources by person, keeping their order both between and within the groups. A
    // source is compared with the first member of a group only; a group starts with one source, so
    // front() is valid. For example A on hub 1, B on hub 1 and the same A on hub 2 give {A, A} and
    // {B}.
    std::vector<std::vector<DownloadSource>> groups;
    for (const DownloadSource &source : entry.sources) {
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<DownloadSource> &g) {
            return m_store.isSamePerson(g.front(), source);
        });
        if (group != groups.end())
            group->push_back(source);
        else
            groups.push_back({source});
    }
    return groups;
}

// The order of the checks decides the answer, since several can hold at once: what the source is
// doing now, then lasting faults, then back-off, then the hub and the person, then other
// connections, and last the pool. Moving a check changes which reason the user sees.
QueueSourceState DownloadQueueStoreTexts::sourceState(const DownloadSource &source,
                                                      const DownloadQueueEntry &entry) const
{
    const QUuid &job = entry.id();
    const QHash<DownloadSource, SourceActivity> active = m_store.m_records.kept().active.value(job);
    const auto activity = active.constFind(source);
    if (activity != active.cend()) {
        if (activity->phase == SourceActivity::Phase::connecting)
            return {L10n::tr(ru("Соединение")), std::nullopt, SourceStanding::connecting};
        // The speed is optional; without one the source still counts as transferring, only with no
        // figure in the text.
        if (activity->bytesPerSecond)
            return {L10n::tr(ru("Скачивает · {0}/с", FileSize::text(qint64(*activity->bytesPerSecond)))),
                    std::nullopt, SourceStanding::transferring};
        return {L10n::tr(ru("Скачивает")), std::nullopt, SourceStanding::transferring};
    }
    const auto now = m_store.m_records.now();
    const auto records = m_store.m_records.kept().health.value(job);
    const auto own = records.constFind(source);
    // The record is copied because the person's rest may replace it below; the kept records stay
    // unchanged.
    SourceHealth health = own == records.cend() ? SourceHealth{} : *own;
    if (health.bad)
        return {L10n::tr(ru("Прислал неверные данные")), health.problem, SourceStanding::bad};
    if (health.unavailable)
        return {L10n::tr(ru("Файл недоступен")), health.problem, SourceStanding::bad};
    // A person who rests longer than this source's own back-off speaks for it.
    const auto rest = m_store.m_records.kept().rest.constFind(DownloadPerson{source.hubAddress, source.nickname});
    // With no back-off of its own the source is measured against now, so a rest that has ended is
    // ignored. If the source waits 10 more seconds and the person 60, the whole record is
    // replaced, so the time and the problem shown both come from the rest.
    if (rest != m_store.m_records.kept().rest.cend() && rest->retryAt
        && *rest->retryAt > (health.retryAt ? *health.retryAt : now))
        health = *rest;
    // Both times are needed: retryAt on the steady clock decides whether the wait is still on, and
    // retryDate supplies the time to show.
    if (health.retryDate && health.retryAt && *health.retryAt > now)
        return {L10n::tr(ru("Повтор в {0}", LocaleText::shortTime(*health.retryDate))), health.problem,
                SourceStanding::resting};
    const bool open = m_store.m_pool->hasIdleConnection(source);
    const auto live = source.live(QUuid::createUuid());
    if (!live)
        return {L10n::tr(ru("Хаб не подключён")), std::nullopt, SourceStanding::hubOffline};
    // An idle connection makes the hub and reachability checks needless, as in hasCandidate(); the
    // live form of the source tested above is required either way.
    if (!open) {
        if (!m_store.m_connected(*live))
            return {L10n::tr(ru("Хаб не подключён")), std::nullopt, SourceStanding::hubOffline};
        if (!m_store.m_reachable(source))
            return {L10n::tr(ru("Пользователь недоступен")),
                    L10n::tr(ru("Пользователь не в сети или прямое соединение сейчас невозможно.")),
                    SourceStanding::unreachable};
    }
    // Tested before servesOtherJob(), so a person who serves both this job and another is reported
    // as connected through the other hub, not as busy elsewhere.
    if (servesThroughAnotherHub(source, job))
        return {L10n::tr(ru("Подключён через другой хаб")),
                L10n::tr(ru("Это тот же пользователь: ему хватает одного соединения. Этот хаб понадобится, если "
                            "через тот он перестанет отвечать.")),
                SourceStanding::throughAnotherHub};
    if (servesOtherJob(source, job))
        return {L10n::tr(ru("Занят другой загрузкой")), std::nullopt, SourceStanding::busyElsewhere};
    // The source itself is usable from here on; what remains is whether the pool can take it. A
    // past problem does not stop it from being ready, but is kept as the help text.
    if (m_store.m_pool->isAvailable(source)) {
        if (health.problem)
            return {L10n::tr(ru("Готов, была ошибка")), health.problem, SourceStanding::ready};
        return {L10n::tr(ru("Готов")), std::nullopt, SourceStanding::ready};
    }
    return {L10n::tr(ru("Ждёт свободного соединения")), std::nullopt, SourceStanding::waitingForConnection};
}

QString DownloadQueueStoreTexts::hubTitle(const QString &hub) const
{
    if (m_store.m_hubs) {
        if (auto title = m_store.m_hubs->title(hub))
            return *title;
    }
    if (const auto address = HubAddress::validating(hub))
        return address->host();
    return hub;
}

QueuePersonState DownloadQueueStoreTexts::personState(const std::vector<DownloadSource> &person,
                                                      const DownloadQueueEntry &entry) const
{
    // Returns early because the minimum of an empty list could not be dereferenced below.
    if (person.empty())
        return {};
    std::vector<SourceState> states;
    states.reserve(person.size());
    for (const DownloadSource &source : person)
        states.push_back(sourceState(source, entry));
    // Relies on the numeric order of QueueSourceStanding, where a lower value is the better
    // standing; reordering the enumerators changes which source speaks for the person. On a tie
    // the earlier source wins.
    const auto best = std::min_element(states.begin(), states.end(), [](const SourceState &a, const SourceState &b) {
        return int(a.standing) < int(b.standing);
    });
    // With one source there is nothing to compare, so the hub lines are left out and its help
    // passes through as it is, absent or not.
    if (person.size() == 1)
        return {best->text, best->help};
    QStringList lines;
    if (best->help)
        lines << *best->help;
    // states was filled in the order of person, so the same index fits both. The help then holds
    // the best source's own help, if any, followed by one "hub: state" line per source.
    for (size_t i = 0; i < person.size(); ++i)
        lines << hubTitle(person[i].hubAddress) + QStringLiteral(": ") + states[i].text;
    return {best->text, lines.join(QLatin1Char('\n'))};
}

bool DownloadQueueStoreTexts::isServing(const std::vector<DownloadSource> &person, const QUuid &job) const
{
    const auto active = m_store.m_records.kept().active.constFind(job);
    if (active == m_store.m_records.kept().active.cend())
        return false;
    // Matches the exact sources and not the person, so the caller should pass the whole group from
    // people() to cover the other hubs.
    return std::any_of(person.begin(), person.end(), [&](const DownloadSource &s) { return active->contains(s); });
}

// --- running downloads and bytes on disk

std::vector<QueueLiveDownload> DownloadQueueStoreTexts::liveDownloads() const
{
    std::vector<LiveDownload> live;
    for (auto it = m_store.m_runners.cbegin(); it != m_store.m_runners.cend(); ++it) {
        // A runner may still be held while its entry has left the queue; such a download is
        // skipped because its status text needs the entry.
        const auto entry = m_store.m_queue->entry(it.key());
        if (!entry)
            continue;
        // The runner's own job is preferred over the copy in the queue; the queue's job serves
        // while the runner has none to give.
        const SingleDownloadJob job = it.value()->job().value_or(entry->job);
        LiveDownload d;
        d.id = it.key();
        // The name chosen for the destination wins over the remote one. Before a destination
        // exists the folder stays empty.
        d.name = job.destination ? job.destination->fileName : job.selection.remoteName;
        d.folder = job.destination ? job.destination->directory : QString();
        d.size = job.selection.size;
        d.received = job.bytesOnDisk();
        d.status = statusText(*entry);
        d.connections = it.value()->connections();
        live.push_back(std::move(d));
    }
    const QCollator &collator = NameOrder::collator();
    // Sorts by the shared collator, so names follow the app's order and not plain code points.
    // Being stable, it leaves downloads with equal names in the order the runners were walked.
    std::stable_sort(live.begin(), live.end(),
                     [&](const LiveDownload &a, const LiveDownload &b) { return collator.compare(a.name, b.name) < 0; });
    return live;
}

ByteRanges DownloadQueueStoreTexts::doneRanges(const DownloadQueueEntry &entry) const
{
    // Asks the runner first and falls back to the ranges of the entry when there is no runner or
    // it has none to report yet.
    if (const auto runner = m_store.m_runners.value(entry.id())) {
        if (auto done = runner->done())
            return *done;
    }
    return entry.doneRanges();
}

std::optional<qint64> DownloadQueueStoreTexts::claimedShare(const RemoteFileListSource &source) const
{
    if (!m_store.m_hubs)
        return std::nullopt;
    const auto user = m_store.m_hubs->listedUser(source.address, source.nickname);
    // An unlisted user gives nullopt, which keeps "not known" apart from an announced share of 0.
    return user ? std::optional<qint64>(user->share) : std::nullopt;
}

std::optional<qint64> DownloadQueueStoreTexts::reportedSlots(const DownloadPerson &person) const
{
    if (!m_store.m_hubs)
        return std::nullopt;
    const auto user = m_store.m_hubs->listedUser(person.hub, person.nickname);
    if (!user)
        return std::nullopt;
    const HubUserTag tag(user->tag);
    // The count is parsed from the tag the user announces, so it may be absent or negative; both
    // become nullopt. An announced 0 is passed on as 0.
    if (!tag.slotCount || *tag.slotCount < 0)
        return std::nullopt;
    return tag.slotCount;
}

// --- rows

DownloadQueueRowModel DownloadQueueStoreTexts::rowModel(const QueueRow &row, const std::optional<QUuid> &job) const
{
    // Entry, runner and running job are looked up separately and may each be missing: a row
    // without a job gets neither an entry nor a runner, and the fields below fall back to the
    // row's own values or stay empty.
    const std::optional<DownloadQueueEntry> entry = job ? m_store.m_queue->entry(*job) : std::nullopt;
    const std::shared_ptr<QueueStoreRunner> runner = job ? m_store.m_runners.value(*job) : nullptr;
    const std::optional<SingleDownloadJob> running = runner ? runner->job() : std::nullopt;
    qint64 received = 0;
    // The runner's job comes first, then the entry; with neither, the received count stays 0.
    if (running)
        received = running->bytesOnDisk();
    else if (entry)
        received = entry->job.bytesOnDisk();

    DownloadQueueRowModel model;
    model.id = row.id;
    model.jobID = job;
    model.name = row.name;
    model.folderPath = row.folderPath;
    model.size = row.size;
    // Live bytes are used only with a runner and a size of at least 1, which also rules out
    // dividing by zero. 50 of 200 bytes give 0.25, and a count above the size is cut to 1.0.
    // Without a runner the row's own progress is taken.
    if (runner && row.size >= 1)
        model.progress = std::min(double(received) / double(row.size), 1.0);
    else if (row.size < 1)
        model.progress = 0;
    else
        model.progress = row.progress();
    // The entry is read now, while the row belongs to an engine snapshot, so the entry's priority
    // wins.
    model.priority = entry ? entry->priority : row.priority;
    model.status = entry ? statusText(*entry) : QString();
    const auto users = DownloadQueueRowModel::usersOf(entry ? entry->sources : std::vector<DownloadSource>{});
    model.users = users.text;
    model.usersHelp = users.help;
    model.downloaded = received;
    if (runner) {
        // Stays empty until some connection reports a speed, so "no figure" differs from 0. Speeds
        // of 100, none and 50 add up to 150.
        std::optional<double> speed;
        for (const auto &connection : runner->connections()) {
            if (connection.bytesPerSecond)
                speed = speed.value_or(0) + *connection.bytesPerSecond;
        }
        model.speed = speed;
    }
    model.state = rowState(entry, runner != nullptr);
    model.errors = entry ? sourceProblems(*entry, m_store.m_records.wallClock()) : QString();
    model.tth = entry ? entry->job.selection.tth.base32() : QString();
    return model;
}

// --- row states and connection phases

std::optional<DownloadQueueRowModel::RowState> DownloadQueueStoreTexts::rowState(
    const std::optional<DownloadQueueEntry> &entry, bool running)
{
    using RowState = DownloadQueueRowModel::RowState;
    // The first match wins, so a running file shows as running even if its entry has a problem or
    // a hold, and a problem outranks both kinds of hold. nullopt stands for a missing entry as
    // well as for one with nothing special to show.
    if (!entry)
        return std::nullopt;
    if (running)
        return RowState::running;
    if (entry->problem)
        return RowState::problem;
    if (entry->restartHold)
        return RowState::held;
    if (entry->held || entry->priority == QueuePriority::paused)
        return RowState::paused;
    return std::nullopt;
}

QString DownloadQueueStoreTexts::connectionStatus(const std::vector<SingleDownloadRunner::Connection> &connections)
{
    using Phase = SingleDownloadRunner::Connection::Phase;
    // Tests the phases from the furthest on to the earliest, and one connection in a phase is
    // enough. With one connection checking and one transferring at 0 bytes per second the text is
    // the one for waiting on data. An empty list fails all the tests and falls to the connecting
    // text.
    const auto any = [&](auto test) { return std::any_of(connections.begin(), connections.end(), test); };
    if (any([](const auto &c) { return c.phase == Phase::transferring && c.bytesPerSecond.value_or(0) > 0; }))
        return L10n::tr(ru("Скачивается"));
    if (any([](const auto &c) { return c.phase == Phase::transferring; }))
        return L10n::tr(ru("Ожидание данных"));
    if (any([](const auto &c) { return c.phase == Phase::checking; }))
        return L10n::tr(ru("Проверка частей"));
    if (any([](const auto &c) { return c.phase == Phase::tree; }))
        return L10n::tr(ru("Получение хешей"));
    return L10n::tr(ru("Соединение"));
}
