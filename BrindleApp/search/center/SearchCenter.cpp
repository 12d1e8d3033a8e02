/*
 * Runs searches that span several hubs, from opening to withdrawal. create() wires a document to
 * the centre; search() turns its draft into one request, picks hubs through targets(), queues a
 * leg in each hub's store and hands the legs to the document, which gathers the answers itself.
 * withdraw() undoes those legs on a resend or a close. A document's changed signal is passed on as
 * the centre's own, so a view can listen in one place. recoverPaths() leaves the main thread for
 * the matching and then walks the open documents afresh, with m_recoveries linking it to close()
 * and the destructor.
 */
#include "BrindleApp/search/center/SearchCenter.h"

#include "BrindleApp/search/center/SearchPathRecovery.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NameOrder.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCollator>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

#include <map>

namespace {
// Nothing while the store has no active address; such a result equals no plain address, so the
// store never matches a hub scope.
std::optional<QString> canonical(const HubBrowserStore &store)
{
    if (!store.activeAddress())
        return std::nullopt;
    return store.activeAddress()->canonicalURL();
}

// Case and diacritics folded away, for matching typed text against remembered queries.
QString folded(const QString &text)
{
    // Decomposition splits a letter from its marks, so that the loop can drop the marks: "Йод"
    // becomes "И", a breve, "од", and comes out as "иод".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_SpacingCombining &&
            c.category() != QChar::Mark_Enclosing)
            out.append(c);
    }
    return out.toCaseFolded();
}

// Label for a hub with no store to give its title: the host of a valid address, otherwise the text
// as it stands.
QString hostOrText(const QString &address)
{
    const auto valid = HubAddress::validating(address);
    return valid ? valid->host() : address;
}
} // namespace

QString SearchCenter::text(Failure)
{
    // The parameter is unused because there is only one failure; the number shown follows
    // maximumDocuments.
    return L10n::tr(ru("Открыто {0} поисков. Закройте ненужный в боковой панели под «Поиском», чтобы начать новый.",
                       QString::number(maximumDocuments)));
}

SearchCenter::SearchCenter(Stores stores, Group group, SearchDocument::Timing timing, QPointer<UserDefaults> defaults,
                           std::shared_ptr<SearchClock> clock, QObject *parent)
    : QObject(parent), m_stores(std::move(stores)), m_group(std::move(group)), m_timing(timing),
      m_defaults(std::move(defaults)), m_clock(std::move(clock))
{
    // A matcher is in place from construction on, but the member is public and may be replaced or
    // emptied; recoverPaths() looks at it anew on each call.
    findReplacements = [](const std::vector<SearchSource> &sources, const DCFileList &list,
                          const RemoteFileListSource &from, std::stop_token stop) {
        return SearchPathRecovery::replacements(sources, list, from, std::move(stop));
    };
    // The stored list is taken whole; it is cut to maximumRecentQueries only when the next query
    // is remembered.
    if (m_defaults) {
        if (const auto stored = m_defaults->stringList(recentQueriesKey))
            m_recentQueries = *stored;
    }
}

SearchCenter::~SearchCenter()
{
    // Documents are shared and may outlive the centre. The QObject base would drop these
    // connections only after the centre's members are gone, so they are cut while everything still
    // exists.
    for (const auto &connection : std::as_const(m_changes))
        disconnect(connection);
    // A matching still running would only hold up the end: nobody takes its result.
    for (const auto &recovery : m_recoveries)
        recovery->stop.request_stop();
}

Result<std::shared_ptr<SearchDocument>, SearchCenter::Failure> SearchCenter::create(const HubSearchDraft &draft,
                                                                                    const SearchScope &scope)
{
    // With 32 searches open the 33rd is refused before anything is created or signalled.
    if (m_documents.size() >= std::size_t(maximumDocuments))
        return Result<std::shared_ptr<SearchDocument>, Failure>::failure(Failure::documentLimit);
    auto document = std::make_shared<SearchDocument>(QUuid::createUuid(), draft, scope, m_timing, m_clock);
    // The download queue's owner may set its callbacks after this search was opened: ask at call time.
    const QPointer<SearchCenter> self(this);
    // The guarded pointer lets a document held elsewhere call this after the centre is gone; the
    // call then does nothing, and the match below answers false.
    document->onQueueSources = [self](const std::vector<SearchSource> &sources) {
        if (self && self->onQueueSources)
            self->onQueueSources(sources);
    };
    document->matchesQueuedFile = [self](const HubSearchResult &result) {
        return self && self->matchesQueuedFile && self->matchesQueuedFile(result);
    };
    // The connection is kept by document id so that close() can cut exactly this one.
    m_changes.insert(document->id(), connect(document.get(), &SearchDocument::changed, this, &SearchCenter::changed));
    m_documents.push_back(document);
    emit changed();
    return document;
}

