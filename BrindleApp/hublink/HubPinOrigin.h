#pragma once
// Where an expected hub certificate keyprint came from: a pin the user confirmed (with the date
// of the confirmation) or the "kp" parameter written in the hub address itself.
#include <QDateTime>

#include <optional>

class HubPinOrigin {
public:
    static HubPinOrigin confirmed(QDateTime date) { return HubPinOrigin(std::move(date)); }
    static HubPinOrigin address() { return HubPinOrigin(std::nullopt); }

    bool isAddress() const { return !m_confirmed; }
    bool isConfirmed() const { return bool(m_confirmed); }
    // The confirmation date; nothing for an address keyprint.
    const std::optional<QDateTime> &confirmedDate() const { return m_confirmed; }

    friend bool operator==(const HubPinOrigin &, const HubPinOrigin &) = default;

private:
    explicit HubPinOrigin(std::optional<QDateTime> confirmed) : m_confirmed(std::move(confirmed)) {}
    std::optional<QDateTime> m_confirmed;
};
