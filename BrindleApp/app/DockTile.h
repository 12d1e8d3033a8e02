#pragma once
// The application's launcher tile. Docks of KDE Plasma, Ubuntu and others listen for the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus and show its "count" on
// the application's icon; the main window shows the same label as "(n) " before its title.
// Without a session bus the label is still kept for the title.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class DockTile : public QObject {
    Q_OBJECT
public:
    static constexpr const char *interfaceName = "com.canonical.Unity.LauncherEntry";

    // `desktopId`: the application's desktop file name ("local.orrery.KestrixDC.desktop").
    explicit DockTile(QString desktopId = QStringLiteral("local.orrery.KestrixDC.desktop"),
                      QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    QString appUri() const { return QStringLiteral("application://") + m_desktopId; }
    QString objectPath() const;

    std::optional<QString> badgeLabel() const { return m_label; }
    // Sets the label (nothing clears it) and the count docks show with it. Writes only when the
    // label differs from the current one.
    void setBadge(std::optional<QString> label, qint64 count);
    // The properties of the launcher entry now: "count" and "count-visible".
    QVariantMap properties() const;

    // "(n) title" while a badge shows, the title alone otherwise.
    QString badgedTitle(const QString &title) const;

signals:
    void badgeLabelChanged();

private:
    void publish();

    QString m_desktopId;
    QDBusConnection m_bus;
    std::optional<QString> m_label;
    qint64 m_count = 0;
};
