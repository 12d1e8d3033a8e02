/*
 * Keeps two maps keyed by canonical hub address: certificates the user confirmed, and certificates
 * noted at a first connection. Both are loaded once from UserDefaults, and lookups then read only
 * memory. Changes to them are made on copies and go through save, which writes first and replaces
 * the members only on success. security combines the address, the maps and the asking setting into
 * what a connection should expect. Each change is announced by aboutToChange while the old state
 * is still readable, then by a signal of its own.
 */
#include "BrindleApp/hublink/HubPinStore.h"

#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <tuple>

namespace {
// The stored dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr double referenceEpochSeconds = 978307200.0;

// Milliseconds survive as a fraction: 2001-01-02 00:00:01.500 UTC is stored as 86401.5.
double storedDate(const QDateTime &date) { return double(date.toMSecsSinceEpoch()) / 1000.0 - referenceEpochSeconds; }

QDateTime dateFromStored(double seconds)
{
    // Rounding instead of truncating keeps a tiny floating-point error from shifting the date by a
    // millisecond.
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
    // Reached for unwritable, which leaves the switch by its break.
    return ru("Не удалось сохранить подтверждение сертификата.");
}

HubPinStore::HubPinStore(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    // Until a choice has been stored, asking is off.
    m_asksAboutCertificates = m_defaults.boolValue(asksKey()).value_or(false);
    // Each map on its own: a damaged map of first certificates never costs a confirmed pin.
    m_pins = load(m_defaults, pinsKey(), QStringLiteral("confirmed"));
    m_firstUses = load(m_defaults, firstUsesKey(), QStringLiteral("seen"));
}

QMap<QString, HubPin> HubPinStore::load(const UserDefaults &defaults, const QString &key, const QString &dateName)
{
    const auto data = defaults.data(key);
    // The size is tested before parsing, so an oversized value costs no JSON work and counts as an
    // empty map.
    if (!data || data->size() > maximumStoredBytes)
        return {};
    return decode(*data, dateName);
}

// Reads in two passes of different strictness. A wrong structure gives up the whole map, while a
// well-formed entry whose address or keyprint is not acceptable is dropped alone in the second
// pass.
QMap<QString, HubPin> HubPinStore::decode(const QByteArray &data, const QString &dateName)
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
        const QJsonValue date = entry.value(dateName);
        if (!keyprint.isString() || !date.isDouble() || !std::isfinite(date.toDouble()))
            return {};
        all.insert(it.key(), HubPin{keyprint.toString(), dateFromStored(date.toDouble())});
    }
    QMap<QString, HubPin> kept;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const auto address = HubAddress::validating(it.key());
        // Lookups use the canonical address, so an entry under any other spelling could never be
        // found.
        if (!address || address->canonicalURL() != it.key() || !HubKeyprint::fromText(it.value().keyprint))
            continue;
        kept.insert(it.key(), it.value());
    }
    return kept;
}

