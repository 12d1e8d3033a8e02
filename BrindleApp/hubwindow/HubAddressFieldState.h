#pragma once
// The behaviour of the connect window's address field apart from its widget: one key press of
// Return can reach the field several times (as the list's pick, as the list closing and as the
// field's own Return), and must never both pick an entry and submit; a Return while the list is
// open only closes it. A focus request is carried out once, as soon as the field is in a window.
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class HubAddressFieldState {
public:
    // The identity of the key press being handled (none when the toolkit gives none).
    using Event = std::optional<quint64>;

    void popupWillShow();
    void popupWillHide(Event event);
    bool isPopupVisible() const { return m_popupVisible; }
    // An entry picked from the list during `event`: the address to write into the field and
    // report to the window; none for an index outside the list.
    std::optional<QString> pick(int index, Event event, const QStringList &recentAddresses);
    // Return in the field: true when the form is to be submitted.
    bool returnPressed(Event event);

    // Each description of the field carries a token; a new one asks for focus.
    void requestFocus(const QUuid &token);
    // Whether the field should try to take focus now.
    bool wantsFocus(bool inWindow) const;
    // The outcome of an attempt: a refused attempt stays pending for the next chance.
    void focusAttempted(bool accepted);

    // The field was taken down: nothing happens from then on.
    void detach();

private:
    bool m_detached = false;
    bool m_popupVisible = false;
    Event m_historyEvent;
    Event m_popupDismissEvent;
    Event m_submittedEvent;
    std::optional<QUuid> m_requestedFocus;
    std::optional<QUuid> m_pendingFocus;
};
