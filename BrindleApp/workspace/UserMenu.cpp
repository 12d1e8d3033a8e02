/*
 * Turns a selection of users into menu entries and carries out the chosen one. The constructor
 * looks the people up in the hub registry once and keeps three results: the one store of a single
 * selection, the people with a store to act through, and the nick and address pairs used as friend
 * keys. The entries are enabled from these results, and the actions check them again before
 * handing over to the commands, which report a line through the context. Matching with the queue
 * goes on as a coroutine, hub by hub, under a shared handle that can stop or silence it.
 */
#include "BrindleApp/workspace/UserMenu.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {
// Goes through a set, so a nick selected on two hubs appears once, and then sorts, because the set
// has no stable order: bob, Ann, bob gives Ann, bob.
QStringList sortedNicks(const QList<UserMenuPerson> &people)
{
    QSet<QString> set;
    for (const UserMenuPerson &p : people)
        set.insert(p.nick);
    QStringList nicks(set.cbegin(), set.cend());
    std::sort(nicks.begin(), nicks.end());
    return nicks;
}

// The selected people reached through one store, so that a single matcher serves them all.
struct MatchGroup {
    QPointer<HubBrowserStore> store; // a hub closed meanwhile is skipped
    QList<UserMenuPerson> people;
};

// One hub's users after another; a cancelled run reports that it stopped and matches no more.
QCoro::Task<> runMatch(QList<MatchGroup> groups, std::optional<QString> capped, UserMenuContext context,
                       std::shared_ptr<UserMenuMatch> handle, std::stop_token stop)
{
    QStringList reports;
    // Goes first, so the final report opens by saying that the selection was cut.
    if (capped)
        reports.append(*capped);
    for (const MatchGroup &group : groups) {
        if (group.people.isEmpty() || !group.store)
            continue;
        if (stop.stop_requested()) {
            reports.append(UserQueueCommands::stopped());
            break;
        }
        UserQueueCommands::MatchOne one = context.queue->matchOn(group.store, stop);
        // Wraps the matcher so that a stop is noticed both before a user's list is asked for and
        // after it has come. In either case the result is the same failure, and an outcome that
        // arrives after the stop is discarded.
        UserQueueCommands::MatchOne guarded = [one, stop](QString nickname) -> QCoro::Task<Result<UserQueueCommands::Matched, UserQueueCommands::Failure>> {
            // The inner lambda captures nothing and takes everything as parameters: a coroutine
            // copies its parameters into its own frame, while captures stay in the lambda object,
            // which may be gone when the coroutine resumes.
            return [](UserQueueCommands::MatchOne inner, std::stop_token token, QString nick)
                       -> QCoro::Task<Result<UserQueueCommands::Matched, UserQueueCommands::Failure>> {
                using Outcome = Result<UserQueueCommands::Matched, UserQueueCommands::Failure>;
                if (token.stop_requested())
                    co_return Outcome::failure({QString(), true});
                QCoro::Task<Outcome> pending = inner(nick);
                Outcome outcome = co_await std::move(pending);
                if (token.stop_requested())
                    co_return Outcome::failure({QString(), true});
                co_return outcome;
            }(one, stop, std::move(nickname));
        };
        // Once the handle is abandoned no progress line is shown, though the match itself may
        // still be running.
        const auto progress = [report = context.report, handle](const QString &line) {
            if (!handle->isAbandoned())
                report(line);
        };
        QCoro::Task<QString> pending = UserQueueCommands::match(sortedNicks(group.people), guarded, progress);
        const QString report = co_await std::move(pending);
        reports.append(report);
        // The group's own report is already added, so a stop during it ends the loop without the
        // extra line used for a stop seen before a group starts.
        if (stop.stop_requested())
            break;
    }
    if (!handle->isAbandoned()) {
        context.report(reports.join(QLatin1Char(' ')));
        context.queueChanged();
    }
    // Reached after a full run, a stop and an abandoned run alike, so whoever holds the handle
    // learns of the end in each case.
    handle->finish();
}
}

