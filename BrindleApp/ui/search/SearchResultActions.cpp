/*
 * Turns row ids of the results table into concrete answers and passes those to the host's
 * callbacks, the search centre or a hub's store. Each look-up asks the document again, with a
 * predicate that says which answers of the row are acceptable, so a choice reflects the
 * connections of that moment. Document, centre and download store are weak pointers and are tested
 * before use. A hub command that needs input is parked as the pending command between
 * runHubCommand() and sendPending().
 */
#include "BrindleApp/ui/search/SearchResultActions.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/ui/search/SearchResultDownloads.h"

#include <algorithm>

SearchResultActions::SearchResultActions(SearchCenter *center, SearchDocument *document, SingleDownloadStore *downloads,
                                         Host host)
    : m_center(center), m_document(document), m_downloads(downloads), m_host(std::move(host))
{
    // The closure holds `this`, so a copied object would go on asking the one it was copied from.
    // With the centre gone, no answer counts as live.
    isLive = [this](const SearchSource &source) { return m_center && m_center->store(source) != nullptr; };
}

bool SearchResultActions::hubConnected(const SearchSource &source, bool withUser) const
{
    // Found by the hub's address through the host, whereas isLive asks the centre about the answer
    // itself; the two can therefore disagree about one answer.
    HubBrowserStore *store = m_host.hubAt ? m_host.hubAt(source.hub.address) : nullptr;
    if (!store || !store->isConnected())
        return false;
    return !withUser || store->users().directory().users.contains(source.result.nick);
}

std::optional<SearchSource> SearchResultActions::liveSource(const std::optional<QString> &rowID) const
{
    if (!rowID || !m_document)
        return std::nullopt;
    return m_document->results().source(*rowID, isLive);
}

std::optional<SearchSource> SearchResultActions::listSource(const std::optional<QString> &rowID) const
{
    if (!rowID || !m_document)
        return std::nullopt;
    // Three passes, from best to weakest: an answer whose user is in the directory of a connected
    // hub, then one whose hub is connected, then any answer of the row. The last pass can return
    // an answer that is offline, so callers must not take the result as live.
    const auto &results = m_document->results();
    if (auto online = results.source(*rowID, [this](const SearchSource &s) { return hubConnected(s, true); }))
        return online;
    if (auto connected = results.source(*rowID, [this](const SearchSource &s) { return hubConnected(s, false); }))
        return connected;
    return results.source(*rowID);
}

std::vector<SearchSource> SearchResultActions::live(const QSet<QString> &ids) const
{
    // QSet iterates in no fixed order; sorting makes the same selection produce the same sequence
    // of answers. Rows without a live answer drop out, so the result may be shorter than `ids`.
    QStringList sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end()); // plain code-unit order, as the ids are machine texts
    std::vector<SearchSource> chosen;
    for (const QString &id : sorted) {
        if (auto source = liveSource(id))
            chosen.push_back(std::move(*source));
    }
    return chosen;
}

std::vector<SearchSource> SearchResultActions::chosenSources() const
{
    return m_document ? live(m_document->selection()) : std::vector<SearchSource>{};
}

void SearchResultActions::queueRows(const QSet<QString> &ids, const DownloadPlace &place)
{
    if (!m_document)
        return;
    // The selection follows the request even when no row has a live answer and nothing is queued.
    m_document->setSelection(ids);
    const std::vector<SearchSource> chosen = live(ids);
    if (chosen.empty())
        return;
    const Host host = m_host;
    // Only a choice of several answers is handled here; a single one with Ask falls through and
    // leaves the question to the host's callback. The closure keeps copies of the host's callbacks
    // and the chosen answers, so it needs nothing from this object when the folder arrives. Two
    // files and one folder then make two downloadInto calls and one downloadFolder call, all with
    // the same place.
    if (std::holds_alternative<DownloadPlace::Ask>(place.value) && chosen.size() > 1 && m_downloads &&
        host.downloadInto) {
        // One folder for the whole selection, asked once.
        m_downloads->chooseFolder(L10n::tr(ru("Куда сохранить выбранное")), {}, [host, chosen](const QString &folder) {
            const DownloadPlace into = DownloadPlace::into(QUrl::fromLocalFile(folder));
            for (const SearchSource &source : chosen) {
                if (source.result.isDirectory) {
                    if (host.downloadFolder)
                        host.downloadFolder(source, into);
                } else {
                    host.downloadInto(source, into);
                }
            }
        });
        return;
    }
    // A proposed place sends files through `download`, which takes no place; Ask and Into go
    // through `downloadInto`. Folders use `downloadFolder` in either case. An answer whose
    // callback is absent is skipped and the loop goes on.
    const bool proposed = std::holds_alternative<DownloadPlace::Proposed>(place.value);
    for (const SearchSource &source : chosen) {
        if (source.result.isDirectory) {
            if (host.downloadFolder)
                host.downloadFolder(source, place);
        } else if (proposed) {
            if (host.download)
                host.download(source);
        } else if (host.downloadInto) {
            host.downloadInto(source, place);
        }
    }
}

