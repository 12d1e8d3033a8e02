#pragma once
// The user's own outstanding request to reach one peer through the hub, the peer nickname
// rule of the helper link, and the legal changes of a request from one reply to the next.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

#include <QUuid>

#include <optional>

struct HubPeerRequest {
    enum class Phase { waiting, expecting, offered, failed, cancelled };

    struct Requested {
        QString nickname;
        QUuid id;
    };

    QString id;
    QString nick;
    Phase phase = Phase::waiting;
    qint64 remainingMs = 0;
    std::optional<HubEndpoint> endpoint;
    std::optional<QString> error;
    bool secure = false;
    std::optional<QString> cid;

    static HubPeerRequest decode(const HubJson &json);
    Result<Unit, HubError> validate() const;
    bool isPending() const { return phase == Phase::waiting || phase == Phase::expecting; }

    // 1-128 UTF-8 bytes, no control character, no white space, none of $ | < >. Refusals are
    // `rejected` with the localized "Некорректный ник источника.".
    static Result<Unit, HubError> validateNickname(const QString &nickname);
    // The intent text of a UUID: 32 lower-case hexadecimal digits without dashes.
    static QString intentText(const QUuid &id);
    // How the request may change between two replies (invalidReply otherwise).
    static Result<Unit, HubError> validateTransition(const std::optional<HubPeerRequest> &next,
                                                     const std::optional<HubPeerRequest> &previous,
                                                     const std::optional<Requested> &requested,
                                                     const std::optional<QUuid> &cancelled);

    friend bool operator==(const HubPeerRequest &, const HubPeerRequest &) = default;
};
