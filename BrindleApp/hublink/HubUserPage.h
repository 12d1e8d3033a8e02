#pragma once
// A page of user-list changes from the helper's reply to `users`, with its checks against
// the request it answers.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

#include <optional>
#include <vector>

struct HubUser {
    QString nick;
    qint64 share = 0;
    QString description;
    QString tag;
    QString connection;
    QString email;
    bool isOperator = false;
    bool isBot = false;
    bool speaksTLS = false;
    bool isAway = false;
    bool isPassive = false;
    bool isLegacyName = false;
    // NMDC: where the hub told the helper this user is; empty where it told none.
    QString address;

    Result<Unit, HubError> validate() const;

    friend bool operator==(const HubUser &, const HubUser &) = default;
};

struct HubUserChange {
    QString nick;
    std::optional<HubUser> user; // absent: the user left the hub

    static HubUserChange decode(const HubJson &json);

    friend bool operator==(const HubUserChange &, const HubUserChange &) = default;
};

struct HubUserPage {
    static constexpr int maximumChanges = 10000;

    qint64 since = 0;
    qint64 next = 0;
    qint64 skip = 0;
    bool reset = false;
    bool more = false;
    std::vector<HubUserChange> changes;

    static HubUserPage decode(const HubJson &json);
    // Checks the page against the `users` request (since, skip) and the reply's user revision.
    Result<Unit, HubError> validate(qint64 requestedSince, qint64 requestedSkip, std::optional<qint64> revision) const;

    friend bool operator==(const HubUserPage &, const HubUserPage &) = default;
};
