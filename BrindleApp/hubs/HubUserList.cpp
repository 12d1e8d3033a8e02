#include "BrindleApp/hubs/HubUserList.h"

namespace {
// One page bucket for all hubs in the background, so many hubs do not flood the main thread.
struct PageBucket {
    double tokens = HubUserList::bucketTokens;
    std::optional<std::chrono::steady_clock::time_point> refilled;
};
PageBucket &bucket()
{
    static PageBucket shared;
    return shared;
}
}

void HubUserList::begin(const QUuid &connectionID, const QString &hub)
{
    if (m_connectionID == connectionID)
        return;
    if (m_connectionID)
        end();
    m_connectionID = connectionID;
    m_hub = hub;
}

void HubUserList::emptyDirectory()
{
    HubUserDirectory::Delta delta;
    delta.departed = m_directory.users.keys();
    delta.changed = !delta.departed.isEmpty();
    m_directory = HubUserDirectory();
    if (onChange && delta.changed)
        onChange(m_hub, delta);
}

void HubUserList::end()
{
    if (!m_connectionID)
        return;
    emptyDirectory();
    m_connectionID.reset();
    m_hub.clear();
}

void HubUserList::reload()
{
    if (m_connectionID)
        emptyDirectory();
}

void HubUserList::apply(const std::vector<HubUserPage> &pages, const QUuid &connectionID)
{
    if (m_connectionID != connectionID)
        return;
    HubUserDirectory::Delta delta;
    for (const HubUserPage &page : pages) {
        if (page.reset) {
            delta.departed += m_directory.users.keys();
            m_directory.users.clear();
        }
        for (const HubUserChange &change : page.changes) {
            if (change.user) {
                if (!m_directory.users.contains(change.nick))
                    delta.arrived.append(change.nick);
                m_directory.users.insert(change.nick, *change.user);
            } else if (m_directory.users.remove(change.nick) > 0) {
                delta.departed.append(change.nick);
            }
            delta.changed = true;
        }
        m_directory.revision = page.next;
        m_directory.skip = page.skip;
    }
    if (onChange && (delta.changed || !delta.departed.isEmpty()))
        onChange(m_hub, delta);
}

int HubUserList::pageAllowance(std::chrono::steady_clock::time_point now)
{
    if (shownInWindow)
        return windowPages;
    PageBucket &b = bucket();
    if (b.refilled) {
        const double seconds = std::chrono::duration<double>(now - *b.refilled).count();
        b.tokens = std::min(bucketTokens, b.tokens + std::max(0.0, seconds) * bucketRefillPerSecond);
    }
    b.refilled = now;
    if (b.tokens < 1)
        return 0;
    b.tokens -= 1;
    return 1;
}
