/*
 * Holds the favorite hubs, their groups and a default nickname in memory and in the user defaults.
 * List edits work on copies of m_hubs and m_groups and hand both to commit, which validates, saves
 * and only then replaces the members, so a failed save leaves the lists as they were. When loading
 * fails, m_writable turns false and commit refuses to write. Hubs are found by exact address, so a
 * caller must pass the same spelling that is stored.
 */
#include "BrindleApp/hubs/FavoriteHubStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QHash>
#include <QUuid>

namespace {
using Done = Result<Unit, QString>;
}

QString FavoriteHubStore::message(Failure failure)
{
    switch (failure) {
    case Failure::missing:
        return L10n::tr(ru("Этого хаба уже нет в избранном."));
    case Failure::full:
        return L10n::tr(ru("В избранном может быть не больше {0} хабов.", QString::number(maximumHubs)));
    case Failure::invalidGroup:
        // Leaves the switch for the return below, which gives the function a value on every path.
        break;
    }
    return L10n::tr(ru("Название группы должно быть непустым, в одну строку и не длиннее 128 байт."));
}

FavoriteHubStore::FavoriteHubStore(UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_repository(defaults)
{
    const auto stored = m_defaults.string(defaultNicknameKey());
    // A stored nickname that no longer passes the check is replaced like a missing one.
    if (stored && isUsableNickname(*stored)) {
        m_defaultNickname = *stored;
    } else {
        const QString hex = QUuid::createUuid().toString(QUuid::Id128).toUpper();
        // "BR_" and ten of the 32 hex digits, 13 characters in all. It is saved at once so that
        // the next start finds the same nickname.
        m_defaultNickname = QStringLiteral("BR_") + hex.left(10);
        m_defaults.set(defaultNicknameKey(), m_defaultNickname);
    }
    const auto loaded = m_repository.load();
    if (loaded) {
        m_hubs = loaded->hubs;
        m_groups = loaded->groups;
    } else {
        // Never overwrite what we could not read.
        m_error = loaded.error();
        // Blocks the lists only: the default nickname has its own key and can still be changed.
        m_writable = false;
    }
}

bool FavoriteHubStore::isUsableNickname(const QString &nickname)
{
    // The loopback address merely fills the configuration. The nickname is thus judged by the same
    // validated() that remember applies.
    const auto local = HubAddress::validating(QStringLiteral("127.0.0.1"));
    return local && HubConnectionConfiguration(*local, nickname, QString(), HubTextEncoding::utf8).validated().ok();
}

bool FavoriteHubStore::setDefaultNickname(const QString &nickname)
{
    if (!isUsableNickname(nickname))
        return false;
    emit aboutToChange();
    m_defaultNickname = nickname;
    m_defaults.set(defaultNicknameKey(), nickname);
    return true;
}

// The one place that saves the lists. Every refusal is returned to the caller; a failed validation
// or save is also kept in m_error, while a refusal for lack of m_writable leaves the load error
// there.
Done FavoriteHubStore::commit(const HubFavorites &candidate)
{
    if (!m_writable)
        return Done::failure(HubFavoritesRepository::message(HubFavoritesRepository::Failure::invalidData));
    auto checked = HubFavoritesRepository::validated(candidate);
    // `checked` is read only when validation succeeded; otherwise its error takes the place of a
    // save result.
    Done saved = checked ? m_repository.save(*checked) : Done::failure(checked.error());
    if (!saved) {
        emit aboutToChange();
        m_error = saved.error();
        return saved;
    }
    emit aboutToChange();
    // The members take the very lists that were saved, so memory and storage agree.
    m_hubs = std::move(checked->hubs);
    m_groups = std::move(checked->groups);
    m_error.reset();
    return Unit{};
}

// Applies `edit` to copies of the hubs with these addresses; unknown addresses are passed over
// without an error.
Done FavoriteHubStore::change(const QSet<QString> &addresses, const std::function<void(HubFavorite &)> &edit)
{
    std::vector<HubFavorite> hubs = m_hubs;
    bool differs = false;
    for (HubFavorite &f : hubs) {
        if (!addresses.contains(f.address))
            continue;
        const HubFavorite before = f;
        edit(f);
        differs = differs || !(f == before);
    }
    // Switching auto-connect on where it is on already ends here: success, no write and no signal.
    if (!differs)
        return Unit{};
    return commit({hubs, m_groups});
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
    using R = Result<HubFavorite, QString>;
    const auto parsed = HubAddress::validating(address);
    if (!parsed)
        return R::failure(parsed.error().errorDescription());
    const auto textEncoding = hubTextEncodingFromRawValue(encoding);
    if (!textEncoding)
        return R::failure(HubFavoritesRepository::message(HubFavoritesRepository::Failure::invalidData));
    const auto configuration = HubConnectionConfiguration(*parsed, nickname, QString(), *textEncoding).validated();
    if (!configuration)
        return R::failure(configuration.error().errorDescription());
    std::vector<HubFavorite> hubs = m_hubs;
    HubFavorite *target = nullptr;
    for (HubFavorite &f : hubs) {
        // The stored address is the canonical one, so different spellings that share it lead to
        // one entry rather than two.
        if (f.address == parsed->canonicalURL()) {
            target = &f;
            break;
        }
    }
    if (!target) {
        hubs.push_back(HubFavorite{parsed->canonicalURL(), {}, {}, {}, {}, {}, false, false, std::nullopt});
        // Taken after push_back, which may move the elements; an earlier pointer into the vector
        // could dangle.
        target = &hubs.back();
    }
    // For a hub already stored just these two fields change; its group, name and flags stay.
    target->nickname = nickname;
    target->encoding = rawValue(*textEncoding);
    const HubFavorite result = *target;
    if (auto saved = commit({hubs, m_groups}); !saved)
        return R::failure(saved.error());
    return result;
}

// Replaces the whole record. The address is the key, so it cannot be changed this way: a new one
// finds nothing and fails.
Done FavoriteHubStore::update(const HubFavorite &favorite)
{
    std::vector<HubFavorite> hubs = m_hubs;
    for (HubFavorite &f : hubs) {
        if (f.address == favorite.address) {
            f = favorite;
            return commit({hubs, m_groups});
        }
    }
    return Done::failure(message(Failure::missing));
}

Result<int, QString> FavoriteHubStore::add(const std::vector<HubFavorite> &records)
{
    QSet<QString> known;
    for (const HubFavorite &f : m_hubs)
        known.insert(f.address);
    std::vector<HubFavorite> hubs = m_hubs;
    for (const HubFavorite &r : records) {
        // Stored hubs win over incoming ones, and the first of several records with one address
        // wins over the rest.
        if (known.contains(r.address))
            continue;
        known.insert(r.address);
        hubs.push_back(r);
    }
    const int added = int(hubs.size() - m_hubs.size());
    if (added == 0)
        return 0;
    // The whole batch is refused when it does not fit; no part of it is added.
    if (qsizetype(hubs.size()) > maximumHubs)
        return Result<int, QString>::failure(message(Failure::full));
    if (auto saved = commit({hubs, m_groups}); !saved)
        return Result<int, QString>::failure(saved.error());
    return added;
}

Result<int, QString> FavoriteHubStore::conform(const std::vector<HubFavorite> &records)
{
    // The pointers refer to elements of `records`, which the caller keeps alive during the call.
    // The first record for an address counts.
    QHash<QString, const HubFavorite *> incoming;
    for (const HubFavorite &r : records) {
        if (!incoming.contains(r.address))
            incoming.insert(r.address, &r);
    }
    std::vector<HubFavorite> hubs = m_hubs;
    QStringList groups = m_groups;
    int changed = 0;
    for (HubFavorite &f : hubs) {
        const HubFavorite *r = incoming.value(f.address);
        // Hubs without a matching record stay as they are, and records without a matching hub are
        // not added.
        if (!r)
            continue;
        const HubFavorite before = f;
        f.nickname = r->nickname;
        f.encoding = r->encoding;
        f.group = r->group;
        f.autoConnect = r->autoConnect;
        f.searchInterval = r->searchInterval;
        // An empty name or description in the record does not wipe the stored one, whereas an
        // empty group does clear the group.
        if (!r->name.isEmpty())
            f.name = r->name;
        if (!r->description.isEmpty())
            f.description = r->description;
        // A group named by a hub must be in the group list too, so a new one is appended in the
        // same commit.
        if (!r->group.isEmpty() && !groups.contains(r->group))
            groups.append(r->group);
        if (!(f == before))
            ++changed;
    }
    if (changed == 0)
        return 0;
    if (auto saved = commit({hubs, groups}); !saved)
        return Result<int, QString>::failure(saved.error());
    // Counts hubs that really differ: of three records, one unknown, one identical and one with a
    // new nickname, the result is 1.
    return changed;
}

Done FavoriteHubStore::remove(const QSet<QString> &addresses)
{
    // Checked here as well as in commit, because a call that matches nothing returns success below
    // and would hide that the list is not writable.
    if (!m_writable)
        return Done::failure(HubFavoritesRepository::message(HubFavoritesRepository::Failure::invalidData));
    std::vector<HubFavorite> hubs = m_hubs;
    std::erase_if(hubs, [&addresses](const HubFavorite &f) { return addresses.contains(f.address); });
    if (hubs.size() == m_hubs.size())
        return Unit{};
    return commit({hubs, m_groups});
}

Done FavoriteHubStore::setAutoConnect(bool on, const QSet<QString> &addresses)
{
    return change(addresses, [on](HubFavorite &f) { f.autoConnect = on; });
}

Done FavoriteHubStore::setHidesShare(bool on, const QSet<QString> &addresses)
{
    return change(addresses, [on](HubFavorite &f) { f.hidesShare = on; });
}

Done FavoriteHubStore::setGroup(const QString &group, const QSet<QString> &addresses)
{
    // An empty group is allowed and takes the hubs out of their group.
    if (!group.isEmpty() && !HubFavoritesRepository::isValidGroup(group))
        return Done::failure(message(Failure::invalidGroup));
    return change(addresses, [&group](HubFavorite &f) { f.group = group; });
}

Done FavoriteHubStore::addGroup(const QString &name)
{
    const QString trimmed = TrimBlanks::horizontalSpace(name).toString();
    if (!HubFavoritesRepository::isValidGroup(trimmed))
        return Done::failure(message(Failure::invalidGroup));
    // Adding a group that exists counts as success, compared with letter case.
    if (m_groups.contains(trimmed))
        return Unit{};
    return commit({m_hubs, m_groups + QStringList{trimmed}});
}

Done FavoriteHubStore::renameGroup(const QString &from, const QString &to)
{
    const QString trimmed = TrimBlanks::horizontalSpace(to).toString();
    if (!HubFavoritesRepository::isValidGroup(trimmed))
        return Done::failure(message(Failure::invalidGroup));
    if (trimmed == from)
        return Unit{};
    std::vector<HubFavorite> hubs = m_hubs;
    for (HubFavorite &f : hubs) {
        // Hubs and group list change in one commit, so no hub is left pointing at the old name.
        if (f.group == from)
            f.group = trimmed;
    }
    QStringList groups = m_groups;
    groups.removeAll(from);
    // The renamed group moves to the end: "A", "B" with "A" renamed to "C" gives "B", "C".
    groups.append(trimmed);
    return commit({hubs, groups});
}

// The hubs of the group stay favorites; they merely end up without a group.
Done FavoriteHubStore::removeGroup(const QString &name)
{
    std::vector<HubFavorite> hubs = m_hubs;
    for (HubFavorite &f : hubs) {
        if (f.group == name)
            f.group.clear();
    }
    QStringList groups = m_groups;
    groups.removeAll(name);
    return commit({hubs, groups});
}

void FavoriteHubStore::adoptHubName(const QString &name, const QString &address)
{
    if (name.isEmpty() || !m_writable)
        return;
    const QString adopted = SessionLog::firstCharacters(name, adoptedNameCharacters);
    (void)change({address}, [&adopted](HubFavorite &f) {
        // Only an empty name is filled, so a name already present is kept and a repeated call
        // saves nothing. The result of change is dropped, yet a failed save still shows in
        // m_error.
        if (f.name.isEmpty())
            f.name = adopted;
    });
}
