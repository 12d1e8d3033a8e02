#pragma once
// The user's favourite download folders and the download-place menu built from them, the
// downloads root and the recently used folders. Folders are compared by their key: the path made
// absolute and clean ("." and ".." resolved, no trailing slash); letter case counts.
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class UserDefaults;

struct NamedDownloadPlace {
    QUuid id; // for this run only; never stored
    QString name;
    QString path;

    QString title() const;
    bool isUsable() const;

    friend bool operator==(const NamedDownloadPlace &, const NamedDownloadPlace &) = default;
};

namespace DownloadPlaceKey {
QString of(const QString &folder);
// What a file browser shows for a folder: its last component ("/" for the root).
QString displayName(const QString &folder);
} // namespace DownloadPlaceKey

class NamedDownloadPlaces : public QObject {
    Q_OBJECT
public:
    static inline const QString key = QStringLiteral("downloads.namedPlaces.v1");

    explicit NamedDownloadPlaces(UserDefaults *defaults, QObject *parent = nullptr);

    const QList<NamedDownloadPlace> &places() const { return m_places; }
    // Replaced from outside (the settings window reorders), then saved by the caller.
    void setPlaces(QList<NamedDownloadPlace> places);

    NamedDownloadPlace add(const QString &folder);
    void rename(const QUuid &id, const QString &name);
    void remove(const QSet<QUuid> &ids);
    void save();

signals:
    void changed();

private:
    UserDefaults *m_defaults;
    QList<NamedDownloadPlace> m_places;
};

struct DownloadPlaceMenu {
    struct Item {
        QString title;
        QString folder;
        bool isEnabled = true;
        friend bool operator==(const Item &, const Item &) = default;
    };
    QList<Item> named;
    QList<Item> recent;

    static DownloadPlaceMenu make(const QList<NamedDownloadPlace> &named, const std::optional<QString> &root,
                                  const QStringList &recent);

    friend bool operator==(const DownloadPlaceMenu &, const DownloadPlaceMenu &) = default;
};
