/*
 * Builds the callbacks that join chat, notices, uploads, the queue, search and the public hub
 * lists without tying their lifetimes together. Stores are captured as QPointers or weak pointers
 * and tested at each call, so a callback may outlive them; the session pool in canRotateIdleHub is
 * a plain reference and must live as long as that callback. discoveryHubs instead shares ownership
 * of its DiscoveryHosts, whose cache fills over repeated calls, so a host turned down now may be
 * accepted on a later call.
 */
#include "BrindleApp/app/shell/ShellHooks.h"

#include "BrindleApp/hublink/HostScope.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubs/ChatText.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>


namespace ShellHooks {

namespace {
QString noticeTitle(const QString &from, const QString &hubTitle)
{
    return L10n::tr(ru("{0} на «{1}»", from, hubTitle));
}
}

ChatLines chatLines(QPointer<SessionLog> log, QPointer<SessionNotifications> notices, std::weak_ptr<ShellHubRegistry> registry)
{
    return [log, notices, registry](const QString &hub, const QList<HubChatMessage> &messages) {
        // Logging needs neither the registry nor the notices, so it comes before the checks that
        // can end the call: chat of a hub the registry does not know is still logged.
        if (log)
            log->chat(messages, hub);
        const std::shared_ptr<ShellHubRegistry> hubs = registry.lock();
        if (!notices || !hubs)
            return;
        const std::optional<ShellHubRegistry::HubFacts> facts = hubs->hub(hub);
        if (!facts)
            return;
        // Private messages first: they are addressed to the user, mentions only name them.
        for (const HubChatMessage &message : messages) {
            // A scope marks a private message. It travels on in the notice, where noticeFilter
            // compares it with the nick of the selected conversation.
            if (!message.scope || message.own)
                continue;
            notices->tell({SessionNotice::privateMessage, noticeTitle(message.from, facts->title), message.text, hub,
                           message.scope});
        }
        for (const HubChatMessage &message : messages) {
            // Skipping scoped messages keeps a private message that contains the nickname from
            // being told a second time as a mention.
            if (message.scope || message.own || !ChatText::mentions(message.text, facts->activeNickname))
                continue;
            notices->tell({SessionNotice::mention, noticeTitle(message.from, facts->title), message.text, hub, std::nullopt});
        }
    };
}

Problem hubProblem(QPointer<SessionLog> log, QPointer<SessionNotifications> notices, std::weak_ptr<ShellHubRegistry> registry)
{
    return [log, notices, registry](const QString &hub, const QString &text) {
        if (log)
            log->system(hub, text);
        // The title falls back in steps: the favourite's name, its address when the name is empty,
        // and the hub string as handed in when there is no favourite or the registry is gone.
        QString title = hub;
        if (const std::shared_ptr<ShellHubRegistry> hubs = registry.lock()) {
            if (const std::optional<HubFavorite> favorite = hubs->favorite(hub))
                title = favorite->name.isEmpty() ? favorite->address : favorite->name;
        }
        if (notices)
            notices->tell({SessionNotice::hubProblem, title, text, hub, std::nullopt});
    };
}

std::function<void(const FinishedTransfer &)> finishedTransfer(QPointer<SessionNotifications> notices, QPointer<SessionLog> log)
{
    return [notices, log](const FinishedTransfer &transfer) {
        if (transfer.direction == FinishedTransfer::Direction::upload) {
            // An upload logs the bytes actually transferred and its first user only, with a dash
            // when the list is empty, since first() needs an element. A download below logs the
            // full size and everyone.
            if (log)
                log->upload(transfer.name, transfer.transferred,
                            transfer.users.isEmpty() ? QStringLiteral("\u2014") : transfer.users.first().nickname);
            return;
        }
        if (notices)
            notices->tell({SessionNotice::finishedDownload, L10n::tr(ru("Загрузка завершена")), transfer.name, std::nullopt,
                           std::nullopt});
        if (log) {
            QStringList people;
            for (const FinishedTransfer::User &user : transfer.users)
                people.append(user.nickname);
            log->download(transfer.name, transfer.size, people, transfer.elapsed);
        }
    };
}

bool pushUploadLimit(ShellHubRegistry &registry, int limit)
{
    // Both ends are allowed: 0 and 1,000,000 pass, -1 and 1,000,001 do not. Sending the value
    // already in force again returns false and publishes nothing.
    if (limit < 0 || limit > maximumUploadLimit || limit == registry.uploadLimit())
        return false;
    // Stored first, because publishUploadLimit takes no value of its own.
    registry.setUploadLimit(limit);
    registry.publishUploadLimit();
    return true;
}

std::function<void(int)> uploadLimit(std::weak_ptr<ShellHubRegistry> registry)
{
    return [registry](int limit) {
        if (const std::shared_ptr<ShellHubRegistry> hubs = registry.lock())
            pushUploadLimit(*hubs, limit);
    };
}

std::function<bool(const FavoriteUserKey &)> alwaysGrants(QPointer<FavoriteUserStore> people)
{
    return [people](const FavoriteUserKey &key) {
        if (!people)
            return false;
        const std::optional<FavoriteUser> user = people->user(key);
        return user && user->grantsSlot;
    };
}

std::function<std::optional<QString>()> holdsAutoConnect(std::function<bool()> legacyIsRunning)
{
    return [legacyIsRunning]() -> std::optional<QString> {
        // An empty `legacyIsRunning` counts as not running; nullopt means nothing holds
        // auto-connect back.
        if (legacyIsRunning && legacyIsRunning())
            return L10n::tr(ru("закрытия EiskaltDC++, иначе хабы увидят клона"));
        return std::nullopt;
    };
}

SessionNotifications::IsShowing noticeFilter(QPointer<WorkspaceTabs> tabs, std::function<bool()> applicationIsActive)
{
    return [tabs, applicationIsActive](const SessionNoticeRequest &request) {
        // While the application is inactive nothing counts as looked at, even if the right page is
        // selected. An unset activity test is treated the same way.
        if (!tabs || !applicationIsActive || !applicationIsActive())
            return false;
        switch (request.kind) {
        case SessionNotice::finishedDownload:
            return tabs->section() == WorkspaceSection::finished;
        // Only the hub's own page shows its problems (the notice bar above its session).
        case SessionNotice::hubProblem:
            return tabs->section() == WorkspaceSection::hubs && tabs->selectedHub() == request.hub;
        case SessionNotice::mention:
            return tabs->section() == WorkspaceSection::hubs && tabs->selectedHub() == request.hub;
        case SessionNotice::privateMessage: {
            if (!request.hub || !request.scope || tabs->section() != WorkspaceSection::messages)
                return false;
            // Hub and nick must both match, as the same nick can belong to different people on two
            // hubs.
            const std::optional<WorkspaceConversation> &selected = tabs->selectedConversation();
            return selected && selected->hub == *request.hub && selected->nick == *request.scope;
        }
        }
        return false;
    };
}

DiscoveryHosts::DiscoveryHosts(Lookup lookup, QObject *parent) : QObject(parent), m_lookup(std::move(lookup))
{
    if (!m_lookup)
        m_lookup = [](const QString &host, QObject *context, std::function<void(QList<QHostAddress>)> done) {
            // A failed lookup is reported as an empty list, which isPublic takes as internal. With
            // `context` given, Qt drops the callback if that object is destroyed first.
            QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) {
                done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
            });
        };
}

