/*
 * Passes the outcome of a connection between threads under one mutex. Getters return copies made
 * while the lock is held, so no caller keeps a reference into guarded state.
 */
#include "BrindleApp/hublink/HubTransportReport.h"

std::optional<HubTLSReport> HubTransportReport::report() const
{
    std::lock_guard guard(m_lock);
    return m_report;
}

void HubTransportReport::setReport(HubTLSReport report)
{
    std::lock_guard guard(m_lock);
    // Unlike the two failure setters, this replaces an earlier value.
    m_report = std::move(report);
}

std::optional<HubTransportFailure> HubTransportReport::reason() const
{
    std::lock_guard guard(m_lock);
    return m_reason;
}

void HubTransportReport::failed(HubTransportFailure failure)
{
    std::lock_guard guard(m_lock);
    // The first reason stays, so follow-on errors cannot hide it.
    if (!m_reason)
        m_reason = std::move(failure);
}

std::optional<HubError> HubTransportReport::unreached() const
{
    std::lock_guard guard(m_lock);
    return m_unreached;
}

void HubTransportReport::notReached(HubError error)
{
    std::lock_guard guard(m_lock);
    if (!m_unreached)
        m_unreached = std::move(error);
}
