/*
 * Keeps track of which search document a hub snapshot belongs to. submit() records a submission
 * and starts the document, accept() swaps that submission for a route on the connection, and
 * install() passes later snapshots along the route. Both accept() and install() finish their
 * checks before they change anything, so a refused snapshot leaves the tables and documents as
 * they were. Submissions and routes name documents by id, so fail(), end() and close() must clear
 * the entries that no longer apply.
 */
#include "BrindleApp/search/HubSearchWorkspace.h"

#include "AppLocalization/L10n.h"

#include <QSet>

namespace {
bool ended(HubSnapshot::Phase phase)
{
    return phase == HubSnapshot::Phase::disconnected || phase == HubSnapshot::Phase::error;
}

// Results are only ever appended, a completed or truncated search stays so and the cool-down
// only runs down: anything else is a stale or foreign snapshot.
bool movesForward(const HubSearchSnapshot &shown, const HubSearchSnapshot &next)
{
    if (shown.phase == HubSearchSnapshot::Phase::complete && next.phase != HubSearchSnapshot::Phase::complete)
        return false;
    if (next.remainingCooldownMs > shown.remainingCooldownMs)
        return false;
    if (shown.truncated && !next.truncated)
        return false;
    // This check also protects the loop below, which steps through `next` once for each shown
    // result.
    if (next.results.size() < shown.results.size())
        return false;
    auto a = shown.results.begin();
    auto b = next.results.begin();
    // The shown results must be a prefix of the new ones: after [a, b], the list [a, b, c] passes
    // and [a, c, b] does not.
    for (; a != shown.results.end(); ++a, ++b) {
        if (!(*a == *b))
            return false;
    }
    return true;
}
} // namespace

QString HubSearchWorkspace::text(Failure)
{
    // The number in the message is written out, so a change of maximumDocuments needs a change
    // here too.
    return L10n::tr(ru("Открыто 32 поиска. Закройте ненужный в боковой панели под «Поиском», чтобы создать новый."));
}

std::shared_ptr<HubSearchDocument> HubSearchWorkspace::adopt(std::shared_ptr<HubSearchDocument> document)
{
    // The connection handle is kept by document id so that close() can stop the relay even while
    // someone else still holds the shared document.
    m_changes.insert(document->id(),
                     connect(document.get(), &HubSearchDocument::changed, this, &HubSearchWorkspace::changed));
    m_documents.push_back(document);
    emit changed();
    return document;
}

Result<std::shared_ptr<HubSearchDocument>, HubSearchWorkspace::Failure>
HubSearchWorkspace::create(const HubSearchDraft &draft)
{
    // Documents made by open() count as well and can push the list past the limit, hence >= and
    // not ==.
    if (m_documents.size() >= std::size_t(maximumDocuments))
        return Result<std::shared_ptr<HubSearchDocument>, Failure>::failure(Failure::documentLimit);
    return adopt(std::make_shared<HubSearchDocument>(QUuid::createUuid(), draft));
}

std::shared_ptr<HubSearchDocument> HubSearchWorkspace::open()
{
    return adopt(std::make_shared<HubSearchDocument>());
}

void HubSearchWorkspace::close(const QUuid &id)
{
    // erase() returns the next element, which is why the loop header has no increment; the other
    // loops that erase from a hash work the same way.
    for (auto it = m_submissions.begin(); it != m_submissions.end();)
        it = it->documentID == id ? m_submissions.erase(it) : std::next(it);
    dropRoutesTo(id);
    if (const auto found = m_changes.find(id); found != m_changes.end()) {
        disconnect(*found);
        m_changes.erase(found);
    }
    // By now no submission or route names the document, so listeners see consistent tables. An
    // unknown id causes no signal.
    if (std::erase_if(m_documents, [&id](const auto &d) { return d->id() == id; }) > 0)
        emit changed();
}

// The pointer is not owning: it is good only while the document is held, so look it up again by id
// instead of storing it.
HubSearchDocument *HubSearchWorkspace::document(const QUuid &id) const
{
    for (const auto &d : m_documents) {
        if (d->id() == id)
            return d.get();
    }
    return nullptr;
}

void HubSearchWorkspace::dropRoutesTo(const QUuid &documentID)
{
    for (auto it = m_routes.begin(); it != m_routes.end();)
        it = it->documentID == documentID ? m_routes.erase(it) : std::next(it);
}

std::optional<QUuid> HubSearchWorkspace::submit(const HubSearchRequest &request, const QUuid &documentID,
                                                const HubFavorite &source, const QUuid &connectionID,
                                                qint64 afterGeneration)
{
    for (const Submission &s : std::as_const(m_submissions)) {
        if (s.connectionID == connectionID)
            return std::nullopt;
    }
    // accept() expects the generation after this one. The bound leaves room for that step: 2^53 -
    // 2 plus 1 is 2^53 - 1, still within the range where a double holds every integer exactly.
    if (afterGeneration > maximumGeneration)
        return std::nullopt;
    HubSearchDocument *doc = document(documentID);
    if (!doc || doc->state() == HubSearchDocument::State::submitting ||
        doc->state() == HubSearchDocument::State::searching)
        return std::nullopt;
    const QUuid id = QUuid::createUuid();
    // The submission is stored before begin(), so a handler of any signal sent from there already
    // finds it. The connection's present route stays until accept() replaces it.
    m_submissions.insert(id, {documentID, connectionID, request, source, afterGeneration});
    doc->begin(request, source, connectionID);
    return id;
}

