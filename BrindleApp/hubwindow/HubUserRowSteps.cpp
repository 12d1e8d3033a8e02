/*
 * Compares two user lists by nick in one pass over the new one and sorts the positions into
 * removed, inserted and changed.
 */
#include "BrindleApp/hubwindow/HubUserRowSteps.h"

#include <QHash>

std::optional<HubUserRowSteps> HubUserRowSteps::make(const std::vector<HubUser> &from, const std::vector<HubUser> &to)
{
    if (from.empty() && to.empty())
        return HubUserRowSteps{};
    // Filling or clearing the whole table is left to a reload, however few rows there are.
    if (from.empty() || to.empty())
        return std::nullopt;
    QHash<QString, qsizetype> old;
    old.reserve(qsizetype(from.size()));
    for (qsizetype k = 0; k < qsizetype(from.size()); ++k)
        old.insert(from[size_t(k)].nick, k); // a nick met twice keeps its last place
    HubUserRowSteps steps;
    QSet<qsizetype> kept;
    qsizetype largest = -1;
    for (qsizetype i = 0; i < qsizetype(to.size()); ++i) {
        const auto found = old.constFind(to[size_t(i)].nick);
        if (found == old.constEnd()) {
            steps.inserted.insert(i);
            continue;
        }
        const qsizetype k = found.value();
        // Old A, B and new B, A: B sets largest to 1, then A is found at 0, so there are no steps.
        // Equality catches a nick repeated in the new list.
        if (k <= largest)
            return std::nullopt;
        largest = k;
        kept.insert(k);
        if (!(from[size_t(k)] == to[size_t(i)]))
            steps.changed.insert(i);
    }
    for (qsizetype k = 0; k < qsizetype(from.size()); ++k)
        if (!kept.contains(k))
            steps.removed.insert(k);
    // Changed rows do not count towards the limit.
    if (steps.removed.size() + steps.inserted.size() > limit)
        return std::nullopt;
    return steps;
}
