/*
 * Creates a new helper session and hands it out behind the port interface.
 */
#include "BrindleApp/hubs/HubSessionPort.h"

std::shared_ptr<HubSessionPort> HubSessionAdapter::make(std::optional<QString> helperPath, HubSession::Timing timing)
{
    return std::make_shared<HubSessionAdapter>(HubSession::create(std::move(helperPath), std::nullopt, timing));
}
