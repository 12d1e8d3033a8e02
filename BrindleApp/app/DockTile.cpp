/*
 * Keeps the current badge label and count and announces them over D-Bus. setBadge stores a changed
 * label, publish sends it, and badgeLabelChanged follows, so a listener calling badgedTitle
 * already sees the new label. Whether a label is present decides both the visibility flag and the
 * title prefix.
 */
#include "BrindleApp/app/DockTile.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>

DockTile::DockTile(QString desktopId, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_desktopId(std::move(desktopId)), m_bus(std::move(bus))
{
}

QString DockTile::objectPath() const
{
    // Any path will do for the listeners; one derived from the entry keeps two programs apart.
    const QByteArray digest = QCryptographicHash::hash(appUri().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // Hex digits are legal in a D-Bus object path, while the colon and dots of the entry's address
    // are not.
    return QStringLiteral("/com/canonical/unity/launcherentry/") + QString::fromLatin1(digest);
}

void DockTile::setBadge(std::optional<QString> label, qint64 count)
{
    if (label == m_label)
        return;
    m_label = std::move(label);
    m_count = m_label ? count : 0;
    publish();
    emit badgeLabelChanged();
}

QVariantMap DockTile::properties() const
{
    // The explicit qint64 makes the count travel as a 64-bit D-Bus integer.
    return {{QStringLiteral("count"), QVariant::fromValue(qint64(m_count))},
            {QStringLiteral("count-visible"), m_label.has_value()}};
}

QString DockTile::badgedTitle(const QString &title) const
{
    if (!m_label)
        return title;
    return QLatin1Char('(') + *m_label + QStringLiteral(") ") + title;
}

void DockTile::publish()
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath(), QString::fromLatin1(interfaceName), QStringLiteral("Update"));
    signal << appUri() << properties();
    m_bus.send(signal);
}