bool DiscoveryHosts::isPublic(const QString &host)
{
    // When the text alone settles the matter, neither the cache nor a lookup is needed.
    if (const auto byText = HostScope::internalByText(host))
        return !*byText;
    // Host names ignore case, so "Hub.Example" and "hub.example" share one cache entry and one
    // lookup.
    const QString name = host.toLower();
    if (const auto known = m_internal.constFind(name); known != m_internal.cend())
        return !*known;
    // A bounded number of lookups at once; the rest are asked for at a later turn.
    if (!m_pending.contains(name) && m_pending.size() < 32) {
        // Entered before the lookup starts: a lookup that answers at once removes the name again,
        // whereas entering it afterwards would leave it pending for good. With 32 names pending, a
        // further one is not noted anywhere; it gets false and is tried again when next asked
        // about.
        m_pending.insert(name);
        QPointer<DiscoveryHosts> self(this);
        m_lookup(name, this, [self, name](QList<QHostAddress> addresses) {
            if (!self)
                return;
            self->m_pending.remove(name);
            // One internal address is enough to turn the name down: a name with one public and one
            // private address is stored as internal. So is a name with no addresses, which stays
            // refused while its entry is cached.
            bool internal = addresses.isEmpty();
            for (const QHostAddress &a : addresses)
                internal = internal || HostScope::isInternalAddress(a);
            // Bounds the memory by dropping the whole cache at 4096 names; dropped names answer
            // false again until they are looked up anew.
            if (self->m_internal.size() >= 4096)
                self->m_internal.clear();
            self->m_internal.insert(name, internal);
        });
    }
    return false;
}

std::vector<HubFavorite> discoveryFavorites(bool enabled, const std::vector<PublicHubEntry> &entries, const QString &nickname,
                                            const std::function<bool(const QString &host)> &isPublic)
{
    std::vector<HubFavorite> hubs;
    if (!enabled)
        return hubs;
    for (const PublicHubEntry &entry : entries) {
        const auto address = HubAddress::validating(entry.address);
        if (!address.ok())
            continue;
        // The two tests treat an undecided name differently. `isPublic` from discoveryHubs refuses
        // it until it is resolved, while the default test lets it through, because only a text
        // known to be internal is turned down.
        if (isPublic ? !isPublic(address->host()) : HostScope::internalByText(address->host()).value_or(false))
            continue;
        const std::optional<HubTextEncoding> encoding = entry.connectionEncoding();
        if (!encoding)
            continue;
        HubFavorite favorite;
        favorite.address = address->canonicalURL();
        favorite.nickname = nickname;
        favorite.encoding = rawValue(*encoding);
        favorite.name = entry.name;
        hubs.push_back(std::move(favorite));
    }
    return hubs;
}

