#pragma once
// Shutdown steps that record their order; each asynchronous step yields to the event loop once,
// as the real ones do while they wait.
#include "BrindleApp/app/shell/termination/TerminationSteps.h"

#include <QCoro/QCoroTimer>
#include <QStringList>

#include <chrono>
#include <functional>

class FakeTerminationSteps : public TerminationSteps {
public:
    bool flushHistory() override
    {
        record(QStringLiteral("history"));
        const bool ok = historyResults.isEmpty() ? historyDefault : historyResults.takeFirst();
        return ok;
    }
    void flushFavoriteUsers() override { record(QStringLiteral("favourites")); }
    bool hasPendingWork() const override { return pending; }
    QCoro::Task<> stopQueue() override { co_await step(QStringLiteral("queue")); }
    QCoro::Task<> clearPreviews() override { co_await step(QStringLiteral("previews")); }
    QCoro::Task<> stopFileLists() override { co_await step(QStringLiteral("file lists")); }
    QCoro::Task<> prepareHubStores() override { co_await step(QStringLiteral("hub stores")); }
    QCoro::Task<> stopHubSessions() override { co_await step(QStringLiteral("sessions")); }
    void restartQueue() override { record(QStringLiteral("queue restarted")); }

    QStringList order;
    QList<bool> historyResults; // taken one per write; then `historyDefault`
    bool historyDefault = true;
    bool pending = true;
    QString stuckAt; // a step that never ends
    std::function<void(const QString &)> onStep;

private:
    void record(const QString &name)
    {
        order.append(name);
        if (onStep)
            onStep(name);
    }
    QCoro::Task<> step(QString name)
    {
        record(name);
        if (name == stuckAt) {
            for (;;)
                co_await QCoro::sleepFor(std::chrono::hours(1));
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
};
