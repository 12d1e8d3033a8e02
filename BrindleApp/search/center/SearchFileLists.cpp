/*
 * Fetches one user's file list in a coroutine that reaches the application only through the
 * functions of a `Port`. `fileListFromSearch` chooses its route by the hub's state: download at
 * once, return a kept list, or open the hub, poll until it is connected and download then.
 * `registryPort` builds those functions around a weak pointer to the registry, so each call looks
 * the hub up anew and no store pointer is held between polls. The stop token goes along with
 * downloads and is checked again after the other waits.
 */
#include "BrindleApp/search/center/SearchFileLists.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hublink/HubScheme.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QtConcurrent>

#include <memory>

namespace {
using SearchFileLists::Outcome;

FileListFailure noSettings()
{
    return HubError::rejected(
        L10n::tr(ru("Настройки подключения к этому хабу не найдены. Подключитесь к нему в разделе «Хабы».")));
}

// The registry's key for an address: its canonical form, or the text itself when it is none.
QString keyOf(const QString &address)
{
    const auto parsed = HubAddress::validating(address);
    return parsed.ok() ? parsed->canonicalURL() : address;
}

// The store whose connection is (or last was) at the address, connected or not.
HubBrowserStore *storeAt(HubRegistry &hubs, const QString &key)
{
    // The lookup by key comes first; the scan then finds a store filed under another key whose
    // active address has this canonical form.
    if (HubBrowserStore *live = hubs.store(key))
        return live;
    for (HubBrowserStore *store : hubs.stores())
        if (store->activeAddress() && store->activeAddress()->canonicalURL() == key)
            return store;
    return nullptr;
}

// Takes its arguments by value because the coroutine frame must own them: the caller's references
// may be gone once the download suspends. A missing store is passed on as null, and only a missing
// service ends the call here.
QCoro::Task<Outcome> download(QPointer<HubRegistry> hubs, std::function<HubFileListService *()> service,
                              RemoteFileListSource source, std::stop_token stop, FileListProgress::Report progress)
{
    HubBrowserStore *hub = hubs ? hubs->storeFor(source.connectionID, keyOf(source.address)) : nullptr;
    HubFileListService *lists = service ? service() : nullptr;
    if (!lists)
        co_return Outcome::failure(FileListFailure(HubFileListError::Kind::sourceDisconnected));
    co_return co_await lists->downloadRecovering(std::move(source), hub, ReceivedFileLists::folder(), true,
                                                 std::move(stop), std::move(progress));
}

QCoro::Task<std::optional<DCFileList>> lookUpKept(RemoteFileListSource source, QUrl cacheFolder)
{
    using Found = std::shared_ptr<std::optional<DCFileList>>;
    // The folder is turned into a local path before the worker starts, and the worker gets its own
    // copy of `source`. The shared pointer lets the result pass through the future without copying
    // the list.
    QFuture<Found> looking = QtConcurrent::run([source, folder = cacheFolder.toLocalFile()] {
        return std::make_shared<std::optional<DCFileList>>(ReceivedFileLists::kept(source, folder));
    });
    const Found found = co_await looking;
    co_return std::move(*found);
}

QCoro::Task<> sleepOnTimer(std::chrono::milliseconds wait)
{
    // Waits on the event loop, so the thread keeps handling the connection events that the polling
    // loop is waiting for.
    co_await QCoro::sleepFor(wait);
}
} // namespace

