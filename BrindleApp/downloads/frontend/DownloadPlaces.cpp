/*
 * Keeps the favourite folders as a JSON array in the user defaults and builds the download-place
 * menu. The list is read once, in the constructor; add, rename and remove then change the list in
 * memory, write the whole array back and emit changed(), in that order. Adding a place and
 * building the menu compare folders by DownloadPlaceKey::of, so two spellings of one path count as
 * the same place.
 */
#include "BrindleApp/downloads/frontend/DownloadPlaces.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

QString DownloadPlaceKey::of(const QString &folder)
{
    // An empty path would otherwise resolve to the process's working directory.
    if (folder.isEmpty())
        return {};
    // "/data/films/../music/" becomes "/data/music". Only the text is worked on, so symbolic links
    // are not resolved.
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString DownloadPlaceKey::displayName(const QString &folder)
{
    const QString key = of(folder);
    const QString name = QFileInfo(key).fileName();
    return name.isEmpty() ? key : name;
}

QString NamedDownloadPlace::title() const
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? DownloadPlaceKey::displayName(path) : trimmed;
}

bool NamedDownloadPlace::isUsable() const
{
    return DownloadQueueStore::usableRoot(path);
}

NamedDownloadPlaces::NamedDownloadPlaces(UserDefaults *defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    if (!m_defaults)
        return;
    const auto data = m_defaults->data(key);
    if (!data)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isArray())
        return;
    // Collected aside and moved in at the end, so a rejected value leaves the list empty instead
    // of half filled.
    QList<NamedDownloadPlace> places;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        if (!v.isObject() || !o.value(QStringLiteral("name")).isString() || !o.value(QStringLiteral("path")).isString())
            return; // one bad member and the stored value does not decode as a whole
        places.append({QUuid::createUuid(), o.value(QStringLiteral("name")).toString(),
                       o.value(QStringLiteral("path")).toString()});
    }
    m_places = std::move(places);
}

void NamedDownloadPlaces::setPlaces(QList<NamedDownloadPlace> places)
{
    m_places = std::move(places);
    emit changed();
}

NamedDownloadPlace NamedDownloadPlaces::add(const QString &folder)
{
    const QString k = DownloadPlaceKey::of(folder);
    // A folder already listed is returned with the name it has, without a save or a signal.
    for (const NamedDownloadPlace &p : std::as_const(m_places))
        if (DownloadPlaceKey::of(p.path) == k)
            return p;
    // The path is kept as given, not as its key.
    NamedDownloadPlace place{QUuid::createUuid(), DownloadPlaceKey::displayName(folder), folder};
    m_places.append(place);
    save();
    emit changed();
    return place;
}

void NamedDownloadPlaces::rename(const QUuid &id, const QString &name)
{
    // A blank name is ignored, and an unchanged one ends below without a write or a signal.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    for (NamedDownloadPlace &p : m_places) {
        if (p.id != id)
            continue;
        if (p.name == trimmed)
            return;
        p.name = trimmed;
        save();
        emit changed();
        return;
    }
}

void NamedDownloadPlaces::remove(const QSet<QUuid> &ids)
{
    // Ids that match nothing are ignored; only a real removal is saved and signalled.
    const qsizetype removed = m_places.removeIf([&](const NamedDownloadPlace &p) { return ids.contains(p.id); });
    if (removed == 0)
        return;
    save();
    emit changed();
}

void NamedDownloadPlaces::save()
{
    if (!m_defaults)
        return;
    // The array keeps the order of the list.
    QJsonArray array;
    for (const NamedDownloadPlace &p : std::as_const(m_places))
        array.append(QJsonObject{{QStringLiteral("name"), p.name}, {QStringLiteral("path"), p.path}});
    m_defaults->set(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

DownloadPlaceMenu DownloadPlaceMenu::make(const QList<NamedDownloadPlace> &named, const std::optional<QString> &root,
                                          const QStringList &recent)
{
    DownloadPlaceMenu menu;
    // One set of keys serves both sections, and the favourites are entered first. With the
    // favourite "/data/films", the root "/data" and the recent folders "/data/films/" and "/data",
    // the recent section holds only "/data".
    QSet<QString> taken;
    for (const NamedDownloadPlace &p : named) {
        const QString k = DownloadPlaceKey::of(p.path);
        if (taken.contains(k))
            continue;
        taken.insert(k);
        // An unusable favourite stays in the menu, disabled and marked. Its key is taken all the
        // same, so the folder does not come back as an enabled recent one.
        Item item{p.title(), p.path, p.isUsable()};
        if (!item.isEnabled)
            item.title += L10n::tr(ru(" (недоступна)"));
        menu.named.append(item);
    }
    QStringList candidates;
    // Placed ahead of the recent folders, so the root leads that section unless a favourite
    // already has its key.
    if (root)
        candidates.append(*root);
    candidates += recent;
    for (const QString &folder : std::as_const(candidates)) {
        const QString k = DownloadPlaceKey::of(folder);
        if (taken.contains(k))
            continue;
        taken.insert(k);
        menu.recent.append({DownloadPlaceKey::displayName(folder), folder, true});
    }
    return menu;
}
