#pragma once
// One reply line of the hub helper, decoded: the envelope that repeats the helper's launch
// values, the outcome of the command, the whole hub state, and the optional answers.
#include "BrindleApp/hublink/HubIncomingSearch.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/hublink/HubTracePage.h"
#include "BrindleApp/hublink/HubUserCommandSnapshot.h"
#include "BrindleApp/hublink/HubUserPage.h"

#include <QByteArrayView>

#include <optional>
#include <vector>

struct HubReply {
    static constexpr int maximumLineBytes = 65536;
    static constexpr int maximumIncomingSearches = 256;
    static constexpr int maximumCommands = 128;

    qint64 protocolVersion = 0;
    QString kind;
    qint64 id = 0;
    bool ok = false;
    qint32 pid = 0;
    QString profile;
    QString host;
    QString ip;
    qint64 port = 0;
    qint64 relayPort = 0;
    HubTextEncoding encoding = HubTextEncoding::utf8;
    HubSnapshot state;
    std::optional<QString> error;
    std::optional<std::vector<HubIncomingSearch>> incomingSearches;
    std::optional<HubUserPage> users;
    std::optional<std::vector<HubUserCommandSnapshot>> commands;
    std::optional<HubTracePage> trace;

    // The reply of one line (without its line feed), or nothing when the line is malformed:
    // not one JSON object of the reply's shape, a required key missing or null, a wrong JSON
    // type, an integer outside its field's width (a fraction or exponent never counts as an
    // integer), an unknown enumeration text, or a nested part that fails its decoding.
    static std::optional<HubReply> decode(QByteArrayView line);

    // The stage name logged when this reply is refused after decoding.
    QString validationFailureSection() const;
    // The incoming searches that pass their checks, in order; the others are left out.
    std::vector<HubIncomingSearch> validIncomingSearches() const;

    friend bool operator==(const HubReply &, const HubReply &) = default;
};
