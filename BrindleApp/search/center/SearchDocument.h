#pragma once
// One search the user runs over several hubs at once: the form and scope, the request last sent,
// one leg per hub that took it (a per-hub search queued in that hub's store), the answers of all
// legs merged into groups of the same file, progress counters and a phase telling the views
// whether answers are still expected. It only watches its legs: a leg's change schedules one
// refresh a moment later, which reads only the answers not read yet. Main thread only.
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/search/HubSearchDocument.h"
#include "BrindleApp/search/SearchResultGroups.h"
#include "BrindleApp/search/center/SearchClock.h"
#include "BrindleApp/search/center/SearchScope.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SearchDocument : public QObject {
    Q_OBJECT
public:
    struct Leg {
        SearchHub hub;
        std::shared_ptr<HubSearchDocument> document;
        QPointer<HubBrowserStore> store;
        QUuid id() const { return document->id(); }
    };
    struct Progress {
        int total = 0;
        int sent = 0;
        int waiting = 0;
        int lost = 0;
        int answered = 0;
        friend bool operator==(const Progress &, const Progress &) = default;
    };
    enum class Phase { idle, searching, arriving, finished, failed };
    struct Timing {
        std::chrono::milliseconds answers{20000};
        std::chrono::milliseconds quiet{30000};
        std::chrono::milliseconds refresh{250};
    };
    struct SourceTarget {
        QString root;
        qint64 size = 0;
        friend bool operator==(const SourceTarget &, const SourceTarget &) = default;
    };
    // The sortable columns of the results table.
    enum class SortKey { folder, name, size, sources, user, userShare, hub, freeSlots };
    struct SortComparator {
        SortKey key = SortKey::user;
        bool ascending = true;
        friend bool operator==(const SortComparator &, const SortComparator &) = default;
    };
    // Where the results table was scrolled to; shared by the views of one run of the search.
    struct ScrollMemory {
        double x = 0;
        double y = 0;
    };

    SearchDocument(QUuid id, HubSearchDraft draft, SearchScope scope, Timing timing,
                   std::shared_ptr<SearchClock> clock = SearchClock::system(), QObject *parent = nullptr);
    ~SearchDocument() override;

    QUuid id() const { return m_id; }
    const HubSearchDraft &draft() const { return m_draft; }
    void setDraft(const HubSearchDraft &draft);
    const SearchScope &scope() const { return m_scope; }
    void setScope(const SearchScope &scope);
    const QSet<QString> &selection() const { return m_selection; }
    void setSelection(const QSet<QString> &selection);
    const std::shared_ptr<ScrollMemory> &scrollMemory() const { return m_scrollMemory; }
    const std::vector<SortComparator> &sortOrder() const { return m_sortOrder; }
    void setSortOrder(const std::vector<SortComparator> &order);
    bool showsInspector() const { return m_showsInspector; }
    void setShowsInspector(bool shows);
    const std::optional<HubSearchRequest> &request() const { return m_request; }
    const std::vector<Leg> &legs() const { return m_legs; }
    // Hands the legs over (the centre withdraws them); the document keeps none.
    std::vector<Leg> takeLegs();
    const Progress &progress() const { return m_progress; }
    Phase phase() const { return m_phase; }
    const std::optional<QDateTime> &startedAt() const { return m_startedAt; }
    const std::optional<QDateTime> &estimatedEnd() const { return m_estimatedEnd; }
    const std::optional<QString> &error() const { return m_error; }
    qint64 revision() const { return m_revision; }
    // Raised by whoever changed the groups in place, so that the views rebuild.
    void raiseRevision();
    const SearchResultGroups &results() const { return m_results; }
    SearchResultGroups &results() { return m_results; }
    const std::optional<SourceTarget> &sourceTarget() const { return m_sourceTarget; }
    void setSourceTarget(std::optional<SourceTarget> target) { m_sourceTarget = std::move(target); }
    // The magnet link the search was opened for, if any; its file name titles the search.
    const std::optional<MagnetLink> &magnet() const { return m_magnet; }
    void setMagnet(std::optional<MagnetLink> magnet);
    const Timing &timing() const { return m_timing; }

    std::function<void(const std::vector<SearchSource> &)> onSources;
    std::function<void(const std::vector<SearchSource> &)> onQueueSources;
    std::function<bool(const HubSearchResult &)> matchesQueuedFile;

    QString title() const;
    // (Re)sends: new legs, empty groups, a new answer window.
    void start(const HubSearchRequest &request, std::vector<Leg> legs);
    void stopObserving();
    void refresh();

signals:
    void changed();

private:
    void scheduleRefresh();
    void updatePhase();
    void handle(const HubSearchResult &result, const Leg &leg, bool &changed, std::vector<SearchSource> &fresh);
    void lockOn(const HubSearchResult &result);

    QUuid m_id;
    HubSearchDraft m_draft;
    SearchScope m_scope;
    QSet<QString> m_selection;
    std::shared_ptr<ScrollMemory> m_scrollMemory = std::make_shared<ScrollMemory>();
    std::vector<SortComparator> m_sortOrder{SortComparator{}};
    bool m_showsInspector = false;
    std::optional<HubSearchRequest> m_request;
    std::vector<Leg> m_legs;
    Progress m_progress;
    Phase m_phase = Phase::idle;
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_estimatedEnd;
    std::optional<QString> m_error;
    qint64 m_revision = 0;
    SearchResultGroups m_results;
    std::optional<SourceTarget> m_sourceTarget;
    Timing m_timing;
    std::shared_ptr<SearchClock> m_clock;
    QHash<QUuid, qsizetype> m_taken;
    QSet<QUuid> m_answeringHubs;
    QHash<QUuid, QMetaObject::Connection> m_legChanges;
    bool m_refreshPending = false;
    std::shared_ptr<void> m_refreshTask;
    std::optional<qint64> m_lastAnswer;
    std::optional<qint64> m_endInstant;
    std::shared_ptr<void> m_phaseTimer;
    std::optional<MagnetLink> m_magnet;
};