bool HubSearchWorkspace::accept(const HubSnapshot &snapshot, const QUuid &submissionID, const QUuid &connectionID)
{
    const auto found = m_submissions.constFind(submissionID);
    if (found == m_submissions.constEnd() || found->connectionID != connectionID)
        return false;
    // A copy is needed, because the entry is erased below while its request and source are still
    // in use.
    const Submission submission = *found;
    HubSearchDocument *doc = document(submission.documentID);
    if (!doc || !snapshot.validate() || !snapshot.search)
        return false;
    const HubSearchSnapshot &search = *snapshot.search;
    // Equal generation numbers are not enough: the request must be the very one sent, byte for byte.
    if (search.generation != submission.afterGeneration + 1 || !(search.request == submission.request))
        return false;
    const auto route = m_routes.constFind(connectionID);
    // With a route at revision 5 the reply must be at 6 or higher; with no route yet, 1 is enough.
    if (route != m_routes.constEnd() ? snapshot.revision <= route->revision : snapshot.revision <= 0)
        return false;

    m_submissions.erase(m_submissions.find(submissionID));
    // The connection's route is about to pass to this document, so another document still holding
    // it is ended first. A document that searches again on the same connection is not ended.
    if (route != m_routes.constEnd() && route->documentID != submission.documentID) {
        if (HubSearchDocument *previous = document(route->documentID))
            previous->end(L10n::tr(ru("Начат другой поиск.")));
    }
    m_routes.insert(connectionID, {submission.documentID, search.generation, submission.request, snapshot.revision});
    doc->accept(search, submission.source, connectionID);
    // The document gets the results before the end of the session, as one snapshot can carry both.
    if (ended(snapshot.phase))
        end(connectionID, snapshot.displayMessage());
    return true;
}

void HubSearchWorkspace::fail(const QUuid &submissionID, const QString &message)
{
    const auto found = m_submissions.find(submissionID);
    if (found == m_submissions.end())
        return;
    const QUuid documentID = found->documentID;
    m_submissions.erase(found);
    if (HubSearchDocument *doc = document(documentID)) {
        // Routes left from an earlier search go too, or install() could still feed that search's
        // snapshots to the failed document.
        dropRoutesTo(documentID);
        doc->fail(message);
    }
}

bool HubSearchWorkspace::install(const HubSnapshot &snapshot, const QUuid &connectionID)
{
    const auto route = m_routes.find(connectionID);
    if (route == m_routes.end() || snapshot.revision < route->revision)
        return false;
    if (!snapshot.validate() || !snapshot.search)
        return false;
    const HubSearchSnapshot &search = *snapshot.search;
    if (search.generation != route->generation || !(search.request == route->request))
        return false;
    HubSearchDocument *doc = document(route->documentID);
    // The document's present result is the base for comparison, so a document without one takes
    // nothing here.
    if (!doc || !doc->result() || !movesForward(*doc->result(), search))
        return false;
    // A repeat of the same revision passes only if its search is identical. With the route at 5,
    // revision 4 is refused, 5 must match and 6 may add results.
    if (snapshot.revision == route->revision && !(search == *doc->result()))
        return false;
    route->revision = snapshot.revision;
    doc->install(search);
    if (ended(snapshot.phase))
        end(connectionID, snapshot.displayMessage());
    return true;
}

void HubSearchWorkspace::end(const QUuid &connectionID, const std::optional<QString> &message)
{
    QHash<QUuid, QUuid> pending; // document -> connection of its unconfirmed submission
    for (const Submission &s : std::as_const(m_submissions))
        pending.insert(s.documentID, s.connectionID);
    std::vector<HubSearchDocument *> affected;
    QSet<QUuid> affectedIDs;
    for (const auto &doc : m_documents) {
        const auto submission = pending.constFind(doc->id());
        // An unconfirmed submission decides alone which connection a document depends on. If it is
        // pending on B, ending A passes the document over even if connectionID() still gives A.
        const bool hit = submission != pending.constEnd() ? *submission == connectionID
                                                          : doc->connectionID() == connectionID;
        if (hit) {
            affected.push_back(doc.get());
            affectedIDs.insert(doc->id());
        }
    }
    for (auto it = m_submissions.begin(); it != m_submissions.end();)
        it = it->connectionID == connectionID ? m_submissions.erase(it) : std::next(it);
    m_routes.remove(connectionID);
    // Affected documents also lose any routes they have on other connections.
    for (auto it = m_routes.begin(); it != m_routes.end();)
        it = affectedIDs.contains(it->documentID) ? m_routes.erase(it) : std::next(it);
    // The documents are told last, when the tables no longer hold entries for this connection.
    for (HubSearchDocument *doc : affected)
        doc->end(message);
}
