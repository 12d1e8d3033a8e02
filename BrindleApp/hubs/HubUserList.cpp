/*
 * Ties a user directory to one hub connection at a time and announces what happens to it. Pages
 * reach the directory through apply() only while their connection is the attached one; end(),
 * reload() and a begin() for another connection empty it through clear(). Both ways raise the
 * version first and call onChange afterwards, and only when somebody arrived or departed.
 */
#include "BrindleApp/hubs/HubUserList.h"

namespace {
// One page bucket for every list in the background, so many hubs together stay within it.
struct PageBucket {
    double tokens = HubUserList::bucketTokens;
    std::optional<HubUserList::Clock::time_point> refilled;
};
PageBucket &bucket()
{
    static PageBucket shared;
    return shared;
}
}

void HubUserList::bump()
{
    ++m_version;
    emit versionChanged(m_version);
}

void HubUserList::begin(const QUuid &connectionID, const QString &hub)
{
    if (m_connectionID == connectionID)
        return;
    end();
    m_connectionID = connectionID;
    m_hub = hub;
}

void HubUserList::end()
{
    if (!m_connectionID)
        return;
    // The name is taken out first: the connection is already gone when observers run, yet onChange
    // still learns which hub lost its users.
    const QString hub = std::exchange(m_hub, QString());
    m_connectionID.reset();
    clear(hub);
}

void HubUserList::reload()
{
    if (m_connectionID)
        clear(m_hub);
}

void HubUserList::clear(const QString &hub)
{
    const QStringList departed = m_directory.users.keys();
    m_directory = HubUserDirectory();
    bump();
    if (!departed.isEmpty() && onChange)
        onChange(hub, HubUserDirectory::Delta{{}, departed, true});
}

void HubUserList::apply(const std::vector<HubUserPage> &pages, const QUuid &connectionID)
{
    if (m_connectionID != connectionID || pages.empty())
        return;
    HubUserDirectory::Delta all;
    for (const HubUserPage &page : pages) {
        HubUserDirectory::Delta delta = m_directory.apply(page);
        all.arrived += delta.arrived;
        all.departed += delta.departed;
        all.changed = all.changed || delta.changed;
    }
    bump();
    // Updates of present users alone are not reported: they change nobody's presence.
    if (all.changed && (!all.arrived.isEmpty() || !all.departed.isEmpty()) && onChange)
        onChange(m_hub, all);
}

bool HubUserList::isBehind(std::optional<qint64> revision) const
{
    // Any difference counts, not just a larger number: a mirror at 40 is behind when the given
    // revision is 3.
    return revision && m_connectionID && m_directory.revision != *revision;
}

int HubUserList::pageAllowance(Clock::time_point now)
{
    if (viewers > 0)
        return windowPages;
    PageBucket &b = bucket();
    const Clock::time_point last = b.refilled.value_or(now);
    const double seconds = std::max(0.0, std::chrono::duration<double>(now - last).count());
    b.refilled = now;
    // From 0 tokens, half a second adds 3; this call takes one and leaves 2. Fractions under one
    // token stay for the next call.
    b.tokens = std::min(bucketTokens, b.tokens + seconds * bucketRefillPerSecond);
    if (b.tokens < 1)
        return 0;
    b.tokens -= 1;
    return 1;
}
