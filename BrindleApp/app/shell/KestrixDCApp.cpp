/*
 * Builds the application's long-lived objects in the order they depend on each other and connects
 * them with callbacks. The constructor makes the peer inbox, the hub registry and the search
 * centre first, then the history and the download queue, then uploads, downloads with their
 * scheduler, and last the dock, the limits and the settings views. Callbacks that can run late
 * hold their targets through weak pointers or test the member at the call, because some targets
 * are made after the callback and some are destroyed before it. The hubs, the queue and the
 * uploads meet mainly in these callbacks, so moving a line can leave one of them with a null
 * pointer.
 */
#include "BrindleApp/app/shell/KestrixDCApp.h"

#include "BrindleApp/app/DockBadge.h"
#include "BrindleApp/autosource/ADLRulesStore.h"
#include "BrindleApp/autosource/AlternateSourceHubs.h"
#include "BrindleApp/autosource/AlternateSourceSearch.h"
#include "BrindleApp/autosource/AutoSourceSettings.h"
#include "BrindleApp/app/DockTile.h"
#include "BrindleApp/app/shell/FinishedDownloads.h"
#include "BrindleApp/app/shell/HubRegistryViews.h"
#include "BrindleApp/app/shell/SettingsViews.h"
#include "BrindleApp/app/shell/SharedPeerSessionPool.h"
#include "BrindleApp/app/shell/ShellHooks.h"
#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/foundation/PublishRateLog.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/ChatFilterStore.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/peers/IPFilterStore.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/peers/identity/AdcIdentityStore.h"
#include "BrindleApp/platform/SQLiteFolderFlush.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QDesktopServices>
#include <QUrl>

using namespace std::chrono_literals;

// Gives the path without creating the folder; the constructor does that before the journals use
// it. The queue's journal, the older single-download journal and the transfer history all keep
// their data in this one folder.
QString KestrixDCApp::singleDownloadFolder()
{
    return XdgPaths::appDataDir() + QStringLiteral("/SingleDownload");
}

namespace {
// The hub store a source's connection belongs to, while the registry has it.
std::function<HubBrowserStore *(const RemoteFileListSource &)> resolver(QPointer<HubRegistry> hubs)
{
    // Looks the store up anew on each call, by connection ID and address together, so a caller
    // never keeps a store pointer between calls. Null means that the registry is gone or has no
    // such store.
    return [hubs](const RemoteFileListSource &source) -> HubBrowserStore * {
        return hubs ? hubs->storeFor(source.connectionID, source.address) : nullptr;
    };
}
}

