#include "BrindleApp/hubs/FavoriteHubStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QString unreadable() { return L10n::tr(ru("Не удалось прочитать избранные хабы. Сохранённые данные не изменены.")); }
}

FavoriteHubStore::FavoriteHubStore(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    load();
}

void FavoriteHubStore::load()
{
    const auto data = m_defaults.data(key());
    if (!data)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject() || doc.object().value(QStringLiteral("version")).toInt() != 2 ||
        !doc.object().value(QStringLiteral("hubs")).isArray()) {
        // Never overwrite what we could not read.
        m_error = unreadable();
        m_writable = false;
        return;
    }
    for (const QJsonValue &v : doc.object().value(QStringLiteral("hubs")).toArray()) {
        const QJsonObject o = v.toObject();
        HubFavorite f;
        f.address = o.value(QStringLiteral("address")).toString();
        f.nickname = o.value(QStringLiteral("nickname")).toString();
        f.encoding = o.value(QStringLiteral("encoding")).toString(QStringLiteral("utf8"));
        f.name = o.value(QStringLiteral("name")).toString();
        f.description = o.value(QStringLiteral("description")).toString();
        f.group = o.value(QStringLiteral("group")).toString();
        f.autoConnect = o.value(QStringLiteral("autoConnect")).toBool();
        f.hidesShare = o.value(QStringLiteral("hidesShare")).toBool();
        if (o.value(QStringLiteral("searchInterval")).isDouble())
            f.searchInterval = qint64(o.value(QStringLiteral("searchInterval")).toDouble());
        m_hubs.push_back(f);
    }
    for (const QJsonValue &g : doc.object().value(QStringLiteral("groups")).toArray())
        m_groups.append(g.toString());
}

Result<Unit, QString> FavoriteHubStore::save(const std::vector<HubFavorite> &hubs)
{
    if (!m_writable)
        return Result<Unit, QString>::failure(unreadable());
    QJsonArray list;
    for (const HubFavorite &f : hubs) {
        QJsonObject o{{QStringLiteral("address"), f.address},         {QStringLiteral("nickname"), f.nickname},
                      {QStringLiteral("encoding"), f.encoding},       {QStringLiteral("name"), f.name},
                      {QStringLiteral("description"), f.description}, {QStringLiteral("group"), f.group},
                      {QStringLiteral("autoConnect"), f.autoConnect}, {QStringLiteral("hidesShare"), f.hidesShare}};
        if (f.searchInterval)
            o.insert(QStringLiteral("searchInterval"), double(*f.searchInterval));
        list.append(o);
    }
    const QJsonObject doc{{QStringLiteral("version"), 2}, {QStringLiteral("hubs"), list},
                          {QStringLiteral("groups"), QJsonArray::fromStringList(m_groups)}};
    if (!m_defaults.setValue(key(), QJsonDocument(doc).toJson(QJsonDocument::Compact)))
        return Result<Unit, QString>::failure(L10n::tr(ru("Не удалось сохранить избранные хабы.")));
    emit aboutToChange();
    m_hubs = hubs;
    m_error.reset();
    return Unit{};
}

std::vector<HubFavorite> FavoriteHubStore::autoConnectHubs() const
{
    std::vector<HubFavorite> out;
    for (const HubFavorite &f : m_hubs) {
        if (f.autoConnect)
            out.push_back(f);
    }
    return out;
}

std::optional<HubFavorite> FavoriteHubStore::hub(const QString &address) const
{
    for (const HubFavorite &f : m_hubs) {
        if (f.address == address)
            return f;
    }
    return std::nullopt;
}

Result<HubFavorite, QString> FavoriteHubStore::remember(const QString &address, const QString &nickname,
                                                        const QString &encoding)
{
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return Result<HubFavorite, QString>::failure(parsed.error().errorDescription());
    const auto nick = HubConnectionConfiguration::validateNickname(nickname);
    if (!nick.ok())
        return Result<HubFavorite, QString>::failure(nick.error().errorDescription());
    std::vector<HubFavorite> hubs = m_hubs;
    HubFavorite *target = nullptr;
    for (HubFavorite &f : hubs) {
        if (f.address == parsed->canonicalURL())
            target = &f;
    }
    if (!target) {
        hubs.push_back(HubFavorite{parsed->canonicalURL(), {}, {}, {}, {}, {}, false, false, std::nullopt});
        target = &hubs.back();
    }
    target->nickname = nickname;
    target->encoding = encoding;
    const HubFavorite result = *target;
    const auto saved = save(hubs);
    if (!saved.ok()) {
        m_error = saved.error();
        return Result<HubFavorite, QString>::failure(saved.error());
    }
    return result;
}

Result<Unit, QString> FavoriteHubStore::remove(const QSet<QString> &addresses)
{
    std::vector<HubFavorite> hubs = m_hubs;
    std::erase_if(hubs, [&addresses](const HubFavorite &f) { return addresses.contains(f.address); });
    const auto saved = save(hubs);
    if (!saved.ok())
        m_error = saved.error();
    return saved;
}

void FavoriteHubStore::adoptHubName(const QString &name, const QString &address)
{
    if (name.isEmpty() || !m_writable)
        return;
    std::vector<HubFavorite> hubs = m_hubs;
    for (HubFavorite &f : hubs) {
        if (f.address == address && f.name.isEmpty()) {
            f.name = name;
            (void)save(hubs);
            return;
        }
    }
}
