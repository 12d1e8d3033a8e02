#pragma once
// Where an expected hub certificate keyprint came from: a pin the user confirmed (with the date
// of the confirmation), the "kp" parameter written in the hub address itself, or the certificate
// the address showed at its first connection with asking about certificates off (with the date
// of that connection).
#include <QDateTime>

#include <optional>

class HubPinOrigin {
public:
    enum class Kind { address, confirmed, firstUse };

    static HubPinOrigin confirmed(QDateTime date) { return HubPinOrigin(Kind::confirmed, std::move(date)); }
    static HubPinOrigin address() { return HubPinOrigin(Kind::address, std::nullopt); }
    static HubPinOrigin firstUse(QDateTime date) { return HubPinOrigin(Kind::firstUse, std::move(date)); }

    Kind kind() const { return m_kind; }
    bool isAddress() const { return m_kind == Kind::address; }
    bool isConfirmed() const { return m_kind == Kind::confirmed; }
    bool isFirstUse() const { return m_kind == Kind::firstUse; }
    // The confirmation date; nothing for the other origins.
    std::optional<QDateTime> confirmedDate() const { return isConfirmed() ? m_date : std::nullopt; }
    // The confirmation or the first connection; nothing for an address keyprint.
    const std::optional<QDateTime> &date() const { return m_date; }

    friend bool operator==(const HubPinOrigin &, const HubPinOrigin &) = default;

private:
    HubPinOrigin(Kind kind, std::optional<QDateTime> date) : m_kind(kind), m_date(std::move(date)) {}
    Kind m_kind;
    std::optional<QDateTime> m_date;
};
