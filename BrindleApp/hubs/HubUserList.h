#pragma once
// The user list of one hub connection: it owns the connection's user directory, attaches to and
// detaches from a connection, applies the pages the store fetched, and reports arrivals and
// departures. It also rations user pages: lists nobody looks at share one small bucket.
// Main thread only.
#include "BrindleApp/hubs/HubUserDirectory.h"

#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class HubUserList : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int windowPages = 24;
    static constexpr double bucketTokens = 6;
    static constexpr double bucketRefillPerSecond = 6;

    explicit HubUserList(QObject *parent = nullptr) : QObject(parent) {}

    qint64 version() const { return m_version; }
    const HubUserDirectory &directory() const { return m_directory; }
    const std::optional<QUuid> &connectionID() const { return m_connectionID; }
    const QString &hub() const { return m_hub; }
    // How many open views show the list; they page it at a window's pace.
    int viewers = 0;
    std::function<void(const QString &hub, const HubUserDirectory::Delta &)> onChange;

    void begin(const QUuid &connectionID, const QString &hub);
    void end();
    void reload();
    void apply(const std::vector<HubUserPage> &pages, const QUuid &connectionID);
    bool isBehind(std::optional<qint64> revision) const;
    int pageAllowance(Clock::time_point now);

signals:
    // After every applied batch of pages and every clearing; observers re-read the directory.
    void versionChanged(qint64 version);

private:
    void clear(const QString &hub);
    void bump();

    qint64 m_version = 0;
    HubUserDirectory m_directory;
    std::optional<QUuid> m_connectionID;
    QString m_hub;
};
