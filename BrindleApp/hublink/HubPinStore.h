#pragma once
// The certificate pins the user confirmed, one per hub address, and the switch that says whether
// unverifiable hub certificates are to be confirmed at all. Kept in the user defaults; turns a
// hub address into the TLS expectations of its next connection. Main thread only.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubPin.h"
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
    static constexpr qint64 maximumStoredBytes = 1048576;
    static QString pinsKey() { return QStringLiteral("hubBrowser.certificatePins.v1"); }
    static QString asksKey() { return QStringLiteral("hubBrowser.askAboutCertificates.v1"); }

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

    // The confirmed pin of an address without a keyprint of its own.
    std::optional<ConfirmedPin> pin(const HubAddress &address) const;
    // The TLS expectations of a connection to the address; nothing for a plain address.
    std::optional<HubTransportSecurity> security(const HubAddress &address) const;

    void setAsksAboutCertificates(bool value);
    // Remembers the user's confirmation of `keyprint` for the address, replacing an earlier one.
    Result<Unit, Failure> trust(const HubKeyprint &keyprint, const HubAddress &address, const QDateTime &date);
    Result<Unit, Failure> forget(const HubAddress &address);

    // The stored form of a pin map (compact JSON; dates as seconds since 2001-01-01 UTC).
    static QByteArray encode(const QMap<QString, HubPin> &pins);
    // The pins of a stored map: all or none when the data is not such a map, then every entry
    // whose name is not a canonical hub address or whose keyprint is not a keyprint text dropped.
    static QMap<QString, HubPin> decode(const QByteArray &data);

signals:
    // Sent before either published property changes.
    void aboutToChange();
    void pinsChanged();
    void asksAboutCertificatesChanged();

private:
    Result<Unit, Failure> save(const QMap<QString, HubPin> &pins);

    UserDefaults &m_defaults;
    QMap<QString, HubPin> m_pins;
    bool m_asksAboutCertificates = false;
};