SearchDocument *SearchCenter::document(const QUuid &id) const
{
    for (const auto &d : m_documents) {
        if (d->id() == id)
            return d.get();
    }
    return nullptr;
}

void SearchCenter::close(const QUuid &id)
{
    SearchDocument *doc = document(id);
    if (!doc)
        return;
    // Observation ends before the legs are withdrawn, so the changes that withdrawal causes in
    // them schedule no refresh. The raw pointer is not used after the erase below, which may
    // release the last reference.
    doc->stopObserving();
    withdraw(doc->takeLegs());
    if (const auto found = m_changes.find(id); found != m_changes.end()) {
        disconnect(*found);
        m_changes.erase(found);
    }
    std::erase_if(m_documents, [&id](const auto &d) { return d->id() == id; });
    // A path matching that worked for this search alone has nobody left to tell.
    for (const auto &recovery : m_recoveries)
        if (recovery->searches.remove(id) && recovery->searches.isEmpty())
            recovery->stop.request_stop();
    emit changed();
}

void SearchCenter::withdraw(const std::vector<SearchDocument::Leg> &legs)
{
    for (const SearchDocument::Leg &leg : legs) {
        if (!leg.store)
            continue;
        // A leg was queued under its own document's id, so that one id undoes both the queue entry
        // and the per-hub document. A leg whose store is gone has neither left to undo.
        leg.store->cancelQueuedSearch(leg.id());
        leg.store->searches().close(leg.id());
    }
}

std::vector<HubBrowserStore *> SearchCenter::targets(const SearchScope &scope) const
{
    // Keeps the order the stores come in and skips those not connected. With no store source set,
    // the result is empty.
    std::vector<HubBrowserStore *> out;
    for (HubBrowserStore *store : m_stores ? m_stores() : std::vector<HubBrowserStore *>{}) {
        if (!store || !store->isConnected())
            continue;
        const auto address = canonical(*store);
        switch (scope.kind) {
        case SearchScope::Kind::connected: out.push_back(store); break;
        case SearchScope::Kind::hub:
            if (address == scope.value)
                out.push_back(store);
            break;
        case SearchScope::Kind::group:
            // A hub outside every group yields no name and so cannot equal the wanted one.
            if (address && m_group && m_group(*address) == scope.value)
                out.push_back(store);
            break;
        }
    }
    return out;
}

Result<int, HubError> SearchCenter::search(SearchDocument &document)
{
    // A faulty draft is turned down before the old legs are touched, so the previous run goes on
    // undisturbed.
    const auto request = document.draft().request();
    if (!request)
        return Result<int, HubError>::failure(request.error());
    // A document this centre no longer holds, such as one closed while a view still keeps it, is
    // not sent: legs given to it could not be withdrawn by close().
    if (this->document(document.id()) != &document)
        return 0;
    // The query is remembered even if no hub takes it afterwards.
    remember(document.draft(), *request);
    // Same order as in close(): stop watching first, or withdrawing the old legs would schedule
    // refreshes for a run that is being replaced.
    document.stopObserving();
    withdraw(document.takeLegs());

    std::vector<SearchDocument::Leg> legs;
    for (HubBrowserStore *store : targets(document.scope())) {
        const auto address = canonical(*store);
        // A leg is labelled with its hub's address, so a store without one is passed over.
        if (!address)
            continue;
        auto created = store->searches().create(document.draft());
        if (!created)
            continue;
        const std::shared_ptr<HubSearchDocument> leg = *created;
        SearchHub hub{*address, store->title(), store->connectionID()};
        // The per-hub document has to exist first, since its id names the queue entry. If the
        // store does not take the search, the document is closed again and leaves no leg.
        if (store->queueSearch(*request, leg->id()))
            legs.push_back({hub, leg, QPointer<HubBrowserStore>(store)});
        else
            store->searches().close(leg->id());
    }
    const int count = int(legs.size());
    // Called even with no legs: the document then shows its error and the failed phase, while the
    // caller gets a successful result of 0.
    document.start(*request, std::move(legs));
    return count;
}

