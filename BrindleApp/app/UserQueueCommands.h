#pragma once
// The user menu's two queue commands over several users: match their file lists against the
// queue, and take them off the queue's sources. What one user needs of the hub, the file-list
// service and the queue comes in as a function, so the command itself is only the order of
// work, the progress lines and the report.
#include "BrindleApp/platform/Result.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>

class UserQueueCommands {
public:
    // One user's list matched against the queue (the counts of QueueUserReport::match).
    struct Matched {
        qsizetype matched = 0;
        qsizetype added = 0;
        qsizetype full = 0;
    };
    // Why one user's list was not matched: the error's own text, or the command's cancellation.
    struct Failure {
        QString text;
        bool cancelled = false;
    };
    // Reads the hub's address and connection afresh, checks them, fetches the user's list
    // (waiting for a busy peer) and matches it against the queue.
    using MatchOne = std::function<QCoro::Task<Result<Matched, Failure>>(QString nickname)>;

    // One nickname taken off the queue's sources: the entries it left, and those it stays on
    // (their only source, or a download from it runs now).
    struct Removal {
        QList<QUuid> removed;
        QSet<QUuid> onlySource;
        QSet<QUuid> running;
    };
    using RemoveOne = std::function<Removal(const QString &nickname)>;

    // Users strictly one after another; `progress` gets one line per user. Returns the report:
    // for one user its own report or failure, otherwise the summary followed by a line per user
    // whose list did not come. Cancellation ends it with "Сравнение с очередью остановлено.".
    static QCoro::Task<QString> match(QStringList nicknames, MatchOne matchOne, std::function<void(const QString &)> progress);
    static QString remove(const QStringList &nicknames, const RemoveOne &removeOne);

    static QString stopped();
};
