#pragma once
// The favourite users ("friends"): the stored list, who of them is on a connected hub now, and
// when each was last seen leaving. Edits are written at once; presence changes are written at
// most 2 seconds after the first of a burst. A store whose load failed never writes. Main thread.
#include "BrindleApp/hubdirectory/FavoriteUsersRepository.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

class FavoriteUserStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds saveDelay{2000};

    explicit FavoriteUserStore(UserDefaults &defaults, QObject *parent = nullptr);
    ~FavoriteUserStore() override;

    const std::vector<FavoriteUser> &users() const { return m_users; }
    const QSet<FavoriteUserKey> &online() const { return m_online; }
    const std::optional<QString> &error() const { return m_error; }
    bool isWritable() const { return m_writable; }
    bool hasPendingSave() const { return m_writeTimer.isActive(); }

    std::optional<FavoriteUser> user(const FavoriteUserKey &key) const;
    // The error is the user text.
    Result<Unit, QString> add(const QString &nick, const QString &hub, const QString &hubName, bool online,
                              const QDateTime &now);
    void remove(const QSet<FavoriteUserKey> &keys);
    void setGrantsSlot(bool grants, const FavoriteUserKey &key);
    void setDescription(const QString &text, const FavoriteUserKey &key);
    // A change of one hub's user list (canonical hub address, nicks that came and went).
    void observe(const QString &hub, const QStringList &arrived, const QStringList &departed, const QDateTime &now);
    // At quit: everyone still online was seen until now; every live store writes what it holds.
    static void flushAll(const QDateTime &now);
    // The longest prefix of whole characters within `bytes` UTF-8 bytes.
    static QString prefix(const QString &text, qsizetype bytes);

signals:
    void usersChanged();
    void onlineChanged();
    void errorChanged();

private:
    Result<Unit, QString> change(const std::function<void(std::vector<FavoriteUser> &)> &edit);
    void save();
    void saveSoon();
    void flush(const QDateTime &now);
    void reindex();
    void setError(std::optional<QString> error);

    FavoriteUsersRepository m_repository;
    std::vector<FavoriteUser> m_users;
    QSet<FavoriteUserKey> m_online;
    std::optional<QString> m_error;
    bool m_writable = true;
    QHash<FavoriteUserKey, qsizetype> m_index;
    QTimer m_writeTimer;
};
