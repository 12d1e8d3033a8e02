/*
 * Loads and saves the favourite users as compact JSON under one defaults key, and words each kind
 * of failure for the user. Both directions pass through validated(), so what is written meets the
 * same rules that reading applies. Tightening a rule there therefore also makes lists stored
 * earlier fail to load.
 */
#include "BrindleApp/hubdirectory/FavoriteUsersRepository.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>

#include <cmath>

QString FavoriteUsersRepository::message(Failure failure)
{
    switch (failure) {
    case Failure::invalidData:
        return L10n::tr(ru("Список избранных пользователей повреждён. Он оставлен как есть и не перезаписывается."));
    case Failure::newerVersion:
        return L10n::tr(ru("Избранные пользователи сохранены более новой версией программы. Они не изменяются."));
    case Failure::unwritable:
        return L10n::tr(ru("Не удалось сохранить список избранных пользователей."));
    case Failure::tooMany:
        break;
    }
    return L10n::tr(ru("В избранных может быть не больше {0} пользователей.", QLocale().toString(maximumUsers)));
}

Result<Unit, FavoriteUsersRepository::Failure> FavoriteUsersRepository::validated(const std::vector<FavoriteUser> &users)
{
    using R = Result<Unit, Failure>;
    if (qsizetype(users.size()) > maximumUsers)
        return R::failure(Failure::tooMany);
    QSet<FavoriteUserKey> keys;
    for (const FavoriteUser &u : users) {
        const auto address = HubAddress::validating(u.hub);
        // The hub must already be canonical: keys compare it exactly, so a second spelling of one
        // hub would slip past the duplicate check and be missed by lookups.
        if (!HubText::bounded(u.nick, maximumNickBytes, false) || !address || address->canonicalURL() != u.hub ||
            !HubText::bounded(u.hubName, maximumHubNameBytes, true) ||
            !HubText::bounded(u.description, maximumDescriptionBytes, true) || keys.contains(u.key()))
            return R::failure(Failure::invalidData);
        keys.insert(u.key());
    }
    return Unit{};
}

Result<std::vector<FavoriteUser>, FavoriteUsersRepository::Failure> FavoriteUsersRepository::load() const
{
    using R = Result<std::vector<FavoriteUser>, Failure>;
    // No stored value is an empty list, not a failure, so the store can write its first one.
    if (!m_defaults->contains(key()))
        return std::vector<FavoriteUser>{};
    const auto data = m_defaults->data(key());
    // A key present without byte data counts as damaged, not empty. The size is checked before any
    // parsing.
    if (!data || data->size() > maximumBytes)
        return R::failure(Failure::invalidData);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return R::failure(Failure::invalidData);
    const QJsonValue version = doc.object().value(QStringLiteral("version"));
    // Only whole versions count: 1.5 and 0 are invalid data, 2 is newer, and 1 is read on.
    if (!version.isDouble() || std::trunc(version.toDouble()) != version.toDouble())
        return R::failure(Failure::invalidData);
    if (version.toDouble() > 1)
        return R::failure(Failure::newerVersion);
    if (version.toDouble() < 1)
        return R::failure(Failure::invalidData);
    const QJsonValue list = doc.object().value(QStringLiteral("users"));
    if (!list.isArray())
        return R::failure(Failure::invalidData);
    std::vector<FavoriteUser> users;
    for (const QJsonValue &v : list.toArray()) {
        auto u = FavoriteUser::fromJson(v);
        // One bad entry fails the whole list; skipping it would let the next save write the list
        // without it.
        if (!u)
            return R::failure(Failure::invalidData);
        users.push_back(std::move(*u));
    }
    if (auto checked = validated(users); !checked)
        return R::failure(checked.error());
    return users;
}

Result<Unit, FavoriteUsersRepository::Failure> FavoriteUsersRepository::save(const std::vector<FavoriteUser> &users) const
{
    using R = Result<Unit, Failure>;
    if (auto checked = validated(users); !checked)
        return checked;
    QJsonArray list;
    for (const FavoriteUser &u : users)
        list.append(u.toJson());
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("users"), list}, {QStringLiteral("version"), 1}}).toJson(QJsonDocument::Compact);
    // The user count alone does not bound the size: 2000 descriptions of 1024 bytes already take
    // 2,048,000 bytes, above the 1,048,576 that load() accepts.
    if (bytes.size() > maximumBytes)
        return R::failure(Failure::tooMany);
    // The order matters: lastWriteError() is asked after setValue(), so it can report on this
    // write.
    if (!m_defaults->setValue(key(), bytes) || m_defaults->lastWriteError())
        return R::failure(Failure::unwritable);
    return Unit{};
}
