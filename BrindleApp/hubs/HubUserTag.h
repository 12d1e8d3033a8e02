#pragma once
// The NMDC client tag of a user's description ("<++ V:0.868,M:A,H:1/0/2,S:3>"), parsed on demand.
// Parsing never fails: whatever cannot be read stays empty or absent.
#include <QString>

#include <optional>

struct HubUserTag {
    QString client;                // empty when the text is not a tag
    QString version;
    std::optional<QString> mode;   // "A" active, "P" passive, "5" SOCKS5, or what the client wrote
    std::optional<QString> hubs;   // normally normal/registered/operator counts
    std::optional<qint64> slotCount; // the "S" value; `slots` is a Qt keyword

    HubUserTag() = default;
    explicit HubUserTag(const QString &text);

    // The localized title of the mode, for the three modes known.
    std::optional<QString> modeTitle() const;
    // The client name ("++" is DC++) and version, each left out when empty.
    QString clientText() const;
    // One line for people: client, mode, hub count and slots, whichever are known.
    QString summary() const;

    friend bool operator==(const HubUserTag &, const HubUserTag &) = default;
};
