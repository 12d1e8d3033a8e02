#pragma once
// The search documents open on one hub store, the searches sent and not yet confirmed, and per
// connection the route from the helper's current search to the document it answers. A snapshot
// reaches a document only through its submission (the first one) or the connection's route, so
// a late reply or a search started elsewhere never lands in the wrong document. Main thread only.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/search/HubSearchDocument.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class HubSearchWorkspace : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumDocuments = 32;
    static constexpr qint64 maximumGeneration = 9007199254740990LL; // 2^53 - 2

    enum class Failure { documentLimit };
    static QString text(Failure failure);

    struct Submission {
        QUuid documentID;
        QUuid connectionID;
        HubSearchRequest request;
        HubFavorite source;
        qint64 afterGeneration = 0;
    };

    const std::vector<std::shared_ptr<HubSearchDocument>> &documents() const { return m_documents; }
    // A new document for the draft; refused with 32 open.
    Result<std::shared_ptr<HubSearchDocument>, Failure> create(const HubSearchDraft &draft);
    // A new empty document without the limit, for the store's own tests of its queue.
    std::shared_ptr<HubSearchDocument> open();
    // Forgets the document, its submissions and its routes; withdrawing it from the store's
    // queue is the caller's business.
    void close(const QUuid &id);
    HubSearchDocument *document(const QUuid &id) const;

    QHash<QUuid, Submission> &submissions() { return m_submissions; }
    const QHash<QUuid, Submission> &submissions() const { return m_submissions; }

    // Registers a search about to be sent; none when it may not be sent now (another one on the
    // connection is unconfirmed, the document is closed or already running).
    std::optional<QUuid> submit(const HubSearchRequest &request, const QUuid &documentID, const HubFavorite &source,
                                const QUuid &connectionID, qint64 afterGeneration);
    // Binds the helper's reply to the submission's document; whether it did.
    bool accept(const HubSnapshot &snapshot, const QUuid &submissionID, const QUuid &connectionID);
    void fail(const QUuid &submissionID, const QString &message);
    // Hands a status snapshot to the document routed to it; whether one took it.
    bool install(const HubSnapshot &snapshot, const QUuid &connectionID);
    // The connection's session ended: its running searches are interrupted.
    void end(const QUuid &connectionID, const std::optional<QString> &message);

signals:
    // Any change of the list or of one of its documents.
    void changed();

private:
    struct Route {
        QUuid documentID;
        qint64 generation = 0;
        HubSearchRequest request;
        qint64 revision = 0;
    };
    std::shared_ptr<HubSearchDocument> adopt(std::shared_ptr<HubSearchDocument> document);
    void dropRoutesTo(const QUuid &documentID);

    std::vector<std::shared_ptr<HubSearchDocument>> m_documents;
    QHash<QUuid, Submission> m_submissions;
    QHash<QUuid, Route> m_routes;
    QHash<QUuid, QMetaObject::Connection> m_changes;
};
