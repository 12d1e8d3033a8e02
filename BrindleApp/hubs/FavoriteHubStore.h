#pragma once
// The favourite hubs, kept in the user defaults. Main thread only.
#include "BrindleApp/hubs/HubFavorite.h"
#include "BrindleApp/platform/Result.h"

#include <QObject>
#include <QSet>

#include <optional>
#include <vector>

class UserDefaults;

class FavoriteHubStore : public QObject {
    Q_OBJECT
public:
    static QString key() { return QStringLiteral("hubBrowser.favorites.v2"); }

    explicit FavoriteHubStore(UserDefaults &defaults, QObject *parent = nullptr);

    const std::vector<HubFavorite> &hubs() const { return m_hubs; }
    std::vector<HubFavorite> autoConnectHubs() const;
    std::optional<HubFavorite> hub(const QString &address) const;
    const std::optional<QString> &error() const { return m_error; }

    // Adds the hub, or gives the favourite with the same canonical address this nickname and
    // encoding; the error is the user text.
    Result<HubFavorite, QString> remember(const QString &address, const QString &nickname, const QString &encoding);
    Result<Unit, QString> remove(const QSet<QString> &addresses);
    // A favourite without a name takes the hub's; write failures are ignored.
    void adoptHubName(const QString &name, const QString &address);

signals:
    void aboutToChange();

private:
    void load();
    Result<Unit, QString> save(const std::vector<HubFavorite> &hubs);

    UserDefaults &m_defaults;
    std::vector<HubFavorite> m_hubs;
    QStringList m_groups;
    std::optional<QString> m_error;
    bool m_writable = true;
};
