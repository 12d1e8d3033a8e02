#pragma once
// A remote user as a source: the live hub connection, the hub's address and the nickname there.
// Both texts empty means the download has no source yet.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QString>
#include <QUuid>

struct RemoteFileListSource {
    QUuid connectionID;
    QString address;
    QString nickname;

    bool isAwaitingSource() const { return address.isEmpty() && nickname.isEmpty(); }

    // A source known only by nickname: a fresh connection identifier and no hub.
    static Result<RemoteFileListSource, HubError> person(const QString &nickname);
    // A source read back from storage: the address is canonicalised and the nickname checked when
    // a hub is named; without one it is a nickname-only source, or the empty source.
    static Result<RemoteFileListSource, HubError> stored(const QString &address, const QString &nickname,
                                                         const QUuid &connectionID);

    friend bool operator==(const RemoteFileListSource &, const RemoteFileListSource &) = default;
};

inline size_t qHash(const RemoteFileListSource &s, size_t seed = 0)
{
    return qHashMulti(seed, s.connectionID, s.address, s.nickname);
}
