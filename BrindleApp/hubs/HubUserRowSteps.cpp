/*
 * Compares two row lists by nick in one pass over each and yields the row edits between them, or
 * nothing when the table has to reload.
 */
#include "BrindleApp/hubs/HubUserRowSteps.h"

#include <QHash>

std::optional<HubUserRowSteps> HubUserRowSteps::make(const QList<HubUser> &from, const QList<HubUser> &to)
{
    if (from.isEmpty() && to.isEmpty())
        return HubUserRowSteps{};
    // Only one side empty means every row comes or goes, so no steps are listed.
    if (from.isEmpty() || to.isEmpty())
        return std::nullopt;
    QHash<QString, qsizetype> old;
    old.reserve(from.size());
    for (qsizetype k = 0; k < from.size(); ++k)
        old.insert(from.at(k).nick, k); // a nick met twice keeps its last place
    HubUserRowSteps steps;
    QSet<qsizetype> kept;
    kept.reserve(std::min(from.size(), to.size()));
    qsizetype largest = -1;
    for (qsizetype i = 0; i < to.size(); ++i) {
        const auto found = old.constFind(to.at(i).nick);
        if (found == old.constEnd()) {
            steps.inserted.insert(i);
            continue;
        }
        const qsizetype k = found.value();
        // The users on both sides must keep their relative order; a move is not a step.
        if (k <= largest)
            return std::nullopt;
        // From a, b, c to a, x, c the old places met are 0 and 2: old row 1 is removed and new row
        // 1 inserted. To c, a they are 2 and 0, which ends in nothing.
        largest = k;
        kept.insert(k);
        if (!(from.at(k) == to.at(i)))
            steps.changed.insert(i);
    }
    for (qsizetype k = 0; k < from.size(); ++k)
        if (!kept.contains(k))
            steps.removed.insert(k);
    if (steps.removed.size() + steps.inserted.size() > limit)
        return std::nullopt;
    return steps;
}