std::function<std::vector<HubFavorite>()> discoveryHubs(QPointer<PublicHubListStore> lists, QPointer<HubRegistry> registry,
                                                        std::shared_ptr<DiscoveryHosts> hosts)
{
    // Made once, when the callback is built, so that answers and pending lookups carry over
    // between calls. One made per call would forget them and keep refusing every name that needs a
    // lookup.
    if (!hosts)
        hosts = std::make_shared<DiscoveryHosts>();
    return [lists, registry, hosts] {
        if (!lists || !registry)
            return std::vector<HubFavorite>();
        // The switch, the entries and the nickname are read at each call, so later changes count.
        // Capturing `hosts` by reference is enough because discoveryFavorites uses the function
        // only while it runs.
        return discoveryFavorites(lists->discoveryEnabled(), lists->discoveryEntries(), registry->favorites().defaultNickname(),
                                  [&hosts](const QString &host) { return hosts->isPublic(host); });
    };
}

std::function<QCoro::Task<>()> prepareAutoConnect(QPointer<DownloadQueueStore> queue)
{
    return [queue]() -> QCoro::Task<> {
        // Waits only while a restore is under way: a signal emitted earlier is not repeated for a
        // late listener, so waiting after the end could hold auto-connect back indefinitely.
        if (queue && queue->restoring()) {
            auto restored = qCoro(queue.data(), &DownloadQueueStore::restoreFinished);
            co_await std::move(restored);
        }
    };
}

std::function<QHash<QString, qint64>()> queuedHubWeights(QPointer<DownloadQueueStore> queue)
{
    return [queue] {
        QHash<QString, qint64> weights;
        if (!queue)
            return weights;
        const auto &routes = queue->queue().routes();
        for (auto it = routes.constBegin(); it != routes.constEnd(); ++it) {
            // Several keys can name the same hub, so their sizes add up: two people with 3 and 2
            // entries give it 5. Keys without a hub are skipped, and a hub with nothing queued has
            // no entry rather than a zero.
            if (!it.key().hub.isEmpty())
                weights[it.key().hub] += it.value().size();
        }
        return weights;
    };
}

std::function<bool(const QString &)> canRotateIdleHub(QPointer<UploadServer> server, PeerSessionPool &pool)
{
    return [server, &pool](const QString &address) {
        if (!server)
            return false;
        // A running upload blocks the rotation of every hub, because the records are not compared
        // with `address`; only the pool is asked about this particular hub.
        for (const UploadRecord &record : server->records()) {
            if (record.state == UploadRecord::State::running)
                return false;
        }
        return !pool.usesHub(address);
    };
}

std::function<bool()> shareSettled(QPointer<UploadRendezvous> uploads)
{
    return [uploads] { return !uploads || uploads->hasToldHubsItsShare(); };
}

std::function<std::optional<RemoteFileListSource>(const QUrl &)> cachedListSource(QPointer<HubRegistry> registry,
                                                                                  QString folder)
{
    return [registry, folder](const QUrl &list) -> std::optional<RemoteFileListSource> {
        if (!registry)
            return std::nullopt;
        const std::optional<ReceivedFileLists::Origin> origin = ReceivedFileLists::origin(list.toLocalFile(), folder);
        if (!origin)
            return std::nullopt;
        std::vector<HubBrowserStore *> present;
        // An origin without an address goes straight to the search by nickname alone, which also
        // serves when the recorded hub gives no store.
        if (!origin->address.isEmpty())
            present = registry->stores(origin->nickname, origin->address);
        if (present.empty())
            present = registry->stores(origin->nickname, std::nullopt);
        // Only the first store is considered. If it has no active address, the stored origin below
        // is used, even when other stores were found.
        if (!present.empty() && present.front()->activeAddress()) {
            HubBrowserStore *store = present.front();
            const auto address = SourceChecks::shared().canonical(store->activeAddress()->canonicalURL());
            const auto nickname = SourceChecks::shared().accept(origin->nickname);
            // A refused address or nickname ends the search here; the stored origin is not tried
            // in its place.
            if (!address.ok() || !nickname.ok())
                return std::nullopt;
            return RemoteFileListSource{store->connectionID(), TextPool::hubs().shared(address.value()),
                                        TextPool::names().shared(nickname.value())};
        }
        const auto stored = RemoteFileListSource::stored(origin->address, origin->nickname, QUuid::createUuid());
        if (!stored.ok())
            return std::nullopt;
        return stored.value();
    };
}

std::function<void(const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &)>
listOpened(QPointer<SearchCenter> searches)
{
    return [searches](const DCFileList &list, const QString &, const std::optional<RemoteFileListSource> &source) {
        // Without a source there is no telling whose search answers the list's paths belong to.
        if (!source || !searches)
            return;
        // Runs by itself; the caller does not wait for the matching.
        searches->recoverPaths(list, *source);
    };
}

} // namespace ShellHooks
