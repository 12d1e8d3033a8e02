#pragma once
// What a search pane does with its results: which answer of a row a download or a file list
// uses, which answers the download buttons queue, how several rows go into one folder, whether
// one answer can be queued now and whether its file is queued already, and a search for more
// sources by root. Nothing is downloaded here: the chosen answers go to the host's callbacks.
// Main thread only.
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/search/center/DownloadPlace.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QWidget;
class HubBrowserStore;

class SearchResultActions {
public:
    // The host's side; an absent callback disables what needs it.
    struct Host {
        std::function<void(const SearchSource &)> download;
        std::function<void(const SearchSource &, const DownloadPlace &)> downloadInto;
        std::function<void(const SearchSource &, const DownloadPlace &)> downloadFolder;
        std::function<void(const SearchSource &)> openUserFileList;
        std::function<void(const HubSearchDraft &)> openSearch;
        // The hub store of a canonical hub address (the registry's), or none.
        std::function<HubBrowserStore *(const QString &)> hubAt;
        // The full local path of the own shared file with this TTH, when the host shares.
        std::function<std::optional<QString>(const QString &)> sharedPathForTTH;
        // The application's sheet that asks a hub command's prompts and sends it with `send`.
        std::function<QDialog *(const HubUserCommandRequest &, std::function<void(const HubUserCommandSubject &)> send,
                                QWidget *parent)>
            commandSheet;
    };

    SearchResultActions(SearchCenter *center, SearchDocument *document, SingleDownloadStore *downloads, Host host);

    // Whether an answer came through a hub connection that is still up; the centre decides
    // unless a test puts its own question here.
    std::function<bool(const SearchSource &)> isLive;
    // Where a search that cannot start reports its error (the pane's error line).
    std::function<void(std::optional<QString>)> reportError;

    const Host &host() const { return m_host; }
    SingleDownloadStore *downloads() const { return m_downloads; }

    std::optional<SearchSource> liveSource(const std::optional<QString> &rowID) const;
    std::optional<SearchSource> listSource(const std::optional<QString> &rowID) const;
    std::vector<SearchSource> chosenSources() const;
    void queueRows(const QSet<QString> &ids, const DownloadPlace &place);
    bool canDownload(const SearchSource &source) const;
    bool isQueued(const SearchSource &source) const;
    QStringList queuedPlaces(const SearchSource &source) const;
    std::optional<QString> sharedPath(const SearchSource &source) const;

    // The hub's own commands for search results, from the hub the answer came through.
    std::vector<HubUserCommand> hubCommands(const SearchSource &source) const;
    // Runs one at once, or, when it asks questions first, makes it the pending command and
    // calls `askPrompts`.
    void runHubCommand(const HubUserCommand &command, const SearchSource &source);
    std::function<void()> askPrompts;
    const std::optional<HubUserCommandRequest> &pendingCommand() const { return m_pending; }
    // Sends the pending command with the answers filled in, through the hub it was asked for.
    void sendPending(const HubUserCommandSubject &subject);
    void clearPending() { m_pending.reset(); }
    void searchTTH(const QString &root);
    // Sends the document's search; an error goes to `reportError`.
    void search();

    // Whether the hub store of the answer's address is up (and knows the nickname, when asked).
    bool hubConnected(const SearchSource &source, bool withUser) const;

private:
    std::vector<SearchSource> live(const QSet<QString> &ids) const;

    QPointer<SearchCenter> m_center;
    QPointer<SearchDocument> m_document;
    QPointer<SingleDownloadStore> m_downloads;
    Host m_host;
    std::optional<HubUserCommandRequest> m_pending;
    QPointer<HubBrowserStore> m_pendingStore;
};
