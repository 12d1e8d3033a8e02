// The store: its switch and interval, the loop that starts a round every interval, the handler
// through which the queue reports search answers it took as sources, and who counts as a person
// able to serve a queued file.
#include "BrindleApp/autosource/AlternateSourceSearch.h"

#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <algorithm>
#include <ctime>

KX_LOGGING_CATEGORY(lcAlternateSources, "AlternateSources")

using namespace std::chrono_literals;

namespace {

// A clock that keeps counting while the computer sleeps, so that a round that fell due during
// the sleep starts as soon as the computer wakes.
std::chrono::nanoseconds continuousNow()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

int AlternateSourceSearch::validMinutes(qint64 stored)
{
    return stored == 1 || stored == 2 || stored == 5 || stored == 10 ? int(stored) : 2;
}

AlternateSourceSearch::AlternateSourceSearch(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler,
                                             std::shared_ptr<AlternateSourceHubs> hubs, UserDefaults &defaults,
                                             std::optional<Policy> policy, QObject *parent)
    : QObject(parent), m_queue(queue), m_scheduler(&scheduler), m_hubs(std::move(hubs)), m_defaults(defaults)
{
    const int minutes = validMinutes(m_defaults.integer(intervalKey).value_or(0));
    if (policy) {
        m_policy = *policy;
    } else {
        m_policy.interval = std::chrono::minutes(minutes);
    }
    m_isOn = m_defaults.boolValue(onKey).value_or(false);
    QPointer<AlternateSourceSearch> self(this);
    scheduler.onDiscoveredSearchSource = [self](const SearchSource &answer) {
        if (self)
            self->discovered(answer);
    };
    if (m_isOn)
        start();
}

AlternateSourceSearch::~AlternateSourceSearch()
{
    if (m_loop)
        m_loop->cancel();
    if (m_listMatchTask)
        m_listMatchTask->cancel();
}

void AlternateSourceSearch::setOn(bool on)
{
    if (on == m_isOn)
        return;
    m_isOn = on;
    m_defaults.set(onKey, on);
    emit isOnChanged();
    if (on)
        start();
    else
        stop();
}

void AlternateSourceSearch::setIntervalMinutes(int minutes)
{
    if (minutes != 1 && minutes != 2 && minutes != 5 && minutes != 10)
        return;
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(m_policy.interval).count();
    const qint64 current = seconds < 60 ? 1 : seconds / 60;
    if (minutes == current)
        return;
    m_policy.interval = std::chrono::minutes(minutes);
    emit policyChanged();
    m_defaults.set(intervalKey, minutes);
    if (m_loop) {
        m_loop->cancel();
        m_loop.reset();
    }
    if (m_isOn)
        start();
}

void AlternateSourceSearch::setSearching(const std::optional<QUuid> &id)
{
    if (id == m_searching)
        return;
    m_searching = id;
    emit searchingChanged();
}

void AlternateSourceSearch::start()
{
    if (m_loop)
        return;
    m_loop = std::make_shared<SourcingTask>();
    loop(QPointer<AlternateSourceSearch>(this), m_loop);
}

void AlternateSourceSearch::stop()
{
    if (m_loop) {
        m_loop->cancel();
        m_loop.reset();
    }
    setSearching(std::nullopt);
    // The list task clears its own handle when it ends.
    if (m_listMatchTask)
        m_listMatchTask->cancel();
    m_listMatches.clear();
    m_lastListPerson.reset();
}

QCoro::Task<> AlternateSourceSearch::loop(QPointer<AlternateSourceSearch> self, std::shared_ptr<SourcingTask> task)
{
    if (!self)
        co_return;
    auto next = continuousNow() + self->m_policy.interval;
    while (!task->isCancelled()) {
        // Short slices, so that time the computer spent asleep counts at once after it wakes.
        for (auto left = next - continuousNow(); left > 0ns && !task->isCancelled(); left = next - continuousNow())
{
            auto slice = sourcingWait(task, std::min<Duration>(std::chrono::ceil<Duration>(left), 1000ms));
            co_await slice;
        }
        if (!self || task->isCancelled() || !self->m_isOn)
            co_return;
        next = continuousNow() + self->m_policy.interval;
        if (self->m_queue.queue().count() > 0) {
            // The registry's reserve hubs are tried or rotated before each round, not on a timer.
            auto hubs = self->m_hubs;
            auto reserve = hubs->exploreReserve(QDateTime::currentDateTime());
            co_await reserve;
            if (!self || task->isCancelled())
                co_return;
        }
        auto round = self->round(task);
        co_await round;
        if (!self)
            co_return;
    }
}

qint64 AlternateSourceSearch::people(const DownloadQueueEntry &entry) const
{
    using S = DownloadQueueStore::SourceStanding;
    qint64 count = 0;
    for (const std::vector<DownloadSource> &person : m_queue.people(entry))
        for (const DownloadSource &source : person) {
            const S standing = m_queue.sourceState(source, entry).standing;
            if (standing != S::resting && standing != S::hubOffline && standing != S::unreachable && standing != S::bad) {
                ++count;
                break;
            }
        }
    return count;
}

void AlternateSourceSearch::discovered(const SearchSource &answer)
{
    if (!m_isOn)
        return;
    std::shared_ptr<AlternateSourceHub> from;
    for (const auto &hub : m_hubs->connectedStores())
        if (const auto address = hub->address(); address && *address == answer.hub.address) {
            from = hub;
            break;
        }
    if (!from || answer.result.nick == from->ownNickname())
        return;
    const auto source = RemoteFileListSource::stored(answer.hub.address, answer.result.nick, from->connectionID());
    if (!source)
        return;
    considerList(*source, false, fetchAction(*source));
}

AlternateSourceSearch::Load AlternateSourceSearch::fetchAction(const RemoteFileListSource &source) const
{
    // Holds the hubs, not the store: the hub is looked up when the fetch begins.
    return [hubs = m_hubs, source](std::stop_token stop) { return hubs->fetchList(source, stop); };
}