UserMenuItems::UserMenuItems(QList<UserMenuPerson> people, UserMenuContext context, bool opensFileList)
    : m_people(std::move(people))
    , m_context(std::move(context))
    , m_opensFileList(opensFileList)
{
    WorkspaceHubRegistry *registry = m_context.registry;
    // Only a selection of exactly one person gets a single store, the first one found; opening a
    // file list and writing a message depend on it.
    if (registry && m_people.size() == 1) {
        const QList<HubBrowserStore *> found = registry->stores(m_people.first().nick, m_people.first().hub);
        m_single = found.isEmpty() ? nullptr : found.first();
    }
    for (const UserMenuPerson &p : m_people) {
        if (registry) {
            const QList<HubBrowserStore *> found = registry->stores(p.nick, p.hub);
            if (!found.isEmpty())
                m_targets.append({p, found.first()});
        }
        // A person with a known hub gets a friend key even when no store is found, so someone on a
        // closed hub can be made a friend but can't be matched or given a slot. Without a hub, the
        // address of the first store found is used.
        if (p.hub) {
            m_friendKeys.append({p.nick, *p.hub});
        } else if (registry) {
            const QList<HubBrowserStore *> found = registry->stores(p.nick, std::nullopt);
            if (!found.isEmpty() && found.first()->activeAddress())
                m_friendKeys.append({p.nick, found.first()->activeAddress()->canonicalURL()});
        }
    }
}

bool UserMenuItems::addsFriends() const
{
    // The empty case is handled apart because `all_of` is true for an empty list, which would
    // offer removal.
    if (m_friendKeys.isEmpty() || !m_context.favorites)
        return true;
    // A mixed selection adds: with two friends and one stranger the answer is true, and removal is
    // offered only when all are friends.
    return !std::all_of(m_friendKeys.cbegin(), m_friendKeys.cend(),
                        [this](const FavoriteUserKey &k) { return m_context.favorites->user(k).has_value(); });
}

QList<UserMenuItem> UserMenuItems::items() const
{
    using K = UserMenuItem::Kind;
    // An entry whose service is missing from the context is left out, while one that merely can't
    // apply to this selection is shown disabled.
    QList<UserMenuItem> out;
    if (m_opensFileList && m_context.openFileList)
        out.append({K::openFileList, L10n::tr(ru("Открыть список файлов")), m_single != nullptr, {}, {}});
    if (m_context.queue)
        out.append({K::match, L10n::tr(ru("Сравнить с очередью")), !m_targets.isEmpty(),
                    L10n::tr(ru("Получить список и сделать пользователя источником для всех файлов очереди, что в нём есть")), {}});
    if (m_context.writeMessage)
        out.append({K::writeMessage, L10n::tr(ru("Написать сообщение")), m_single != nullptr, {}, {}});
    out.append({K::copyNicks, m_people.size() == 1 ? L10n::tr(ru("Скопировать ник")) : L10n::tr(ru("Скопировать ники")),
                !m_people.isEmpty(), {}, {}});
    out.append({K::divider, {}, true, {}, {}});
    if (m_context.favorites)
        out.append({K::friends, addsFriends() ? L10n::tr(ru("Добавить в друзья")) : L10n::tr(ru("Убрать из друзей")),
                    !m_friendKeys.isEmpty(), {}, {}});
    if (m_context.sharing)
        out.append({K::grant, L10n::tr(ru("Дать слот")), !m_targets.isEmpty(), {}, SlotGrants::allCases()});
    if (m_context.queue) {
        out.append({K::divider, {}, true, {}, {}});
        // Needs only nicks and no store, so it stays enabled for people who are on no open hub.
        out.append({K::removeSources, L10n::tr(ru("Убрать из источников очереди")), !m_people.isEmpty(),
                    L10n::tr(ru("Больше не качать у пользователя: он перестаёт быть источником файлов очереди")), {}});
    }
    return out;
}

void UserMenuItems::openFileList() const
{
    if (m_single && m_context.openFileList)
        m_context.openFileList(m_single, m_people.first().nick);
}

std::shared_ptr<UserMenuMatch> UserMenuItems::match() const
{
    // The empty pointer tells the caller that nothing was started and there is no handle to
    // follow.
    if (!m_context.queue || m_targets.isEmpty())
        return {};
    return UserMenuCommands::match(m_targets, m_context);
}

void UserMenuItems::writeMessage() const
{
    if (m_single && m_context.writeMessage)
        m_context.writeMessage(m_single, m_people.first().nick);
}

void UserMenuItems::copyNicks() const
{
    if (!m_people.isEmpty())
        m_context.copy(UserMenuCommands::copiedNicks(m_people));
}

void UserMenuItems::setFriends() const
{
    // The direction is worked out from the favorites as they are at this moment.
    if (m_context.favorites && !m_friendKeys.isEmpty())
        UserMenuCommands::setFriends(m_friendKeys, addsFriends(), *m_context.favorites, m_context);
}

void UserMenuItems::grant(SlotGrant period) const
{
    if (m_context.sharing && !m_targets.isEmpty())
        UserMenuCommands::grant(m_targets, period, m_context);
}

void UserMenuItems::removeSources() const
{
    if (!m_context.queue || m_people.isEmpty())
        return;
    m_context.report(UserQueueCommands::remove(sortedNicks(m_people), m_context.queue->removeOne));
    m_context.queueChanged();
}

