#pragma once
// Whether a hub state the helper reports may follow the previous one, given the command that was
// sent and whether the helper accepted it. The helper may only move forward: revisions never
// fall, a search changes only when one was started, and a peer request only as its command says.
#include "BrindleApp/hublink/HubCommand.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/platform/Result.h"

#include <optional>

namespace HubSessionTransition {

// invalidReply for an illegal step, or the peer request check's own error.
Result<Unit, HubError> validate(const HubSnapshot &next, const std::optional<HubSnapshot> &previous,
                                const HubCommand &command, bool accepted);

}
