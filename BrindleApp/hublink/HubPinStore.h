#pragma once
// The certificate pins the user confirmed, one per hub address, and the switch that says whether
// unverifiable hub certificates are to be confirmed at all. With the switch off, the certificate
// an address showed at its first connection is remembered apart from the pins (its own key and
// bound), so a later different one is refused instead of being taken silently. Kept in the user
// defaults; turns a hub address into the TLS expectations of its next connection. Every change
// is in memory only once it is on disk. Main thread only.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubPin.h"
#include "BrindleApp/hublink/HubTLSReport.h"
#include "BrindleApp/hublink/HubTransportSecurity.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QMap>
#include <QObject>

#include <optional>

class UserDefaults;

class HubPinStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumPins = 2000;
    // Remembered first certificates; past this the one seen longest ago makes room.
    static constexpr int maximumFirstUses = 2000;
    static constexpr qint64 maximumStoredBytes = 1048576;
    static QString pinsKey() { return QStringLiteral("hubBrowser.certificatePins.v1"); }
    static QString asksKey() { return QStringLiteral("hubBrowser.askAboutCertificates.v1"); }
    static QString firstUsesKey() { return QStringLiteral("hubBrowser.firstUseCertificates.v1"); }

    enum class Failure { notPinnable, full, unwritable };
    static LocalizedMessage message(Failure failure);

    struct ConfirmedPin {
        HubKeyprint keyprint;
        QDateTime confirmed;
    };

    // Reads both keys once; anything unreadable gives no pins.
    explicit HubPinStore(UserDefaults &defaults, QObject *parent = nullptr);

    // Pins by the canonical URL of their hub address.
    const QMap<QString, HubPin> &pins() const { return m_pins; }
    bool asksAboutCertificates() const { return m_asksAboutCertificates; }
    // First certificates by the canonical URL of their hub address; the date is the connection's.
    const QMap<QString, HubPin> &firstUses() const { return m_firstUses; }

    // The confirmed pin of an address without a keyprint of its own.
    std::optional<ConfirmedPin> pin(const HubAddress &address) const;
    // The TLS expectations of a connection to the address; nothing for a plain address.
    std::optional<HubTransportSecurity> security(const HubAddress &address) const;

    // False, and the switch as it was, when it cannot be saved.
    bool setAsksAboutCertificates(bool value);
    // Remembers the user's confirmation of `keyprint` for the address, replacing an earlier one
    // (and the address's first certificate, which the pin supersedes).
    Result<Unit, Failure> trust(const HubKeyprint &keyprint, const HubAddress &address, const QDateTime &date);
    // Drops the address's pin and its first certificate.
    Result<Unit, Failure> forget(const HubAddress &address);
    // Told after each TLS connection: a certificate taken unverified for an address with nothing
    // expected yet (no keyprint of its own, no pin, no first certificate) becomes the address's
    // first certificate. Gives whether it did.
    Result<bool, Failure> noteFirstUse(const HubAddress &address, const HubTLSReport &report, const QDateTime &date);

    // The stored form of a pin map (compact JSON; dates as seconds since 2001-01-01 UTC under
    // `dateName`: "confirmed" for pins, "seen" for first certificates).
    static QByteArray encode(const QMap<QString, HubPin> &pins, const QString &dateName = QStringLiteral("confirmed"));
    // The pins of a stored map: all or none when the data is not such a map, then every entry
    // whose name is not a canonical hub address or whose keyprint is not a keyprint text dropped.
    static QMap<QString, HubPin> decode(const QByteArray &data, const QString &dateName = QStringLiteral("confirmed"));

signals:
    // Sent before any published property changes.
    void aboutToChange();
    void pinsChanged();
    void asksAboutCertificatesChanged();
    void firstUsesChanged();

private:
    // Writes the given maps (nothing: left as they are) in one go, then publishes them.
    Result<Unit, Failure> save(std::optional<QMap<QString, HubPin>> pins, std::optional<QMap<QString, HubPin>> firstUses);
    static QMap<QString, HubPin> load(const UserDefaults &defaults, const QString &key, const QString &dateName);

    UserDefaults &m_defaults;
    QMap<QString, HubPin> m_pins;
    QMap<QString, HubPin> m_firstUses;
    bool m_asksAboutCertificates = false;
};
