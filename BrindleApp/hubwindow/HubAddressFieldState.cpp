/*
 * Decides whether a Return submits the form by remembering the events that picked an entry, closed
 * the list or last submitted. popupWillHide() and pick() record theirs, and returnPressed()
 * refuses an event equal to a remembered one. Focus runs separately, as a pending token that stays
 * until an attempt is accepted or the field is detached.
 */
#include "BrindleApp/hubwindow/HubAddressFieldState.h"

void HubAddressFieldState::popupWillShow()
{
    if (!m_detached)
        m_popupVisible = true;
}

void HubAddressFieldState::popupWillHide(Event event)
{
    if (m_detached || !m_popupVisible)
        return;
    m_popupVisible = false;
    m_popupDismissEvent = event;
}

std::optional<QString> HubAddressFieldState::pick(int index, Event event, const QStringList &recentAddresses)
{
    if (m_detached || index < 0 || index >= recentAddresses.size())
        return std::nullopt;
    m_historyEvent = event;
    return recentAddresses[index];
}

bool HubAddressFieldState::returnPressed(Event event)
{
    if (m_detached || m_popupVisible)
        return false;
    if (event) {
        // This key press already picked an entry, closed the list or submitted.
        if (event == m_historyEvent || event == m_popupDismissEvent || event == m_submittedEvent)
            return false;
        m_submittedEvent = event;
    } else {
        // Without an identity two presses cannot be told apart, so each such Return submits while
        // the list is closed.
        m_submittedEvent.reset();
    }
    return true;
}

void HubAddressFieldState::requestFocus(const QUuid &token)
{
    if (m_detached || m_requestedFocus == token)
        return;
    // This token outlives the pending one, so repeating a request already carried out does not
    // take focus again.
    m_requestedFocus = token;
    m_pendingFocus = token;
}

bool HubAddressFieldState::wantsFocus(bool inWindow) const { return !m_detached && inWindow && m_pendingFocus; }

void HubAddressFieldState::focusAttempted(bool accepted)
{
    if (accepted)
        m_pendingFocus.reset();
}

void HubAddressFieldState::detach()
{
    m_detached = true;
    m_pendingFocus.reset();
}
