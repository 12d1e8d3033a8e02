#pragma once
// The favourite hubs, their groups and the default nickname. Every accepted change is validated
// and written whole through the repository before it is published. Main thread only.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hubs/HubFavoritesRepository.h"
#include "BrindleApp/platform/Result.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

class UserDefaults;

class FavoriteHubStore : public QObject {
    Q_OBJECT
public:
    static QString key() { return HubFavoritesRepository::key(); }
    static QString defaultNicknameKey() { return QStringLiteral("hubBrowser.defaultNickname.v1"); }
    static constexpr int maximumHubs = HubFavoritesRepository::maximumHubs;
    static constexpr int adoptedNameCharacters = 128;

    enum class Failure { missing, full, invalidGroup };
    static QString message(Failure failure);

    explicit FavoriteHubStore(UserDefaults &defaults, QObject *parent = nullptr);

    const std::vector<HubFavorite> &hubs() const { return m_hubs; }
    const QStringList &groups() const { return m_groups; }
    const std::optional<QString> &error() const { return m_error; }
    bool isWritable() const { return m_writable; }
    const QString &defaultNickname() const { return m_defaultNickname; }

    std::vector<HubFavorite> autoConnectHubs() const;
    std::optional<HubFavorite> hub(const QString &address) const;

    // Every error below is the user text of the failure.
    // Adds the hub, or gives the favourite with the same canonical address this nickname and
    // encoding (a raw HubTextEncoding name).
    Result<HubFavorite, QString> remember(const QString &address, const QString &nickname, const QString &encoding);
    Result<Unit, QString> update(const HubFavorite &favorite);
    // The number added: records whose address is new, the first of repeated ones.
    Result<int, QString> add(const std::vector<HubFavorite> &records);
    // Brings favourites in line with imported records; the number changed.
    Result<int, QString> conform(const std::vector<HubFavorite> &records);
    Result<Unit, QString> remove(const QSet<QString> &addresses);
    Result<Unit, QString> setAutoConnect(bool on, const QSet<QString> &addresses);
    Result<Unit, QString> setHidesShare(bool on, const QSet<QString> &addresses);
    Result<Unit, QString> setGroup(const QString &group, const QSet<QString> &addresses);
    Result<Unit, QString> addGroup(const QString &name);
    Result<Unit, QString> renameGroup(const QString &from, const QString &to);
    Result<Unit, QString> removeGroup(const QString &name);
    // A favourite without a name takes the hub's (its first 128 characters); failures are ignored.
    void adoptHubName(const QString &name, const QString &address);
    bool setDefaultNickname(const QString &nickname);

    static bool isUsableNickname(const QString &nickname);

signals:
    void aboutToChange();

private:
    Result<Unit, QString> commit(const HubFavorites &candidate);
    Result<Unit, QString> change(const QSet<QString> &addresses, const std::function<void(HubFavorite &)> &edit);

    UserDefaults &m_defaults;
    HubFavoritesRepository m_repository;
    std::vector<HubFavorite> m_hubs;
    QStringList m_groups;
    std::optional<QString> m_error;
    bool m_writable = true;
    QString m_defaultNickname;
};
