/*
 * Hands single answers and whole folders to the download store. A file goes there at once,
 * together with its alternate sources; a folder first needs the user's file list, which a
 * coroutine fetches and searches for the folder. Both paths build the remote source through
 * remoteSource(), so a bad address or nickname stops them before anything is queued. Work that
 * outlives a call carries its own weak pointers and a copy of the error callback, never `this`.
 */
#include "BrindleApp/ui/search/SearchResultDownloads.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/remotelists/HubFileListError.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchResultFolder.h"

#include <QCoro/QCoroTask>

SearchResultDownloads::SearchResultDownloads(SearchCenter *center, SingleDownloadStore *downloads)
    : m_center(center), m_downloads(downloads)
{
}

void SearchResultDownloads::fail(const QString &text) const
{
    if (fileListError)
        fileListError(text);
}

bool SearchResultDownloads::downloadResult(const SearchDocument &document, const SearchSource &source,
                                           const DownloadPlace &place)
{
    // The chosen answer must still have a hub store, even if other answers of the same file do;
    // none of them is promoted in its place.
    if (!m_downloads || !m_center || !m_center->store(source)) {
        fail(HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription());
        return false;
    }
    std::vector<DownloadSource> alternates;
    if (source.result.tth) {
        const auto &results = document.results();
        // Has to be spelled exactly like the keys of results.positions, or no group is found and
        // the file is queued without alternates. Root ABC with size 1024 gives "tth:ABC:1024"; the
        // size keeps answers with one root but different sizes apart.
        const QString key = QStringLiteral("tth:") + *source.result.tth + u':' + QString::number(source.result.size);
        if (const auto at = results.positions.constFind(key); at != results.positions.cend()) {
            for (const SearchSource &other : results.groups[size_t(*at)].sources) {
                // The chosen answer is passed separately as the main source, and an answer without
                // a hub store could not be reached now.
                if (other == source || !m_center->store(other))
                    continue;
                alternates.push_back(DownloadQueueScheduler::searchSource(other));
            }
        }
    }
    // Checked before put(), so a refused address or nickname leaves the queue unchanged.
    const auto remote = remoteSource(source);
    if (!remote.ok()) {
        fail(remote.error().errorDescription());
        return false;
    }
    m_downloads->put(source.result, remote.value(), alternates, place, document.magnet());
    return true;
}

Result<RemoteFileListSource, HubError> SearchResultDownloads::remoteSource(const SearchSource &source)
{
    // The address is checked before the nickname, and the first failure is the one returned. The
    // result carries the canonical and accepted texts, not the raw ones from the answer.
    auto address = SourceChecks::shared().canonical(source.hub.address);
    if (!address.ok())
        return Result<RemoteFileListSource, HubError>::failure(address.error());
    auto nickname = SourceChecks::shared().accept(source.result.nick);
    if (!nickname.ok())
        return Result<RemoteFileListSource, HubError>::failure(nickname.error());
    return RemoteFileListSource{source.hub.connectionID, TextPool::hubs().shared(address.value()),
                                TextPool::names().shared(nickname.value())};
}

void SearchResultDownloads::downloadFolder(const SearchSource &source, const DownloadPlace &place)
{
    if (!m_downloads)
        return;
    // Into and Proposed start the fetch directly; the remaining case, Ask, has to get a folder
    // from the user first.
    if (const auto *into = std::get_if<DownloadPlace::Into>(&place.value)) {
        fetchFolder(source, into->folder.toLocalFile());
        return;
    }
    if (std::holds_alternative<DownloadPlace::Proposed>(place.value)) {
        fetchFolder(source, std::nullopt);
        return;
    }
    const QStringList components = SearchResultFolder::path(source.result);
    // Used only in the prompt: components "Music" and "Live" ask about «Live», while an answer
    // without a folder path is named by the user's nickname.
    const QString name = components.isEmpty() ? source.result.nick : components.last();
    // These locals exist to be captured by value. The callback may run after this object has gone,
    // so it builds a fresh one from them and continues there; the error callback has to be copied
    // over by hand, as the constructor does not take it.
    const std::function<void(const QString &)> report = fileListError;
    QPointer<SearchCenter> center = m_center;
    QPointer<SingleDownloadStore> downloads = m_downloads;
    m_downloads->chooseFolder(L10n::tr(ru("Куда сохранить папку «{0}»", name)), {},
                              [center, downloads, report, source](const QString &folder) {
                                  SearchResultDownloads again(center, downloads);
                                  again.fileListError = report;
                                  again.fetchFolder(source, folder);
                              });
}

// An empty `into` means the proposed place. The coroutine is a lambda without captures that
// receives its state as parameters: parameters are copied or moved into the coroutine's frame,
// whereas captures would belong to the temporary lambda and be gone after the first suspension.
void SearchResultDownloads::fetchFolder(SearchSource source, std::optional<QString> into)
{
    // Runs on its own: it may end after the pane that started it has gone.
    [](QPointer<SearchCenter> center, QPointer<SingleDownloadStore> downloads,
       std::function<void(const QString &)> report, SearchSource source, std::optional<QString> into) -> QCoro::Task<> {
        // Capturing `report` by reference works across the wait because both live in the
        // coroutine's frame.
        const auto fail = [&report](const QString &text) {
            if (report)
                report(text);
        };
        // A plain pointer, used up to the start of the fetch and not read again after it.
        HubBrowserStore *hub = center ? center->store(source) : nullptr;
        if (!hub) {
            fail(HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription());
            co_return;
        }
        const auto remote = remoteSource(source);
        if (!remote.ok()) {
            fail(remote.error().errorDescription());
            co_return;
        }
        auto list = co_await HubFileListService::shared().downloadRecovering(remote.value(), hub,
                                                                             ReceivedFileLists::folder(), true);
        if (!list.ok()) {
            fail(list.error().errorDescription());
            co_return;
        }
        const QStringList components = SearchResultFolder::path(source.result);
        // The folder is looked up in the list just received, because the user may have moved or
        // removed it since answering the search. An answer with no path components has nothing to
        // look up and takes the same failure branch.
        const auto node = components.isEmpty() ? std::nullopt : SearchResultFolder::locate(source.result, list.value());
        if (!node) {
            fail(L10n::tr(ru("Папки «{0}» больше нет в списке {1}.",
                             components.isEmpty() ? QString() : components.last(), source.result.nick)));
            co_return;
        }
        // The store may have been destroyed during the wait. The weak pointer shows this, and the
        // fetched list is then dropped without a message.
        if (!downloads)
            co_return;
        downloads->put(list.value(), {*node}, remote.value(),
                       into ? DownloadPlace::into(QUrl::fromLocalFile(*into)) : DownloadPlace::proposed(), std::nullopt);
    }(m_center, m_downloads, fileListError, std::move(source), std::move(into));
}
