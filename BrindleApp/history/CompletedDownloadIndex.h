#pragma once
// Which files were downloaded before, as pairs of TTH and size, in "completed-downloads.sqlite"
// (or in memory when no folder is given), rollback journal, on one connection. Safe to ask from any thread.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/history/FinishedTransfer.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CompletedDownloadIndex {
public:
    enum class Failure { unavailable };
    static LocalizedMessage userText(Failure failure);

    struct Identity {
        QString tth;
        qint64 size = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    using OpenError = std::variant<Failure, std::error_code>;
    static Result<std::shared_ptr<CompletedDownloadIndex>, OpenError> open(const std::optional<QString> &directory);

    Result<bool, Failure> contains(const QString &tth, qint64 size);
    Result<QSet<Identity>, Failure> matches(const QSet<Identity> &identities);
    Result<Unit, Failure> seed(const FinishedTransfers &transfers);
    Result<Unit, Failure> record(const QString &tth, qint64 size);
    // Writes every identity in one transaction; those noted as coming are then known from disk.
    Result<Unit, Failure> recordAll(const QList<Identity> &identities);
    // A finished download whose record is on its way to the writer: asked before it is written,
    // the index already knows it. Takes a lock of its own, never held during a write.
    void expect(const Identity &identity);

    ~CompletedDownloadIndex();
    CompletedDownloadIndex(const CompletedDownloadIndex &) = delete;
    CompletedDownloadIndex &operator=(const CompletedDownloadIndex &) = delete;

private:
    CompletedDownloadIndex() = default;
    sqlite3_stmt *statement(const char *sql, const QString &tth, qint64 size); // null on failure
    Result<bool, Failure> containsUnlocked(const QString &tth, qint64 size);
    Result<Unit, Failure> seedUnlocked(const FinishedTransfers &transfers);

    bool expected(const QString &tth, qint64 size);

    std::mutex m_lock;
    sqlite3 *m_db = nullptr;
    std::mutex m_expectedLock;
    QSet<Identity> m_expected;
};

inline size_t qHash(const CompletedDownloadIndex::Identity &i, size_t seed = 0) { return qHashMulti(seed, i.tth, i.size); }
