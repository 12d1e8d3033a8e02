#pragma once
// Whether a hub store shows its hub's protocol lines, and the lines kept while it does.
#include "BrindleApp/hublink/HubProtocolTrace.h"

struct HubStoreProtocolWatch {
    bool watches = false;
    HubProtocolTrace trace;
    // The helper has been asked to send the lines for this session.
    bool armed = false;
};
