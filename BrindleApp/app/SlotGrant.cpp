/*
 * Lists the grant periods and gives their titles and lengths; a new period has to be added to the
 * list and to both switches.
 */
#include "BrindleApp/app/SlotGrant.h"

#include "AppLocalization/L10n.h"

const QList<SlotGrant> &SlotGrants::allCases()
{
    static const QList<SlotGrant> all{SlotGrant::tenMinutes, SlotGrant::hour, SlotGrant::day, SlotGrant::week};
    return all;
}

QString SlotGrants::title(SlotGrant grant)
{
    switch (grant) {
    case SlotGrant::tenMinutes: return L10n::tr(ru("На 10 минут"));
    case SlotGrant::hour: return L10n::tr(ru("На час"));
    case SlotGrant::day: return L10n::tr(ru("На день"));
    case SlotGrant::week: break;
    }
    // Reached for the week, which leaves the switch by break, so the function ends in a return.
    return L10n::tr(ru("На неделю"));
}

double SlotGrants::duration(SlotGrant grant)
{
    switch (grant) {
    case SlotGrant::tenMinutes: return 600;
    case SlotGrant::hour: return 3'600;
    case SlotGrant::day: return 86'400;
    case SlotGrant::week: break;
    }
    // Seven days of 86,400 seconds.
    return 604'800;
}
