/*
 * Folds a page of changes into the mirror and returns who came, who went and whether anything
 * differs. A reset page first empties the mirror, then its changes are applied like those of a
 * plain page. The share total and operator count are adjusted record by record, so neither needs a
 * pass over all users.
 */
#include "BrindleApp/hubs/HubUserDirectory.h"

#include <algorithm>

namespace {
// Each step is clamped on its own, so rounding or an inconsistent list never goes below nothing.
double added(double total, qint64 share) { return std::max(0.0, total + double(share)); }
double removed(double total, qint64 share) { return std::max(0.0, total - double(share)); }
}

HubUserDirectory::Delta HubUserDirectory::apply(const HubUserPage &page)
{
    Delta delta;
    if (page.reset) {
        // Taken before the clear; a nick the same page brings back ends up in both departed and
        // arrived.
        delta.departed = users.keys();
        delta.changed = !users.isEmpty() || revision != 0;
        users.clear();
        totalShare = 0;
        operators = 0;
    }
    for (const HubUserChange &change : page.changes) {
        if (change.user) {
            const HubUser &user = *change.user;
            auto it = users.find(change.nick);
            if (it != users.end()) {
                if (*it == user)
                    continue;
                // The old share leaves before the new one enters: total 1000 with a share going
                // from 100 to 250 gives 900, then 1150.
                totalShare = removed(totalShare, it->share);
                if (it->isOperator)
                    --operators;
                *it = user;
            } else {
                users.insert(change.nick, user);
                delta.arrived.append(change.nick);
            }
            totalShare = added(totalShare, user.share);
            if (user.isOperator)
                ++operators;
            delta.changed = true;
        } else {
            const auto it = users.constFind(change.nick);
            if (it == users.constEnd())
                continue;
            totalShare = removed(totalShare, it->share);
            if (it->isOperator)
                --operators;
            users.erase(it);
            delta.departed.append(change.nick);
            delta.changed = true;
        }
    }
    revision = page.next;
    skip = page.skip;
    return delta;
}
