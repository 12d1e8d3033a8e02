#include "BrindleApp/hublink/HubPinStore.h"

#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {
// The stored dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr double referenceEpochSeconds = 978307200.0;

double storedDate(const QDateTime &date) { return double(date.toMSecsSinceEpoch()) / 1000.0 - referenceEpochSeconds; }

QDateTime dateFromStored(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + referenceEpochSeconds) * 1000.0)), Qt::UTC);
}
}

LocalizedMessage HubPinStore::message(Failure failure)
{
    switch (failure) {
    case Failure::notPinnable:
        return ru("Сертификат подтверждается только для адреса с TLS без отпечатка в самом адресе.");
    case Failure::full:
        return ru("Подтверждённых сертификатов слишком много. Забудь ненужные в сведениях о хабе.");
    case Failure::unwritable:
        break;
    }
    return ru("Не удалось сохранить подтверждение сертификата.");
}

HubPinStore::HubPinStore(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    m_asksAboutCertificates = m_defaults.boolValue(asksKey()).value_or(false);
    const auto data = m_defaults.data(pinsKey());
    if (data && data->size() <= maximumStoredBytes)
        m_pins = decode(*data);
}

QMap<QString, HubPin> HubPinStore::decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonObject root = doc.object();
    QMap<QString, HubPin> all;
    // One malformed entry discards the whole map: it is not a map this store wrote.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isObject())
            return {};
        const QJsonObject entry = it.value().toObject();
        const QJsonValue keyprint = entry.value(QStringLiteral("keyprint"));
        const QJsonValue confirmed = entry.value(QStringLiteral("confirmed"));
        if (!keyprint.isString() || !confirmed.isDouble() || !std::isfinite(confirmed.toDouble()))
            return {};
        all.insert(it.key(), HubPin{keyprint.toString(), dateFromStored(confirmed.toDouble())});
    }
    QMap<QString, HubPin> kept;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const auto address = HubAddress::validating(it.key());
        if (!address || address->canonicalURL() != it.key() || !HubKeyprint::fromText(it.value().keyprint))
            continue;
        kept.insert(it.key(), it.value());
    }
    return kept;
}

QByteArray HubPinStore::encode(const QMap<QString, HubPin> &pins)
{
    QJsonObject root;
    for (auto it = pins.begin(); it != pins.end(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("keyprint"), it.value().keyprint);
        entry.insert(QStringLiteral("confirmed"), storedDate(it.value().confirmed));
        root.insert(it.key(), entry);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<HubPinStore::ConfirmedPin> HubPinStore::pin(const HubAddress &address) const
{
    if (address.keyprint())
        return std::nullopt;
    const auto it = m_pins.constFind(address.canonicalURL());
    if (it == m_pins.cend())
        return std::nullopt;
    const auto keyprint = HubKeyprint::fromText(it.value().keyprint);
    if (!keyprint)
        return std::nullopt;
    return ConfirmedPin{*keyprint, it.value().confirmed};
}

std::optional<HubTransportSecurity> HubPinStore::security(const HubAddress &address) const
{
    if (!isSecure(address.scheme()))
        return std::nullopt;
    HubTransportSecurity security;
    security.serverName = address.host();
    if (address.keyprint()) {
        security.pin = address.keyprint();
        security.origin = HubPinOrigin::address();
        security.acceptsUnverified = false;
        return security;
    }
    // With asking off, a certificate seen for the first time that cannot be verified is taken
    // (and shown as unverified); a pin, once confirmed, is always enforced by the decision.
    security.acceptsUnverified = !m_asksAboutCertificates;
    if (const auto confirmed = pin(address)) {
        security.pin = confirmed->keyprint;
        security.origin = HubPinOrigin::confirmed(confirmed->confirmed);
    }
    return security;
}

void HubPinStore::setAsksAboutCertificates(bool value)
{
    if (value == m_asksAboutCertificates)
        return;
    emit aboutToChange();
    m_asksAboutCertificates = value;
    m_defaults.set(asksKey(), value);
    emit asksAboutCertificatesChanged();
}

Result<Unit, HubPinStore::Failure> HubPinStore::trust(const HubKeyprint &keyprint, const HubAddress &address,
                                                      const QDateTime &date)
{
    if (!isSecure(address.scheme()) || address.keyprint())
        return Result<Unit, Failure>::failure(Failure::notPinnable);
    QMap<QString, HubPin> copy = m_pins;
    copy.insert(address.canonicalURL(), HubPin{keyprint.text(), date});
    if (copy.size() > maximumPins)
        return Result<Unit, Failure>::failure(Failure::full);
    return save(copy);
}

Result<Unit, HubPinStore::Failure> HubPinStore::forget(const HubAddress &address)
{
    if (!m_pins.contains(address.canonicalURL()))
        return Unit{};
    QMap<QString, HubPin> copy = m_pins;
    copy.remove(address.canonicalURL());
    return save(copy);
}

Result<Unit, HubPinStore::Failure> HubPinStore::save(const QMap<QString, HubPin> &pins)
{
    for (const HubPin &p : pins) {
        if (!p.confirmed.isValid())
            return Result<Unit, Failure>::failure(Failure::unwritable);
    }
    m_defaults.set(pinsKey(), encode(pins));
    emit aboutToChange();
    m_pins = pins;
    emit pinsChanged();
    return Unit{};
}
