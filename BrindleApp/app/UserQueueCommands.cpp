/*
 * Runs a queue command over the chosen users one at a time and returns a single report text. The
 * work itself is done by the callbacks passed in, and QueueUserReport words the outcome. A single
 * user gets a detailed sentence with the nickname, several get totals.
 */
#include "BrindleApp/app/UserQueueCommands.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/QueueUserReport.h"

QString UserQueueCommands::stopped() { return L10n::tr(ru("Сравнение с очередью остановлено.")); }

// The nicknames and callbacks are taken by value because the coroutine keeps using them after it
// has been suspended, when the caller's own may be gone.
QCoro::Task<QString> UserQueueCommands::match(QStringList nicknames, MatchOne matchOne, std::function<void(const QString &)> progress)
{
    const qsizetype n = nicknames.size();
    qsizetype total = 0;
    std::optional<QString> last;
    QStringList failures;
    for (qsizetype i = 0; i < n; ++i) {
        const QString nickname = nicknames[i];
        if (progress) {
            progress(n == 1 ? L10n::tr(ru("Получаем список {0}, чтобы сравнить с очередью…", nickname))
                            : L10n::tr(ru("Сравниваем с очередью: {0} из {1}, {2}…", i + 1, n, nickname)));
        }
        // Awaited into a named local: g++ 12 mishandles temporaries inside co_await.
        QCoro::Task<Result<Matched, Failure>> pending = matchOne(nickname);
        const Result<Matched, Failure> result = co_await std::move(pending);
        if (result) {
            // Adds up new sources, not distinct files: two users added to the same file count as
            // 2.
            total += result->added;
            last = QueueUserReport::match(result->matched, result->added, result->full, nickname);
            continue;
        }
        // Cancelling ends the whole run, and the results gathered so far are not reported. Another
        // failure is noted and the next user is tried.
        if (result.error().cancelled)
            co_return stopped();
        failures.append(n == 1 ? L10n::tr(ru("Список {0} не получен: {1}", nickname, result.error().text))
                               : L10n::tr(ru("Список {0} не получен.", nickname)));
    }
    if (n == 1)
        co_return !failures.isEmpty() ? failures.first() : last.value_or(QString());
    // With three users of whom one failed, the total for the other two comes first and the failure
    // sentence follows it.
    co_return (QStringList{QueueUserReport::matched(total)} + failures).join(QLatin1Char(' '));
}

QString UserQueueCommands::remove(const QStringList &nicknames, const RemoveOne &removeOne)
{
    if (nicknames.size() == 1) {
        const Removal r = removeOne(nicknames.first());
        // The union counts a file once even if it is in both sets.
        return QueueUserReport::removal(r.removed.size(), (r.onlySource + r.running).size(), nicknames.first());
    }
    // Sets keep a file shared by several users from counting twice. A file that lost one user and
    // kept another is in both sets and counts in both numbers.
    QSet<QUuid> removed;
    QSet<QUuid> kept;
    for (const QString &nickname : nicknames) {
        const Removal r = removeOne(nickname);
        for (const QUuid &id : r.removed)
            removed.insert(id);
        kept += r.onlySource;
        kept += r.running;
    }
    return QueueUserReport::removed(removed.size(), kept.size());
}
