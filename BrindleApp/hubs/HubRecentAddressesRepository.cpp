/*
 * Keeps a short list of canonical hub addresses in the user defaults. valid holds the rules for
 * the list, and load, save and recording all apply it, so a broken list is refused whole instead
 * of being repaired. recording builds the new list and stores it through save, which calls load
 * first and stops if that fails.
 */
#include "BrindleApp/hubs/HubRecentAddressesRepository.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

QString HubRecentAddressesRepository::message(Failure)
{
    return L10n::tr(ru("Не удалось прочитать недавние адреса хабов. Сохранённые данные не изменены."));
}

bool HubRecentAddressesRepository::valid(const QStringList &list)
{
    // A set smaller than the list means a repeated address. An empty list is valid.
    if (list.size() > maximumAddresses || QSet<QString>(list.begin(), list.end()).size() != list.size())
        return false;
    for (const QString &address : list) {
        const auto parsed = HubAddress::validating(address);
        if (!parsed.ok() || parsed->canonicalURL() != address)
            return false;
    }
    return true;
}

Result<QStringList, QString> HubRecentAddressesRepository::load() const
{
    // No key yet is an empty list, not a failure.
    if (!m_defaults->contains(key()))
        return QStringList();
    const auto data = m_defaults->data(key());
    const auto failure = Result<QStringList, QString>::failure(message(Failure::invalidData));
    if (!data || data->size() > maximumStoredBytes)
        return failure;
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    // Broken JSON gives a document that is no object. A missing or non-numeric version reads as 0,
    // so it is refused too.
    if (!doc.isObject() || doc.object().value(QStringLiteral("version")).toInt() != 1 ||
        !doc.object().value(QStringLiteral("addresses")).isArray())
        return failure;
    QStringList list;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("addresses")).toArray()) {
        if (!v.isString())
            return failure;
        list.append(v.toString());
    }
    if (!valid(list))
        return failure;
    return list;
}

Result<Unit, QString> HubRecentAddressesRepository::save(const QStringList &list) const
{
    if (!valid(list))
        return Result<Unit, QString>::failure(message(Failure::invalidData));
    // Re-read first: data we cannot read is never overwritten.
    const auto stored = load();
    if (!stored.ok())
        return Result<Unit, QString>::failure(stored.error());
    const QJsonObject doc{{QStringLiteral("version"), 1}, {QStringLiteral("addresses"), QJsonArray::fromStringList(list)}};
    const bool written = m_defaults->setValue(key(), QJsonDocument(doc).toJson(QJsonDocument::Compact));
    // Asked before the plain result, because a write error brings its own text.
    if (const auto failed = m_defaults->lastWriteError())
        return Result<Unit, QString>::failure(L10n::tr(failed->userText()));
    if (!written)
        return Result<Unit, QString>::failure(message(Failure::invalidData));
    return Unit{};
}

Result<QStringList, QString> HubRecentAddressesRepository::recording(const QString &address,
                                                                     const QStringList &list) const
{
    // Checked before merging, since the loop below would silently drop duplicates and surplus
    // entries of a bad list.
    if (!valid(list))
        return Result<QStringList, QString>::failure(message(Failure::invalidData));
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return Result<QStringList, QString>::failure(parsed.error().errorDescription());
    // The canonical form goes in, so another spelling of a known address moves it to the front.
    // Recording B on A, B gives B, A; a new address on a full list of 20 pushes out the last.
    QStringList next{parsed->canonicalURL()};
    for (const QString &entry : list) {
        if (!next.contains(entry) && next.size() < maximumAddresses)
            next.append(entry);
    }
    const auto written = save(next);
    // The new list is returned only once stored, so the caller's list and the stored one do not
    // part.
    if (!written.ok())
        return Result<QStringList, QString>::failure(written.error());
    return next;
}
