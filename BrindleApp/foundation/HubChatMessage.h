#pragma once
// One chat line of a hub: main chat when `scope` is empty, else the private conversation with
// the nick in `scope`.
#include <QString>
#include <QtGlobal>

#include <optional>

struct HubChatMessage {
    qint64 seq = 0;
    std::optional<QString> scope;
    QString from;
    QString text;
    bool own = false; // sent by the user

    friend bool operator==(const HubChatMessage &, const HubChatMessage &) = default;
};
