#pragma once
// The search documents open on one hub store, the searches sent and not yet answered, and the
// routes from a connection's search generation to the document it answers. Main thread only.
#include "BrindleApp/hubs/HubFavorite.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/search/HubSearchDocument.h"

#include <QHash>
#include <QUuid>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class HubSearchWorkspace {
public:
    struct Submission {
        QUuid documentID;
        QUuid connectionID;
        HubSearchRequest request;
        HubFavorite source;
        qint64 afterGeneration = 0;
    };

    const std::vector<std::shared_ptr<HubSearchDocument>> &documents() const { return m_documents; }
    // Opens a new empty document.
    std::shared_ptr<HubSearchDocument> open();
    // Closes a document: it leaves the list and its routes are dropped.
    void close(const QUuid &id);
    HubSearchDocument *document(const QUuid &id) const;

    QHash<QUuid, Submission> &submissions() { return m_submissions; }
    const QHash<QUuid, Submission> &submissions() const { return m_submissions; }

    // Binds the reply's new search generation to the submission's document.
    bool accept(const HubSnapshot &snapshot, const QUuid &submissionID, const QUuid &connectionID);
    void fail(const QUuid &submissionID, const QString &message);
    // Hands the snapshot's search to the document routed to it; whether one took it.
    bool install(const HubSnapshot &snapshot, const QUuid &connectionID);
    // The connection ended: its documents are interrupted, its submissions and routes dropped.
    void end(const QUuid &connectionID, const QString &message);

private:
    using Route = std::pair<QUuid, qint64>;
    void dropRoutesTo(const QUuid &documentID);

    std::vector<std::shared_ptr<HubSearchDocument>> m_documents;
    QHash<QUuid, Submission> m_submissions;
    std::map<Route, QUuid> m_routes;
};