bool SearchResultActions::canDownload(const SearchSource &source) const
{
    if (!m_downloads)
        return false;
    // The hub address and nickname have to pass their checks first, as the store is asked about a
    // complete remote source.
    const auto remote = SearchResultDownloads::remoteSource(source);
    if (!remote.ok())
        return false;
    return m_downloads->canDownload(source.result, remote.value());
}

namespace {
// Finds unfinished queue entries by content, root and size together, not by name or user. A
// folder, an answer without a root or a root that fails validation has no entries.
std::vector<DownloadQueueEntry> unfinished(SingleDownloadStore *downloads, const SearchSource &source)
{
    if (!downloads || !downloads->queue() || source.result.isDirectory || !source.result.tth)
        return {};
    const auto root = TigerTreeRoot::validating(*source.result.tth);
    if (!root)
        return {};
    return downloads->queue()->queue().unfinished(*root, source.result.size);
}
}

bool SearchResultActions::isQueued(const SearchSource &source) const
{
    return !unfinished(m_downloads, source).empty();
}

QStringList SearchResultActions::queuedPlaces(const SearchSource &source) const
{
    const auto entries = unfinished(m_downloads, source);
    // A non-empty list implies that m_downloads is set, because unfinished() returns nothing
    // without it.
    return entries.empty() ? QStringList{} : m_downloads->places(entries);
}

std::optional<QString> SearchResultActions::sharedPath(const SearchSource &source) const
{
    if (source.result.isDirectory || !source.result.tth || !m_host.sharedPathForTTH)
        return std::nullopt;
    return m_host.sharedPathForTTH(*source.result.tth);
}

void SearchResultActions::search()
{
    if (!m_center || !m_document)
        return;
    const auto sent = m_center->search(*m_document);
    // Success is reported as well, as nullopt, so the receiver hears about each attempt and not
    // just the failed ones.
    if (reportError)
        reportError(sent.ok() ? std::nullopt : std::optional<QString>(sent.error().errorDescription()));
}

void SearchResultActions::searchTTH(const QString &root)
{
    HubSearchDraft draft;
    draft.query = root;
    draft.type = HubSearchFileType::tth;
    // The host's openSearch gets the draft when present and this document stays as it is.
    // Otherwise the draft replaces the one of this document, which is then searched itself.
    if (m_host.openSearch) {
        m_host.openSearch(draft);
        return;
    }
    if (!m_document)
        return;
    m_document->setDraft(draft);
    search();
}

std::vector<HubUserCommand> SearchResultActions::hubCommands(const SearchSource &source) const
{
    HubBrowserStore *store = m_center ? m_center->store(source) : nullptr;
    if (!store)
        return {};
    return HubUserCommand::menu(store->userCommands(), HubUserCommandContext::search);
}

void SearchResultActions::runHubCommand(const HubUserCommand &command, const SearchSource &source)
{
    HubBrowserStore *store = m_center ? m_center->store(source) : nullptr;
    if (!store)
        return;
    HubUserCommandSubject subject;
    subject.nickname = source.result.nick;
    // The path as the hub reported it: that is what the hub's command expects.
    subject.filePath = source.result.path;
    // For a folder the size stays unset instead of being given as a number.
    if (!source.result.isDirectory)
        subject.fileSize = source.result.size;
    subject.fileTTH = source.result.tth;
    std::optional<HubUserCommandRequest> request = store->runOrAsk(command, subject);
    // No request means there are no questions to ask, and an earlier pending command is left
    // untouched.
    if (!request)
        return;
    // Store and request are both in place before askPrompts runs, since the callback may read
    // pendingCommand() or call sendPending() straight away.
    m_pendingStore = store;
    m_pending = std::move(request);
    if (askPrompts)
        askPrompts();
}

void SearchResultActions::sendPending(const HubUserCommandSubject &subject)
{
    // The store is held weakly: if it went away while the questions were open, nothing is sent.
    // The request is dropped in either case, so a second call does not send it twice.
    if (m_pending && m_pendingStore)
        m_pendingStore->run(m_pending->command, subject);
    m_pending.reset();
}
