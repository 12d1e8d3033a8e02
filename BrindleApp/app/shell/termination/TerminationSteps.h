#pragma once
// What the ordered shutdown does to the stores, one call per step, so the order can be checked
// against fakes. StoreTerminationSteps is the one over the application's real stores.
#include <QCoro/QCoroTask>

class TerminationSteps {
public:
    virtual ~TerminationSteps() = default;

    // Writes every transfer history now; false when anything stayed unwritten.
    virtual bool flushHistory() = 0;
    virtual void flushFavoriteUsers() = 0;
    // A live hub session, a hub store with pending work, a file-list transfer or queue work.
    virtual bool hasPendingWork() const = 0;

    virtual QCoro::Task<> stopQueue() = 0;
    virtual QCoro::Task<> clearPreviews() = 0;
    virtual QCoro::Task<> stopFileLists() = 0;
    virtual QCoro::Task<> prepareHubStores() = 0;
    // The live sessions as they are now, stopped one after another.
    virtual QCoro::Task<> stopHubSessions() = 0;

    // After a refused quit: the queue stopped by stopQueue() runs again.
    virtual void restartQueue() = 0;
};
