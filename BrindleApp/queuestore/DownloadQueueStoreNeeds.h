#pragma once
// What the queue store needs from the rest of the application: running downloads, the peer
// session pool and the hubs, each behind a small interface so the store can be driven without a
// network.
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadSource.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

// A running download as the store sees it: it can be asked to pause (it then ends on its
// own) or cancelled outright. The scheduler attaches runners; tests attach fakes.
class QueueStoreRunner {
public:
    virtual ~QueueStoreRunner() = default;
    virtual void requestPause() = 0;
    // What the views read of a running download; a runner that cannot tell answers nothing.
    virtual std::optional<SingleDownloadJob> job() const { return std::nullopt; }
    virtual std::vector<SingleDownloadRunner::Connection> connections() const { return {}; }
    // Whether any of its connections moves data now; a runner may tell without making them.
    virtual bool movesData() const
    {
        const auto all = connections();
        return std::any_of(all.cbegin(), all.cend(), [](const auto &c) { return c.movesData(); });
    }
    virtual std::optional<ByteRanges> done() const { return std::nullopt; }
    // New sources or cleared marks: look for a source again now.
    virtual void wake() {}
    // Its partial file was gone when it resumed (deleted by someone else): it started again from
    // nothing, and its row says so while it runs.
    virtual bool startedAfresh() const { return false; }
};

// The peer-session pool the downloads share.
class QueueStoreSessionPool {
public:
    virtual ~QueueStoreSessionPool() = default;
    virtual int maximum() const = 0;
    virtual void setMaximum(int slots) = 0;
    virtual void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> rule) = 0;
    virtual QCoro::Task<> closeAll() = 0;
    // Whether a connection for this source could be had now.
    virtual bool isAvailable(const DownloadSource &) const { return true; }
    // Whether the person has an idle session that serves nobody else.
    virtual bool hasIdleConnection(const DownloadSource &) const { return false; }
};

// What the hubs know about a person: the listed users of the connected hubs.
struct QueueStoreHubUser {
    qint64 share = 0;
    bool isPassive = false;
    QString tag; // the NMDC client tag of the user's description, when it has one
};
struct QueueStoreHubPeople {
    QString revision;
    QHash<QString, QueueStoreHubUser> users;
};
class QueueStoreHubs {
public:
    virtual ~QueueStoreHubs() = default;
    // Nothing when no store exists for the hub address.
    virtual std::optional<bool> isConnected(const QString &hub) const = 0;
    virtual std::optional<QueueStoreHubUser> listedUser(const QString &hub, const QString &nickname) const = 0;
    // In the registry's order: the canonical address of each connected hub and its scheme.
    virtual QStringList connectedHubs() const = 0;
    virtual bool hasStore(const QString &hub) const = 0;
    virtual bool isActiveMode(const QString &hub) const = 0;
    virtual std::optional<QueueStoreHubPeople> nmdcPeople(const QString &hub) const = 0;
    // The hub's title as its window shows it; nothing when no store exists for it.
    virtual std::optional<QString> title(const QString &) const { return std::nullopt; }
    // One of the user's favourite hubs, exactly this address: its users can serve later even
    // while it is not connected.
    virtual bool isFavorite(const QString &) const { return false; }
    // The hub at exactly this address lost its connection and is being tried again: it is not
    // gone, and its users can serve once it is back.
    virtual bool isRetrying(const QString &) const { return false; }
};
