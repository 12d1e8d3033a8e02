#pragma once
// The host side of a search pane's download commands: one answer becomes a queue entry through
// the single-download store, with every other live answer of the same file (same root and size)
// as an extra source. Problems reaching the user go to `fileListError`; problems with the file
// itself are the store's message. Main thread only.
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/search/center/DownloadPlace.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"

#include <QPointer>

#include <functional>
#include <optional>


class SearchResultDownloads {
public:
    SearchResultDownloads(SearchCenter *center, SingleDownloadStore *downloads);

    // Where the texts of unreachable users and hubs go (the host's file-list alert).
    std::function<void(const QString &)> fileListError;

    // True once the pick was handed to the download store (its answer is then the store's).
    bool downloadResult(const SearchDocument &document, const SearchSource &source, const DownloadPlace &place);
    // The whole remote folder that holds the answer (or the answer itself when it is a folder):
    // the user's list is fetched, the folder found in it and queued at the place.
    void downloadFolder(const SearchSource &source, const DownloadPlace &place);

    // The live identity of the user behind an answer: the canonical hub address and the checked
    // nickname (both pooled) with the answer's connection; the check's error otherwise.
    static Result<RemoteFileListSource, HubError> remoteSource(const SearchSource &source);

private:
    void fail(const QString &text) const;
    void fetchFolder(SearchSource source, std::optional<QString> into);

    QPointer<SearchCenter> m_center;
    QPointer<SingleDownloadStore> m_downloads;
};
