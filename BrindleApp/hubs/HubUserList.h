#pragma once
// The user directory of one hub connection, fed by the helper's user pages. Main thread only.
#include "BrindleApp/hublink/HubUserPage.h"

#include <QHash>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

struct HubUserDirectory {
    struct Delta {
        QStringList arrived;
        QStringList departed;
        bool changed = false;
    };
    qint64 revision = 0;
    qint64 skip = 0;
    QHash<QString, HubUser> users;
};

class HubUserList {
public:
    static constexpr int windowPages = 24;
    static constexpr double bucketTokens = 6;
    static constexpr double bucketRefillPerSecond = 6;

    const std::optional<QUuid> &connectionID() const { return m_connectionID; }
    const QString &hub() const { return m_hub; }
    const HubUserDirectory &directory() const { return m_directory; }
    std::function<void(const QString &hub, const HubUserDirectory::Delta &)> onChange;
    // A window showing the list fetches pages at the window's pace rather than the shared bucket's.
    bool shownInWindow = false;

    void begin(const QUuid &connectionID, const QString &hub);
    void end();
    void reload();
    void apply(const std::vector<HubUserPage> &pages, const QUuid &connectionID);
    int pageAllowance(std::chrono::steady_clock::time_point now);

private:
    void emptyDirectory();

    std::optional<QUuid> m_connectionID;
    QString m_hub;
    HubUserDirectory m_directory;
};