// `port` is used by reference after every suspension, so the caller must keep it alive until the
// task ends. The other arguments live in the coroutine frame.
QCoro::Task<Outcome> SearchFileLists::fileListFromSearch(const Port &port, RemoteFileListSource source, QUrl cacheFolder,
                                                         std::stop_token stop, FileListProgress::Report progress)
{
    HubState state = port.hubState(source.address);
    if (state == HubState::connected) {
        // A failed download is returned as it is; the kept list is tried only when the hub was not
        // connected at the start.
        auto downloaded = co_await port.download(source, stop, progress);
        co_return downloaded;
    }

    auto cached = co_await port.cachedList(source, cacheFolder);
    // Cancellation wins even when the lookup has just found a list.
    if (stop.stop_requested())
        co_return Outcome::failure(FileListFailure::cancelled());
    if (cached) {
        Outcome found(std::move(*cached));
        co_return found;
    }

    // The state is read again because it may have changed during the lookup. A hub that is now
    // connected or busy needs no opening and goes straight to the loop.
    state = port.hubState(source.address);
    if (state == HubState::none || state == HubState::canConnect) {
        const auto settings = port.settings(source.address);
        if (!settings)
            co_return Outcome::failure(noSettings());
        // A stored encoding that cannot be recognised is reported like missing settings, before
        // anything is opened.
        const auto encoding = hubTextEncodingFromRawValue(settings->encoding);
        if (!encoding)
            co_return Outcome::failure(noSettings());
        auto address = HubAddress::validating(source.address);
        if (!address.ok())
            co_return Outcome::failure(FileListFailure(address.error()));
        if (port.isDisabled(address->canonicalURL()))
            co_return Outcome::failure(
                FileListFailure(HubError::rejected(L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")))));
        // The registry fills in a password saved for this address and nickname.
        const HubConnectionConfiguration configuration(*address, settings->nickname, QString(),
                                                       isADC(address->scheme()) ? HubTextEncoding::utf8 : *encoding);
        // Success here does not yet mean connected; the loop below learns that from `hubState`.
        if (auto opened = port.open(configuration); !opened.ok())
            co_return Outcome::failure(FileListFailure(opened.error()));
    }

    // The clock starts after the opening call and is not restarted. It limits the wait for the
    // connection, not the download that follows.
    const auto deadline = port.now() + connectionWait;
    for (;;) {
        // The deadline is tested before the state, so a connection first noticed at 45 seconds or
        // later counts as a failure. With 250 ms between checks there are about 180 rounds. A hub
        // that drops out of `busy` meanwhile is not opened a second time.
        if (port.now() >= deadline)
            co_return Outcome::failure(FileListFailure(HubError::rejected(L10n::tr(
                ru("Не удалось подключиться к хабу за 45 секунд. Проверьте состояние подключения в разделе «Хабы».")))));
        if (stop.stop_requested())
            co_return Outcome::failure(FileListFailure::cancelled());
        if (port.hubState(source.address) == HubState::connected) {
            auto downloaded = co_await port.download(source, stop, progress);
            co_return downloaded;
        }
        co_await port.sleep(poll);
        if (stop.stop_requested())
            co_return Outcome::failure(FileListFailure::cancelled());
    }
}

SearchFileLists::Port SearchFileLists::registryPort(HubRegistry &registry, std::function<HubFileListService *()> service)
{
    QPointer<HubRegistry> hubs(&registry);
    Port port;
    port.hubState = [hubs](const QString &address) {
        // Only the store under the address's key counts here, unlike `settings`, which also
        // searches by active address. Without such a store the state is `none`, which leads to
        // opening the hub.
        HubBrowserStore *store = hubs ? hubs->store(keyOf(address)) : nullptr;
        if (!store)
            return HubState::none;
        if (store->isConnected())
            return HubState::connected;
        return store->canConnect() ? HubState::canConnect : HubState::busy;
    };
    port.download = [hubs, service](const RemoteFileListSource &source, std::stop_token stop,
                                    FileListProgress::Report progress) {
        return ::download(hubs, service, source, std::move(stop), std::move(progress));
    };
    port.cachedList = [](const RemoteFileListSource &source, const QUrl &folder) { return lookUpKept(source, folder); };
    port.settings = [hubs](const QString &address) -> std::optional<Settings> {
        if (!hubs)
            return std::nullopt;
        const QString key = keyOf(address);
        // The first match wins. Favourites and reserve candidates are looked up by the address as
        // written, while the store is looked up by its key.
        if (const auto favorite = hubs->favorites().hub(address))
            return Settings{favorite->nickname, favorite->encoding};
        if (HubBrowserStore *store = storeAt(*hubs, key))
            if (const auto current = store->favoriteForCurrentConnection())
                return Settings{current->nickname, current->encoding};
        for (const HubFavorite &reserve : hubs->reserveCandidates())
            if (reserve.address == address)
                return Settings{reserve.nickname, reserve.encoding};
        return std::nullopt;
    };
    // With the registry gone this answers false; `settings` and `open` are what make the attempt
    // fail then.
    port.isDisabled = [hubs](const QString &canonicalURL) { return hubs && hubs->disabledAddresses().contains(canonicalURL); };
    // The registry's own connect forgets the address's earlier trouble before it opens the hub.
    port.open = [hubs](const HubConnectionConfiguration &configuration) -> Result<Unit, HubError> {
        if (!hubs)
            return Result<Unit, HubError>::failure(HubError::rejected(
                L10n::tr(ru("Настройки подключения к этому хабу не найдены. Подключитесь к нему в разделе «Хабы»."))));
        auto opened = hubs->connect(configuration.address().canonicalURL(), configuration.nickname(),
                                    configuration.password(), configuration.encoding(), false, false);
        if (!opened.ok())
            return Result<Unit, HubError>::failure(opened.error());
        return Unit{};
    };
    port.sleep = sleepOnTimer;
    return port;
}
