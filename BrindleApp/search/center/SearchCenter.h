#pragma once
// The one owner of the open multi-hub searches: opens and closes them, sends a search to every
// hub its scope names (one leg per hub, queued in that hub's store), withdraws the legs of a
// search that is sent again or closed, keeps the last ten queries and builds the scope menu.
// The hub registry supplies the hubs through `stores` and the favourite groups through `group`.
// Main thread only.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/search/center/SearchScope.h"

#include "QueueCore/DCFileList.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class UserDefaults;

class SearchCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumDocuments = 32;
    static constexpr int maximumRecentQueries = 10;
    static inline const QString recentQueriesKey = QStringLiteral("search.recentQueries");

    enum class Failure { documentLimit };
    static QString text(Failure failure);

    // The registry's hub stores in its order, connected or not; empty once it is gone.
    using Stores = std::function<std::vector<HubBrowserStore *>()>;
    // The favourite group of the favourite hub with this canonical address, if any.
    using Group = std::function<std::optional<QString>(const QString &address)>;

    SearchCenter(Stores stores, Group group, SearchDocument::Timing timing, QPointer<UserDefaults> defaults = {},
                 std::shared_ptr<SearchClock> clock = SearchClock::system(), QObject *parent = nullptr);
    ~SearchCenter() override;

    const std::vector<std::shared_ptr<SearchDocument>> &documents() const { return m_documents; }
    const QStringList &recentQueries() const { return m_recentQueries; }

    std::function<void(const std::vector<SearchSource> &)> onQueueSources;
    std::function<bool(const HubSearchResult &)> matchesQueuedFile;

    // A full path that a user's own file list reveals for an answer whose path came damaged.
    struct PathReplacement {
        QString original; // the answer's path the replacement was found for
        QString path;
    };
    using PathReplacements = QHash<QString, PathReplacement>; // by source id
    // Matches answers against a file list; runs on a worker thread and ends early, giving nothing,
    // once its stop token is asked to stop. Set by the owner of the file-list matching; while
    // unset, nothing is recovered.
    std::function<PathReplacements(const std::vector<SearchSource> &, const DCFileList &, const RemoteFileListSource &,
                                   std::stop_token)>
        findReplacements;
    // Whether a path lost characters to a wrong text encoding (or may have).
    static bool needsRecovery(const QString &path);

    Result<std::shared_ptr<SearchDocument>, Failure> create(const HubSearchDraft &draft, const SearchScope &scope);
    SearchDocument *document(const QUuid &id) const;
    void close(const QUuid &id);
    // Sends the document's search to its scope; how many hubs took it. The draft's request
    // errors come back unchanged and leave everything as it was.
    Result<int, HubError> search(SearchDocument &document);
    QStringList recentQueries(const QString &matching) const;
    // Forgets every kept query, here and in the stored defaults.
    void clearRecentQueries();
    std::vector<HubBrowserStore *> targets(const SearchScope &scope) const;
    HubBrowserStore *store(const SearchSource &source) const;
    std::vector<SearchScopeOption> scopeOptions(const SearchScope &current, HubBrowserStore *active) const;
    QString title(const SearchScope &scope) const;
    // Writes the full paths a newly arrived file list reveals into that user's answers, in the
    // searches open when the matching ends. Never fails; a failed matching changes nothing. The
    // matching stops once every search it works for is closed, and when the centre goes.
    QCoro::Task<> recoverPaths(DCFileList list, RemoteFileListSource origin);

signals:
    void changed();

private:
    void remember(const HubSearchDraft &draft, const HubSearchRequest &request);
    static void withdraw(const std::vector<SearchDocument::Leg> &legs);

    Stores m_stores;
    Group m_group;
    SearchDocument::Timing m_timing;
    QPointer<UserDefaults> m_defaults;
    std::shared_ptr<SearchClock> m_clock;
    std::vector<std::shared_ptr<SearchDocument>> m_documents;
    QStringList m_recentQueries;
    QHash<QUuid, QMetaObject::Connection> m_changes;
    // A path matching under way and the searches it still works for.
    struct Recovery {
        std::stop_source stop;
        QSet<QUuid> searches;
    };
    std::vector<std::shared_ptr<Recovery>> m_recoveries;
};
