#include "BrindleApp/ui/search/SearchResultDownloads.h"

#include "BrindleApp/downloads/TextPool.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/remotelists/HubFileListError.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/search/center/SearchCenter.h"

SearchResultDownloads::SearchResultDownloads(SearchCenter *center, SingleDownloadStore *downloads)
    : m_center(center), m_downloads(downloads)
{
}

void SearchResultDownloads::fail(const QString &text) const
{
    if (fileListError)
        fileListError(text);
}

void SearchResultDownloads::downloadResult(const SearchDocument &document, const SearchSource &source,
                                           const DownloadPlace &place)
{
    if (!m_downloads || !m_center || !m_center->store(source)) {
        fail(HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription());
        return;
    }
    std::vector<DownloadSource> alternates;
    if (source.result.tth) {
        const auto &results = document.results();
        const QString key = QStringLiteral("tth:") + *source.result.tth + u':' + QString::number(source.result.size);
        if (const auto at = results.positions.constFind(key); at != results.positions.cend()) {
            for (const SearchSource &other : results.groups[size_t(*at)].sources) {
                if (other == source || !m_center->store(other))
                    continue;
                alternates.push_back(DownloadSource{TextPool::hubs().shared(other.hub.address),
                                                    TextPool::names().shared(other.result.nick),
                                                    u'/' + searchPathComponents(other.result.path).join(u'/')});
            }
        }
    }
    const auto remote = remoteSource(source);
    if (!remote.ok()) {
        fail(remote.error().errorDescription());
        return;
    }
    m_downloads->put(source.result, remote.value(), alternates, place, document.magnet());
}

Result<RemoteFileListSource, HubError> SearchResultDownloads::remoteSource(const SearchSource &source)
{
    auto address = SourceChecks::shared().canonical(source.hub.address);
    if (!address.ok())
        return Result<RemoteFileListSource, HubError>::failure(address.error());
    auto nickname = SourceChecks::shared().accept(source.result.nick);
    if (!nickname.ok())
        return Result<RemoteFileListSource, HubError>::failure(nickname.error());
    return RemoteFileListSource{source.hub.connectionID, TextPool::hubs().shared(address.value()),
                                TextPool::names().shared(nickname.value())};
}