void SearchCenter::remember(const HubSearchDraft &draft, const HubSearchRequest &request)
{
    const QString query = draft.query.trimmed();
    // Roots are looked up, not typed: they would only push real queries out of the list.
    if (request.filter.type == HubSearchFileType::tth || query.isEmpty())
        return;
    // The newest query goes first and replaces an older one that differs only in case: searching
    // "linux" with "Linux, bsd" kept gives "linux, bsd".
    QStringList next{query};
    for (const QString &q : std::as_const(m_recentQueries)) {
        if (q.compare(query, Qt::CaseInsensitive) != 0)
            next.push_back(q);
    }
    while (next.size() > maximumRecentQueries)
        next.removeLast();
    m_recentQueries = next;
    if (m_defaults)
        m_defaults->set(recentQueriesKey, m_recentQueries);
    emit changed();
}

void SearchCenter::clearRecentQueries()
{
    m_recentQueries.clear();
    if (m_defaults)
        m_defaults->remove(recentQueriesKey);
    emit changed();
}

QStringList SearchCenter::recentQueries(const QString &matching) const
{
    const QString text = matching.trimmed();
    if (text.isEmpty())
        return m_recentQueries;
    const QString needle = folded(text);
    QStringList out;
    for (const QString &q : m_recentQueries) {
        // Text equal to the typed one apart from case is left out, as it offers nothing new. That
        // test does not fold marks, so typing "елка" still offers "ёлка".
        if (folded(q).contains(needle) && q.compare(text, Qt::CaseInsensitive) != 0)
            out.push_back(q);
    }
    return out;
}

HubBrowserStore *SearchCenter::store(const SearchSource &source) const
{
    // Both the connection and the address must match: a store that has since moved to another hub
    // is not the one the answer came from.
    for (HubBrowserStore *store : m_stores ? m_stores() : std::vector<HubBrowserStore *>{}) {
        if (store && store->connectionID() == source.hub.connectionID && store->isConnected() &&
            canonical(*store) == source.hub.address)
            return store;
    }
    return nullptr;
}

