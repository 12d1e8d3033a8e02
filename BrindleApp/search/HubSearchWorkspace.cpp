#include "BrindleApp/search/HubSearchWorkspace.h"

#include <set>

std::shared_ptr<HubSearchDocument> HubSearchWorkspace::open()
{
    m_documents.push_back(std::make_shared<HubSearchDocument>());
    return m_documents.back();
}

void HubSearchWorkspace::close(const QUuid &id)
{
    dropRoutesTo(id);
    std::erase_if(m_documents, [&id](const auto &d) { return d->id() == id; });
}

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
    std::erase_if(m_routes, [&documentID](const auto &entry) { return entry.second == documentID; });
}

bool HubSearchWorkspace::accept(const HubSnapshot &snapshot, const QUuid &submissionID, const QUuid &connectionID)
{
    const auto found = m_submissions.constFind(submissionID);
    if (found == m_submissions.constEnd() || found->connectionID != connectionID || !snapshot.search)
        return false;
    const Submission submission = *found;
    if (snapshot.search->generation != submission.afterGeneration + 1 || snapshot.search->request != submission.request)
        return false;
    m_submissions.erase(found);
    const Route route{connectionID, snapshot.search->generation};
    if (const auto earlier = m_routes.find(route); earlier != m_routes.end() && earlier->second != submission.documentID) {
        if (auto *previous = document(earlier->second))
            previous->unbind();
    }
    m_routes[route] = submission.documentID;
    if (auto *doc = document(submission.documentID))
        doc->bind(snapshot.search->generation);
    return true;
}

void HubSearchWorkspace::fail(const QUuid &submissionID, const QString &message)
{
    const auto found = m_submissions.constFind(submissionID);
    if (found == m_submissions.constEnd())
        return;
    const QUuid documentID = found->documentID;
    m_submissions.erase(found);
    if (auto *doc = document(documentID)) {
        dropRoutesTo(documentID);
        doc->fail(message);
    }
}

bool HubSearchWorkspace::install(const HubSnapshot &snapshot, const QUuid &connectionID)
{
    if (!snapshot.search)
        return false;
    const auto route = m_routes.find({connectionID, snapshot.search->generation});
    if (route == m_routes.end())
        return false;
    auto *doc = document(route->second);
    if (!doc)
        return false;
    doc->install(*snapshot.search);
    return true;
}

void HubSearchWorkspace::end(const QUuid &connectionID, const QString &message)
{
    std::set<QUuid> ended;
    for (auto it = m_submissions.begin(); it != m_submissions.end();) {
        if (it->connectionID == connectionID) {
            ended.insert(it->documentID);
            it = m_submissions.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_routes.begin(); it != m_routes.end();) {
        if (it->first.first == connectionID) {
            ended.insert(it->second);
            it = m_routes.erase(it);
        } else {
            ++it;
        }
    }
    // Searches still waiting in the hub's queue belong to the connection too.
    for (const auto &doc : m_documents) {
        if (doc->state() == HubSearchDocument::State::queued && doc->connectionID() == connectionID)
            ended.insert(doc->id());
    }
    for (const QUuid &id : ended) {
        if (auto *doc = document(id))
            doc->interrupt(message);
    }
}
