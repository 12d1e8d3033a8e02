#pragma once
// The periods for which a user can be given an extra upload slot, in menu order.
#include <QList>
#include <QString>

enum class SlotGrant { tenMinutes, hour, day, week };

namespace SlotGrants {
const QList<SlotGrant> &allCases();
// The menu title in the current interface language ("На час").
QString title(SlotGrant grant);
// The length of the grant, in seconds.
double duration(SlotGrant grant);
}