KestrixDCApp::KestrixDCApp(UserDefaults &defaults, Options options, QObject *parent)
    : QObject(parent), m_defaults(defaults)
{
    // Before any store starts a thread that opens a database.
    sqlitefiles::useCheckedFolderFlushes();
    // A wrapper around the process-wide pool. The queue and the shutdown steps get this wrapper,
    // while the scheduler gets the pool itself, so all of them work on the same peer sessions.
    m_pool = std::make_shared<SharedPeerSessionPool>(PeerSessionPool::shared());
    m_tabs = std::make_unique<WorkspaceTabs>();
    m_connectionDraft = std::make_unique<HubConnectionDraft>();
    m_preview = std::make_unique<DownloadPreview>([](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    m_ipFilter = std::make_unique<IPFilterStore>(defaults, IPFilterRules::shared());

    // Made before the registry, which takes a reference to it.
    m_inbox = std::make_unique<PeerInbox>(peerGreeting);
    m_hubs = std::make_unique<HubRegistry>(defaults, *m_inbox, std::move(options.hubs));
    // Copied into many of the callbacks below, which can still be called when the registry is
    // already gone.
    QPointer<HubRegistry> hubs(m_hubs.get());
    // The search centre gets two questions instead of the registry: which hub stores there are
    // now, and which group a hub belongs to. Both are answered at the time of the call, so hubs
    // opened later are found too.
    m_searches = std::make_unique<SearchCenter>(
        [hubs] { return hubs ? hubs->stores() : std::vector<HubBrowserStore *>(); },
        [hubs](const QString &address) -> std::optional<QString> {
            const std::optional<HubFavorite> favorite = hubs ? hubs->favorites().hub(address) : std::nullopt;
            // A hub that is no favourite and a favourite without a group are the same to the
            // search: no group at all.
            if (!favorite || favorite->group.isEmpty())
                return std::nullopt;
            return favorite->group;
        },
        SearchDocument::Timing{}, &defaults);
    // Every hub store the registry makes hears of the peer inbox and this run's TLS identity,
    // which the registry may make later than the store.
    QPointer<PeerInbox> inbox(m_inbox.get());
    // Runs again on each change of the registry and simply assigns both fields anew, so repeating
    // it for a store that already has them does no harm.
    const auto equip = [hubs, inbox] {
        if (!hubs)
            return;
        for (HubBrowserStore *store : hubs->stores()) {
            store->peerInbox = inbox;
            store->tlsIdentity = hubs->tlsIdentity();
        }
    };
    connect(m_hubs.get(), &HubRegistry::changed, this, equip);
    // The signal tells only of later changes; this call covers the stores that exist already.
    equip();
    m_publicHubs = std::make_unique<PublicHubListStore>(defaults);
    m_hubs->publicDiscoveryHubs = ShellHooks::discoveryHubs(m_publicHubs.get(), hubs);
    // Has to come after the search centre, which the workspace view receives, and before the
    // shutdown steps below, which copy the file-list function out of m_registry.
    makeRegistryViews(std::move(options.registry));

    const QString folder = singleDownloadFolder();
    // The folder must exist before the journals and the history below work in it.
    XdgPaths::makePrivateFolder(folder);
    DownloadQueueStore::Options queue;
    m_queueHubs = std::make_shared<RegistryQueueHubs>(m_hubs.get());
    queue.hubs = m_queueHubs;
    queue.journal = DownloadQueueJournal(folder);
    queue.legacy = SingleDownloadJournal(folder);
    queue.pool = m_pool;
    queue.defaults = &defaults;
    // One, two and five minutes.
    queue.sourceRetry = {60s, 120s, 300s};
    // Two mebibytes: 2 × 1024 × 1024 = 2,097,152.
    queue.backgroundRestoreBytes = 2'097'152;
    queue.projectsWhileHidden = false;
    // People the queue waits for are looked up among the hubs' users by the scheduler.
    queue.meetAwaitedPeople = [this] {
        // The scheduler is made later, in makeDownloads(), and itself needs the queue. Until then
        // a call does nothing, which is why the member is tested on each call and not captured
        // now.
        if (m_scheduler)
            m_scheduler->meetAwaitedPeople();
    };
    // Whether a source's hub is connected stays the queue's own check, by the hub's address: the
    // queue asks it for sources remembered from earlier connections too.
    // The history is there before the queue is read: a file found in place at the restore is
    // recorded as finished before its row goes.
    m_history = std::make_unique<TransferHistoryStore>(TransferHistoryJournal(folder));
    queue.recordFinished = FinishedDownloads::recorder(*m_history);
    // The options are moved into the queue, so later code reaches the hub view through
    // m_queueHubs, the second owner kept above.
    m_downloadQueue = std::make_unique<DownloadQueueStore>(std::move(queue));
    // The hubs announce every change of their users too; the queue hears only when the set of
    // connected hubs differs from what it last heard.
    connect(m_hubs.get(), &HubRegistry::changed, m_downloadQueue.get(), [this, heard = QStringList()]() mutable {
        QStringList connected = m_queueHubs->connectedHubs();
        // Sorting makes the comparison independent of the registry's order: hubs B, A and later A,
        // B count as the same set. `heard` starts empty and lives in the connection's own lambda,
        // so the first call that reaches the queue comes when at least one hub is connected.
        connected.sort();
        if (connected == heard)
            return;
        heard = std::move(connected);
        m_downloadQueue->hubsChanged();
    });
    // The delegate's shutdown reaches the queue it may have to restart, the preview copies and
    // the registry it ends last.
    StoreTerminationSteps::Parts parts{m_downloadQueue.get(), m_pool,
                                       []() -> QCoro::Task<> {
                                           DownloadPreview::clearAll();
                                           co_return;
                                       },
                                       m_registry.fileLists};
    // Weak, like the other uses of the registry, so the shutdown steps can find out that it has
    // gone.
    parts.hubs = hubs;
    parts.stopUploads = [this] {
        // The upload server does not exist yet when this callback is made; makeUploads() creates
        // it further down.
        if (!m_uploadServer)
            return;
        QSet<QUuid> running;
        // Collects the IDs of uploads that are running at this moment and stops exactly those;
        // records in another state are not named to the server.
        for (const UploadRecord &record : m_uploadServer->records()) {
            if (record.state == UploadRecord::State::running)
                running.insert(record.id);
        }
        m_uploadServer->stop(running);
    };
    // Has to be made before the delegate, which is given a reference to it.
    m_steps = std::make_unique<StoreTerminationSteps>(std::move(parts));
    m_delegate = std::make_unique<PrototypeDelegate>(*m_steps);

    m_hubs->prepareAutoConnect = ShellHooks::prepareAutoConnect(m_downloadQueue.get());
    m_hubs->queuedHubWeights = ShellHooks::queuedHubWeights(m_downloadQueue.get());
    // The two hooks after this call take the upload server and the rendezvous as plain pointers,
    // so both must exist by then. Set any earlier, the hooks would be given null.
    makeUploads(defaults);
    m_hubs->canRotateIdleHub = ShellHooks::canRotateIdleHub(m_uploadServer.get(), PeerSessionPool::shared());
    m_hubs->shareSettled = ShellHooks::shareSettled(m_uploads.get());
    m_hubs->holdsAutoConnect = ShellHooks::holdsAutoConnect([] { return LegacyImportCommand::legacyIsRunning(); });

    // Files downloaded before are refused when the user skips them (the default).
    m_downloadQueue->attachHistory(m_history->completedIndex());
    m_historyUploads = std::make_unique<HistoryUploads>(m_history.get());
    // A plain pointer that the server does not own; the destructor clears it again before the
    // members go.
    m_uploadServer->history = m_historyUploads.get();
    m_favoriteUsers = std::make_unique<FavoriteUserStore>(defaults);
    QPointer<FavoriteUserStore> people(m_favoriteUsers.get());
    QPointer<DownloadQueueStore> queueStore(m_downloadQueue.get());
    m_hubs->setOnUserChange([people, queueStore](const QString &hub, const HubUserDirectory::Delta &delta) {
        if (people)
            people->observe(hub, delta.arrived, delta.departed, QDateTime::currentDateTime());
        // Someone the queue waits for may have arrived, or a source may have left.
        if (queueStore && (!delta.arrived.isEmpty() || !delta.departed.isEmpty()))
            queueStore->sourcesMayHaveChanged();
    });
    // A password file that cannot be read leaves the store empty and refusing to save; that
    // stays inside the store. The passwords themselves are in the desktop's keyring, read only
    // when a hub asks.
    m_passwords = std::make_shared<HubProfilePasswords>(HubProfilePasswords::defaultPath());
    // The registry's callbacks hold the passwords weakly, so they do not prolong the store's life;
    // each one locks the pointer for as long as it uses it.
    const std::weak_ptr<HubProfilePasswords> passwords(m_passwords);
    m_hubs->remembersPassword = [passwords](const QString &address, const QString &nickname) {
        const auto store = passwords.lock();
        return store && store->remembers(address, nickname);
    };
    m_hubs->readSavedPassword = [passwords](QString address, QString nickname) -> QCoro::Task<SavedPasswordRead> {
        // The locked pointer lives in the coroutine's frame and keeps the store alive until the
        // awaited read has ended. Address and nickname are taken by value for the same reason: a
        // reference could dangle once the coroutine is suspended.
        const auto store = passwords.lock();
        if (!store)
            co_return SavedPasswordRead::failure(QStringLiteral("the password store has gone"));
        co_return co_await store->read(std::move(address), std::move(nickname));
    };
    m_hubs->savedPasswordRefused = [passwords](const QString &address, const QString &nickname) {
        if (const auto store = passwords.lock())
            store->refused(address, nickname);
    };
    m_passwords->start();
    m_uploadServer->slotBook().alwaysGrants = ShellHooks::alwaysGrants(m_favoriteUsers.get());
    m_logs = std::make_unique<SessionLog>(defaults);
    m_notices = std::make_unique<SessionNotifications>(defaults);
    // Needs the queue, the search centre, the upload server and the rendezvous from above, and
    // makes the scheduler that the next line connects. The log must exist before that connection
    // as well.
    makeDownloads(defaults, std::move(options.panels));
    QObject::connect(m_scheduler.get(), &DownloadQueueScheduler::downloadNote, m_logs.get(), &SessionLog::downloadNote);
    m_chatFilter = std::make_unique<ChatFilterStore>(&defaults);
    m_hubs->setChatFilter(m_chatFilter.get());

    // Weak, so the chat, problem and limit hooks built from it do not keep the shell view alive.
    const std::weak_ptr<ShellHubRegistry> shell = m_registry.shell;
    onChatLines = ShellHooks::chatLines(m_logs.get(), m_notices.get(), shell);
    onProblem = ShellHooks::hubProblem(m_logs.get(), m_notices.get(), shell);
    // Takes a copy of the hook as it is now; assigning another function to onChatLines later would
    // not change what the registry calls. The registry hands over a std::vector, the hook wants a
    // QList.
    m_hubs->setOnChatLines([lines = onChatLines](const QString &hub, const std::vector<HubChatMessage> &messages) {
        lines(hub, QList<HubChatMessage>(messages.begin(), messages.end()));
    });
    // The workspace's reportProblem() ends here too, so its problems take the same path to log and
    // notifications as the registry's own.
    m_hubs->onProblem = onProblem;
    // Set after the log and the notifications exist, because the hook receives both as pointers.
    m_history->onFinished = ShellHooks::finishedTransfer(m_notices.get(), m_logs.get());

    m_dockTile = std::make_unique<DockTile>();
    DockBadge::Sources badge;
    badge.registry = m_hubs.get();
    badge.downloads = m_downloadQueue.get();
    // Adds up the unread private messages of the connected hubs. Five unread lines in a hub's main
    // chat and private conversations with two and one give 3.
    badge.unreadMessages = [hubs]() -> qint64 {
        qint64 unread = 0;
        if (!hubs)
            return unread;
        for (const HubBrowserStore *store : hubs->connectedStores()) {
            const HubChatLog &chat = store->chat();
            for (auto it = chat.conversations.constBegin(); it != chat.conversations.constEnd(); ++it) {
                if (!it.key().isEmpty()) // the hub's main chat has no scope; only private ones count
                    unread += it->unread;
            }
        }
        return unread;
    };
    badge.liveDownloads = [queueStore]() {
        std::vector<DockBadge::Connections> live;
        if (queueStore) {
            // Of each live download the badge needs just the connections, so they are moved out
            // and not copied.
            for (DownloadQueueStore::LiveDownload &download : queueStore->liveDownloads())
                live.push_back(std::move(download.connections));
        }
        return live;
    };
    // Gets the tile as a plain pointer, so the tile is made first. The two calls below name the
    // signals that tell it of a change: the registry's and the queue's.
    m_dockBadge = std::make_unique<DockBadge>(std::move(badge), m_dockTile.get(), defaults);
    m_dockBadge->watch(m_hubs.get(), &HubRegistry::changed);
    m_dockBadge->watch(m_downloadQueue.get(), &DownloadQueueStore::willChange);

    m_limits = std::make_unique<TransferLimits>(&defaults, TransferThrottle::upload(), TransferThrottle::download());
    // Hands the limit in force at the start to the shell once; the hook set below takes care of
    // later changes.
    if (m_registry.shell)
        ShellHooks::pushUploadLimit(*m_registry.shell, m_limits->effective().upload);
    m_limits->onUploadLimit = ShellHooks::uploadLimit(shell);

    // From here on, objects are built around references to the registry, the queue, the scheduler
    // and the download store. They have to come after makeDownloads(), since dereferencing the
    // empty pointers before it would be undefined behaviour.
    m_settingsRegistry = std::make_unique<RegistrySettingsView>(*m_hubs);
    m_importRegistry = std::make_unique<RegistryImportView>(*m_hubs);
    m_queueTidy = std::make_unique<QueueTidyView>(*m_downloadQueue, *m_scheduler);
    m_namedPlaces = std::make_unique<NamedPlacesView>(m_downloads->named());
    m_sourcing = std::make_unique<AlternateSourceSearch>(*m_downloadQueue, *m_scheduler, AlternateSourceHubs::registry(*m_hubs),
                                                         defaults);
    m_adl = std::make_unique<ADLRulesStore>(defaults);
    // Files the rules pick go through the same download store as the user's own downloads.
    m_adl->queueThrough(*m_downloads);
    m_alternates = std::make_unique<AlternateSearchSettings>(*m_sourcing);
    m_rules = std::make_unique<ADLRulesSettings>(*m_adl);

    PublishRateHubs publishing;
    publishing.registry = PublishSource::of(QStringLiteral("registry"), m_hubs.get(), &HubRegistry::changed);
    // A function rather than a fixed list, because hubs connect and disconnect during the run;
    // each call gives the stores connected at that time with two signals each, one for the hub and
    // one for its user list.
    publishing.connectedStores = [hubs] {
        QList<PublishRateHubs::Hub> out;
        if (!hubs)
            return out;
        for (HubBrowserStore *store : hubs->connectedStores())
            out.append({store, PublishSource::of(QStringLiteral("hub"), store, &HubBrowserStore::aboutToChange),
                        PublishSource::of(QStringLiteral("users"), &store->users(), &HubUserList::versionChanged)});
        return out;
    };
    // Stands at the end because it takes pointers to objects from all the stages above, among them
    // the share, the rendezvous and the download store.
    PublishRateLog::startIfAsked(publishing, {PublishSource::of(QStringLiteral("queue"), m_downloadQueue.get(), &DownloadQueueStore::willChange),
                                      PublishSource::of(QStringLiteral("server"), m_uploadServer.get(), &UploadServer::recordsChanged),
                                      PublishSource::of(QStringLiteral("share"), m_share.get(), &ShareStore::catalogChanged),
                                      PublishSource::of(QStringLiteral("searches"), &m_uploads->searches(), &ShareSearchResponder::changed),
                                      PublishSource::of(QStringLiteral("favourites"), &m_hubs->favorites(), &FavoriteHubStore::aboutToChange),
                                      PublishSource::of(QStringLiteral("finished"), m_history.get(), &TransferHistoryStore::changed),
                                      PublishSource::of(QStringLiteral("logs"), m_logs.get(), &SessionLog::aboutToChange),
                                      PublishSource::of(QStringLiteral("notices"), m_notices.get(), &SessionNotifications::aboutToChange),
                                      PublishSource::of(QStringLiteral("tabs"), m_tabs.get(), &WorkspaceTabs::changed),
                                      PublishSource::of(QStringLiteral("singles"), m_downloads.get(), &SingleDownloadStore::changed)});
}

// Gives the function to call when a file list has been opened; it hands the list to the search
// centre's hook, the alternate-source search and the rules in turn. It has to be asked for after
// construction: the weak pointers are filled from the members at this moment and would stay null
// if those were made later.
std::function<void(const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &)> KestrixDCApp::listOpened()
{
    auto recover = ShellHooks::listOpened(m_searches.get());
    return [recover, sourcing = QPointer<AlternateSourceSearch>(m_sourcing.get()), adl = QPointer<ADLRulesStore>(m_adl.get())](
               const DCFileList &list, const QString &name, const std::optional<RemoteFileListSource> &source) {
        recover(list, name, source);
        // Matching needs to know whom the list came from, so a list without a source skips this
        // step. The hook before it and the rules after it get such a list all the same.
        if (source && sourcing)
            sourcing->matchOpenedList(list, *source);
        // The rules run by themselves, a slice at a time; the caller does not wait for them.
        if (adl)
            (void)adl->run(list, name, source);
    };
}

void KestrixDCApp::makeRegistryViews(Registry standIns)
{
    HubRegistry *hubs = m_hubs.get();
    m_registry.shell = standIns.shell ? std::move(standIns.shell) : std::make_shared<RegistryShellView>(hubs);
    m_registry.workspace = standIns.workspace ? std::move(standIns.workspace)
                                              : std::make_shared<RegistryWorkspaceView>(hubs, m_searches.get());
    // A function, so the shared service is looked up when it is needed and not while the
    // application is being built.
    m_registry.fileLists = standIns.fileLists ? std::move(standIns.fileLists)
                                              : [] { return &HubFileListService::shared(); };
    QPointer<HubRegistry> weak(hubs);
    m_registry.autoConnectAtLaunch = standIns.autoConnectAtLaunch ? std::move(standIns.autoConnectAtLaunch) : [weak] {
        if (weak)
            weak->autoConnectAtLaunch();
    };
}

// Builds three objects that each lean on the one before: the share index, the upload server that
// reads from the share, and the rendezvous that ties hubs, share and server together.
void KestrixDCApp::makeUploads(UserDefaults &defaults)
{
    ShareStoreOptions share;
    share.readsInBackgroundAbove = shareReadInBackgroundAbove;
    // The list names the CID the hub sessions log in with (both come from the one private ID).
    share.clientID = []() -> std::optional<QString> {
        // A failure to get the identity becomes an empty optional, so the share sees "no client
        // ID" and not the error itself.
        auto cid = AdcIdentityStore::shared().hubClientID();
        return cid ? std::optional<QString>(cid.value()) : std::nullopt;
    };
    const QString storage = ApplicationIdentity::dataURL(QStringLiteral("Share"));
    XdgPaths::makePrivateFolder(storage);
    m_share = std::make_unique<ShareStore>(defaults, ShareIndexStorage(storage), share);
    // Uses the same process-wide upload throttle that TransferLimits receives in the constructor,
    // so a limit set there also holds for this server.
    m_uploadServer = std::make_unique<UploadServer>(UploadShare::of(*m_share), std::nullopt, &defaults, TransferThrottle::upload());
    m_uploads = std::make_unique<UploadRendezvous>(*m_hubs, *m_share, *m_uploadServer);
}

// Connects partly downloaded files to the uploads, then builds the scheduler and the download
// store. The constructor must have made the queue, the search centre and the upload objects first.
void KestrixDCApp::makeDownloads(UserDefaults &defaults, std::shared_ptr<DownloadPanels> panels)
{
    QPointer<DownloadQueueStore> queue(m_downloadQueue.get());
    PartialShareDownloads downloads;
    // Lends a pointer into the queue store, valid only while that store lives; null tells the
    // partial share that there is no queue to read.
    downloads.queue = [queue]() -> const DownloadQueue * { return queue ? &queue->queue() : nullptr; };
    downloads.trees = m_downloadQueue->trees();
    // The runner places partial files by the application's own downloads folder, never by the
    // one chosen in the settings: offers look where the runner put them, before and after the
    // chosen folder changes.
    downloads.downloadsRoot = SingleDownloadDestination::downloadsRoot();
    downloads.legacyPartialURL = [](const SingleDownloadDestination &destination, const QUuid &job) {
        return destination.legacyPartialPath(job);
    };
    m_partial = std::make_unique<PartialShare>(std::move(downloads), defaults);
    QPointer<PartialShare> partial(m_partial.get());
    // The server, its tree requests and the search answers all ask the same PartialShare. Once it
    // is gone they get no offer, no tree and an empty list.
    m_uploadServer->partial = [partial](const QString &tth) -> std::optional<PartialShare::Offer> {
        return partial ? partial->offer(tth) : std::nullopt;
    };
    m_uploadServer->partialTree = [partial](QString tth) -> QCoro::Task<std::optional<QByteArray>> {
        if (!partial)
            co_return std::nullopt;
        co_return co_await partial->tree(std::move(tth));
    };
    m_uploads->searches().partial = [partial] {
        QList<PartialShare::Offer> offers;
        if (!partial)
            return offers;
        // partialOffersAtOnce is handed over as the bound for one answer.
        for (PartialShare::Offer &offer : partial->answerable(partialOffersAtOnce))
            offers.append(std::move(offer));
        return offers;
    };

    QPointer<HubRegistry> hubs(m_hubs.get());
    // Shared by the scheduler and the download store, so both find a source's hub in the same way.
    const auto resolve = resolver(hubs);
    // The scheduler over the shared peer sessions, the registry's hubs and the search answers;
    // the queue hears every change of the pool and of the registry.
    DownloadQueueScheduler::Production scheduling;
    scheduling.queue = m_downloadQueue.get();
    scheduling.pool = &PeerSessionPool::shared();
    scheduling.registry = m_hubs.get();
    scheduling.search = m_searches.get();
    scheduling.resolve = resolve;
    // From this assignment on, the queue's meetAwaitedPeople callback has a scheduler to call.
    m_scheduler = DownloadQueueScheduler::production(std::move(scheduling));

    m_downloads = std::make_unique<SingleDownloadStore>(
        m_downloadQueue.get(),
        [resolve](const RemoteFileListSource &source) -> std::optional<HubFileListError> {
            // The sense is turned round for the store: a usable connection gives an empty
            // optional, and a value is the reason why the source cannot be used now.
            const auto connected = HubFileListService::requireConnection(source, resolve(source));
            if (connected.ok())
                return std::nullopt;
            return connected.error();
        },
        &defaults, std::move(panels));
}

// The body runs before the members are destroyed, so the upload server has let go of its plain
// history pointer by the time m_historyUploads goes.
KestrixDCApp::~KestrixDCApp()
{
    // The upload server outlives the history it reports to; it reports nothing more from here on.
    if (m_uploadServer)
        m_uploadServer->history = nullptr;
}