std::vector<SearchScopeOption> SearchCenter::scopeOptions(const SearchScope &current, HubBrowserStore *active) const
{
    const std::vector<HubBrowserStore *> connected = targets(SearchScope::connected());
    std::vector<SearchScopeOption> out;
    out.push_back({SearchScope::connected(), L10n::tr(ru("Все хабы ({0})", QString::number(connected.size()))),
                   int(connected.size())});

    // Counts connected hubs per group; hubs without a group, or with an empty group name, add
    // nothing.
    std::map<QString, int> counts;
    for (HubBrowserStore *store : connected) {
        const auto address = canonical(*store);
        if (!address || !m_group)
            continue;
        if (const auto name = m_group(*address); name && !name->isEmpty())
            ++counts[*name];
    }
    // The chosen group stays in the menu with a count of 0 even when none of its hubs is
    // connected, so the current choice does not vanish.
    if (current.kind == SearchScope::Kind::group && !counts.contains(current.value))
        counts[current.value] = 0;
    QStringList names;
    for (const auto &[name, count] : counts)
        names.push_back(name);
    const QCollator &collator = NameOrder::collator();
    // The collator may rate two different names as equal; the plain comparison then decides, which
    // keeps the menu order the same from call to call.
    std::sort(names.begin(), names.end(), [&collator](const QString &a, const QString &b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    for (const QString &name : names) {
        const int count = counts[name];
        out.push_back({SearchScope::group(name), L10n::tr(ru("Группа «{0}» ({1})", name, QString::number(count))),
                       count});
    }

    QStringList addresses;
    if (active && active->isConnected() && canonical(*active))
        addresses.push_back(*canonical(*active));
    // At most two hubs are listed, the active one and the chosen one, and a hub that is both
    // appears once.
    if (current.kind == SearchScope::Kind::hub && !addresses.contains(current.value))
        addresses.push_back(current.value);
    for (const QString &address : addresses) {
        const auto found = std::find_if(connected.begin(), connected.end(),
                                        [&address](HubBrowserStore *s) { return canonical(*s) == address; });
        if (found != connected.end())
            out.push_back({SearchScope::hub(address), (*found)->title(), 1});
        else
            out.push_back({SearchScope::hub(address), hostOrText(address), 0});
    }
    return out;
}

QString SearchCenter::title(const SearchScope &scope) const
{
    switch (scope.kind) {
    case SearchScope::Kind::connected: return L10n::tr(ru("Все хабы"));
    case SearchScope::Kind::group: return L10n::tr(ru("Группа «{0}»", scope.value));
    case SearchScope::Kind::hub:
        // Unlike the menu, this looks at every store, connected or not, so a hub that dropped out
        // keeps its title as long as its store exists.
        for (HubBrowserStore *store : m_stores ? m_stores() : std::vector<HubBrowserStore *>{}) {
            if (store && canonical(*store) == scope.value)
                return store->title();
        }
        return hostOrText(scope.value);
    }
    return {};
}

bool SearchCenter::needsRecovery(const QString &path)
{
    return SearchPathRecovery::needsRecovery(path);
}

QCoro::Task<> SearchCenter::recoverPaths(DCFileList list, RemoteFileListSource origin)
{
    std::vector<SearchSource> candidates;
    auto recovery = std::make_shared<Recovery>();
    for (const auto &document : m_documents) {
        for (const SearchGroup &group : document->results().groups) {
            for (const SearchSource &s : group.sources) {
                // A list without a hub address is matched by nickname alone, on all hubs.
                const bool sameHub = origin.address.isEmpty() || origin.address == s.hub.address;
                // Nicknames compare byte for byte: no folding of case or form.
                const bool sameUser = origin.nickname == s.result.nick;
                // A file needs its root hash to be a candidate, a folder does not. Answers already
                // recovered are not matched again.
                if (sameHub && sameUser && (s.result.isDirectory || s.result.tth) && !s.recoveredPath &&
                    needsRecovery(s.result.path)) {
                    candidates.push_back(s);
                    recovery->searches.insert(document->id());
                }
            }
        }
    }
    if (candidates.empty() || !findReplacements)
        co_return;
    const QPointer<SearchCenter> self(this);
    auto find = findReplacements;
    // Registered before the work starts, so that close() and the destructor can reach its stop
    // source while it runs.
    m_recoveries.push_back(recovery);
    // Matching a whole file list can take long: off the main thread, on copies.
    QFuture<PathReplacements> work = QtConcurrent::run([find, candidates = std::move(candidates),
                                                        list = std::move(list), origin,
                                                        stop = recovery->stop.get_token()] {
        try {
            return find(candidates, list, origin, stop);
        } catch (...) {
            // A matcher that throws counts as one that found nothing, so the awaiting coroutine
            // never sees the exception.
            return PathReplacements();
        }
    });
    // The centre may be destroyed during this wait, so no member is touched until the guarded
    // pointer has been checked.
    const PathReplacements found = co_await work;
    if (!self)
        co_return;
    // Removed ahead of the stop check, so a cancelled matching leaves no entry behind either.
    std::erase(self->m_recoveries, recovery);
    if (found.isEmpty() || recovery->stop.stop_requested())
        co_return;
    for (const auto &document : self->m_documents) {
        bool touched = false;
        for (SearchGroup &group : document->results().groups) {
            for (SearchSource &s : group.sources) {
                const auto entry = found.constFind(s.id);
                // A search may have been sent again during the wait, so the id alone is not
                // enough: the answer must still carry the path the replacement was found for. An
                // equal recovered path is skipped to spare the views a needless rebuild.
                if (entry == found.constEnd() || entry->original != s.result.path || s.recoveredPath == entry->path)
                    continue;
                s.recoveredPath = entry->path;
                touched = true;
            }
        }
        if (touched)
            document->raiseRevision();
    }
}