QByteArray HubPinStore::encode(const QMap<QString, HubPin> &pins, const QString &dateName)
{
    QJsonObject root;
    for (auto it = pins.begin(); it != pins.end(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("keyprint"), it.value().keyprint);
        // The date field of HubPin serves both maps: it is written as "confirmed" for pins and as
        // "seen" for first connections, where it holds the time of that connection. load must be
        // given the same name for the same key.
        entry.insert(dateName, storedDate(it.value().confirmed));
        root.insert(it.key(), entry);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<HubPinStore::ConfirmedPin> HubPinStore::pin(const HubAddress &address) const
{
    // A keyprint in the address itself takes precedence, so a stored pin is not even looked up.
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

// Picks one source in falling order: the address's own keyprint, a confirmed pin, then a first
// certificate. Nothing is returned for an address without TLS.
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
    // (and shown as unverified), and from then on expected while it cannot be verified; a pin,
    // once confirmed, is always enforced by the decision.
    security.acceptsUnverified = !m_asksAboutCertificates;
    if (const auto confirmed = pin(address)) {
        security.pin = confirmed->keyprint;
        security.origin = HubPinOrigin::confirmed(confirmed->confirmed);
    } else if (security.acceptsUnverified) {
        // First certificates count only while asking is off. Turning it on leaves the records
        // stored but unused. They go into firstUse and not into pin, which keeps them distinct
        // from what the user confirmed.
        const auto first = m_firstUses.constFind(address.canonicalURL());
        if (first != m_firstUses.cend()) {
            if (const auto keyprint = HubKeyprint::fromText(first->keyprint))
                security.firstUse = HubTransportSecurity::FirstUse{*keyprint, first->confirmed};
        }
    }
    return security;
}

bool HubPinStore::setAsksAboutCertificates(bool value)
{
    if (value == m_asksAboutCertificates)
        return true;
    // The setting is stored before memory changes, so a failed write leaves the old value in force
    // and sends no signal.
    if (!m_defaults.set(asksKey(), value))
        return false;
    emit aboutToChange();
    m_asksAboutCertificates = value;
    emit asksAboutCertificatesChanged();
    return true;
}

Result<Unit, HubPinStore::Failure> HubPinStore::trust(const HubKeyprint &keyprint, const HubAddress &address,
                                                      const QDateTime &date)
{
    if (!isSecure(address.scheme()) || address.keyprint())
        return Result<Unit, Failure>::failure(Failure::notPinnable);
    QMap<QString, HubPin> copy = m_pins;
    copy.insert(address.canonicalURL(), HubPin{keyprint.text(), date});
    // The limit is tested after the insertion, so replacing the pin of a known address still works
    // when the store is full; only an additional address is refused.
    if (copy.size() > maximumPins)
        return Result<Unit, Failure>::failure(Failure::full);
    // Confirming supersedes the first certificate of the same address, and both changes go into
    // one save. Left empty, the optional tells save not to touch that map.
    std::optional<QMap<QString, HubPin>> firstUses;
    if (m_firstUses.contains(address.canonicalURL())) {
        firstUses = m_firstUses;
        firstUses->remove(address.canonicalURL());
    }
    return save(copy, firstUses);
}

Result<Unit, HubPinStore::Failure> HubPinStore::forget(const HubAddress &address)
{
    const QString url = address.canonicalURL();
    std::optional<QMap<QString, HubPin>> pins, firstUses;
    if (m_pins.contains(url)) {
        pins = m_pins;
        pins->remove(url);
    }
    if (m_firstUses.contains(url)) {
        firstUses = m_firstUses;
        firstUses->remove(url);
    }
    // Forgetting an unknown address succeeds without a write or a signal.
    if (!pins && !firstUses)
        return Unit{};
    return save(pins, firstUses);
}

// True means a record was made. False means there was nothing to note, for instance because the
// address already has a pin or an earlier record, and is not a failure; only an unsuccessful save
// is one.
Result<bool, HubPinStore::Failure> HubPinStore::noteFirstUse(const HubAddress &address, const HubTLSReport &report,
                                                             const QDateTime &date)
{
    const QString url = address.canonicalURL();
    if (!isSecure(address.scheme()) || address.keyprint() || report.trust.kind() != HubTrust::Kind::unverified ||
        m_pins.contains(url) || m_firstUses.contains(url) || !date.isValid())
        return false;
    QMap<QString, HubPin> copy = m_firstUses;
    // Makes room for one entry by dropping the oldest, and repeats because a loaded map may exceed
    // the limit. Of equal dates, the first in key order goes. The members stay untouched, since
    // only the copy is edited.
    while (copy.size() >= maximumFirstUses) {
        auto oldest = copy.begin();
        for (auto it = copy.begin(); it != copy.end(); ++it) {
            if (it->confirmed < oldest->confirmed)
                oldest = it;
        }
        // Erasing waits until the scan is over, because it invalidates the iterator to the removed
        // entry.
        copy.erase(oldest);
    }
    copy.insert(url, HubPin{report.certificate.keyprint().text(), date});
    if (auto saved = save(std::nullopt, copy); !saved)
        return Result<bool, Failure>::failure(saved.error());
    return true;
}

// An empty optional means "leave this map as it is", whereas an optional holding an empty map is
// written and clears the stored one.
Result<Unit, HubPinStore::Failure> HubPinStore::save(std::optional<QMap<QString, HubPin>> pins,
                                                     std::optional<QMap<QString, HubPin>> firstUses)
{
    QVariantMap values;
    // The tuples hold pointers to the parameters, so the maps are not copied and can still be
    // moved from below.
    for (const auto &[map, key, dateName] : {std::tuple{&pins, pinsKey(), QStringLiteral("confirmed")},
                                             std::tuple{&firstUses, firstUsesKey(), QStringLiteral("seen")}}) {
        if (!*map)
            continue;
        for (const HubPin &p : **map) {
            // An invalid date has no meaningful count of seconds, so one such entry in either map
            // refuses the whole save before anything is written.
            if (!p.confirmed.isValid())
                return Result<Unit, Failure>::failure(Failure::unwritable);
        }
        values.insert(key, encode(**map, dateName));
    }
    // Both maps reach the disk together or not at all, and only then are they published.
    if (!m_defaults.setValues(values))
        return Result<Unit, Failure>::failure(Failure::unwritable);
    // Sent once for both maps, before either changes. When both are replaced, pinsChanged goes out
    // while m_firstUses still holds its old content; a directly connected slot that needs both
    // should wait for firstUsesChanged.
    emit aboutToChange();
    if (pins) {
        m_pins = std::move(*pins);
        emit pinsChanged();
    }
    if (firstUses) {
        m_firstUses = std::move(*firstUses);
        emit firstUsesChanged();
    }
    return Unit{};
}
