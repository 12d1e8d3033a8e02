#pragma once
// One place a queued file can come from. Identity is the hub address and nickname, compared as
// bytes; the remote path takes no part, so an entry lists a person on a hub once.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUuid>

struct DownloadSource {
    QString hubAddress;
    QString nickname;
    QString remotePath;

    // The hub address, one NUL, the nickname.
    QString id() const { return hubAddress + QChar(u'\0') + nickname; }
    bool hasHub() const { return !hubAddress.isEmpty(); }

    // The source bound to a live hub connection, after the address and nickname checks.
    Result<RemoteFileListSource, HubError> live(const QUuid &connectionID) const;

    QJsonObject toJson() const;
    static Result<DownloadSource, QString> fromJson(const QJsonValue &value);

    // UTF-16 equality of well-formed text is UTF-8 byte equality; no normalisation here.
    friend bool operator==(const DownloadSource &a, const DownloadSource &b)
    {
        return a.hubAddress == b.hubAddress && a.nickname == b.nickname;
    }
};

inline size_t qHash(const DownloadSource &s, size_t seed = 0) { return qHashMulti(seed, s.hubAddress, s.nickname); }