QString UserMenuCommands::copiedNicks(const QList<UserMenuPerson> &people) { return sortedNicks(people).join(QLatin1Char('\n')); }

std::shared_ptr<UserMenuMatch> UserMenuCommands::match(const QList<UserMenuTarget> &targets, const UserMenuContext &context)
{
    auto handle = std::make_shared<UserMenuMatch>();
    // Every selected user's list is a fetch over the network: a large selection is cut to the
    // first users rather than queueing hundreds of downloads nobody can stop.
    std::optional<QString> capped;
    QList<UserMenuTarget> taken = targets;
    if (taken.size() > UserMenuMatch::limit) {
        capped = L10n::tr(ru("Сравниваются только первые {0} пользователей из {1}.", UserMenuMatch::limit, taken.size()));
        taken = taken.mid(0, UserMenuMatch::limit);
    }
    // Groups keep the order in which their stores first appear: people on hubs A, B, A give A with
    // two people, then B with one.
    QList<MatchGroup> groups;
    for (const UserMenuTarget &t : taken) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const MatchGroup &x) { return x.store == t.store; });
        if (g == groups.end())
            groups.append({t.store, {t.person}});
        else
            g->people.append(t.person);
    }
    // The task is not awaited: it starts at once and goes on after its object is dropped. That is
    // why `runMatch` takes its arguments by value, and the returned handle is the means to stop
    // it.
    runMatch(std::move(groups), capped, context, handle, handle->token());
    return handle;
}

void UserMenuCommands::setFriends(const QList<FavoriteUserKey> &keys, bool on, FavoriteUserStore &favorites,
                                  const UserMenuContext &context)
{
    if (!on) {
        const QSet<FavoriteUserKey> set(keys.cbegin(), keys.cend());
        if (!set.isEmpty())
            favorites.remove(set);
        context.report(keys.size() == 1 ? L10n::tr(ru("{0} больше не в друзьях.", keys.first().nick))
                                        : L10n::tr(ru("Пользователи убраны из друзей.")));
        return;
    }
    // Keys are added one by one, and the first error ends the loop with its own report; friends
    // added before it stay.
    for (const FavoriteUserKey &key : keys) {
        if (favorites.user(key))
            continue;
        // Hub name and presence come from an open store; without one the friend is added with an
        // empty name and as offline.
        HubBrowserStore *store = context.registry ? context.registry->store(key.hub) : nullptr;
        const QString hubName = store && store->snapshot() ? store->snapshot()->hubName : QString();
        const bool online = store && store->users().directory().users.contains(key.nick);
        const auto address = HubAddress::validating(key.hub);
        if (!address) {
            context.report(address.error().errorDescription());
            return;
        }
        // Checked a second time under the canonical address, since the key may spell the same hub
        // differently and pass the first check.
        if (favorites.user({key.nick, address->canonicalURL()}))
            continue;
        const auto added = favorites.add(key.nick, address->canonicalURL(), FavoriteUserStore::prefix(hubName, 512), online,
                                         QDateTime::currentDateTimeUtc());
        if (!added) {
            context.report(added.error());
            return;
        }
    }
    context.report(keys.size() == 1 ? L10n::tr(ru("{0} теперь в друзьях.", keys.first().nick))
                                    : L10n::tr(ru("Пользователи добавлены в друзья.")));
}

void UserMenuCommands::grant(const QList<UserMenuTarget> &targets, SlotGrant period, const UserMenuContext &context)
{
    // Dereferenced unchecked, so the caller must make sure that sharing is present, as
    // `UserMenuItems::grant` does.
    const UserMenuContext::Sharing &sharing = *context.sharing;
    for (const UserMenuTarget &t : targets) {
        if (!t.store || !t.store->activeAddress())
            continue;
        // The slot is granted before the invitation is sent, so that it comes first when the user
        // answers.
        if (sharing.grantSlot)
            sharing.grantSlot({t.person.nick, t.store->activeAddress()->canonicalURL()}, SlotGrants::duration(period));
        if (sharing.invite)
            sharing.invite(t.person.nick, t.store);
    }
    const QString who = targets.size() == 1 ? targets.first().person.nick
                                            : L10n::tr(ru("{0} пользователям", QLocale().toString(targets.size())));
    // With nothing to advertise the slot is still granted, and only the wording of the report
    // changes.
    if (sharing.hasAdvert && !sharing.hasAdvert())
        context.report(L10n::tr(ru("Слот дан, но раздача сейчас пуста: отдавать нечего.")));
    else
        context.report(L10n::tr(ru("Слот дан: {0}, {1}.", who, SlotGrants::title(period).toLower())));
}
