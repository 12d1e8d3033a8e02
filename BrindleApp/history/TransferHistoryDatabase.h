#pragma once
// The history folder and its SQLite database "transfer-history.v2.sqlite": one row per finished
// transfer holding its JSON, rollback journal, synchronous FULL, and the one-time import of the older
// "transfer-history.v1.json". Nothing here ever deletes, moves or overwrites a history file.
#include "BrindleApp/history/FinishedTransfer.h"
#include "BrindleApp/history/TransferHistoryError.h"
#include "BrindleApp/platform/Result.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

class TransferHistoryJournal {
public:
    explicit TransferHistoryJournal(QString directory) : m_directory(std::move(directory)) {}

    const QString &directory() const { return m_directory; }
    QString databasePath() const { return m_directory + QStringLiteral("/transfer-history.v2.sqlite"); }
    QString walPath() const { return databasePath() + QStringLiteral("-wal"); }
    QString legacyPath() const { return m_directory + QStringLiteral("/transfer-history.v1.json"); }

    // Whether the files on disk are large enough (over 2 MiB) to be loaded off the main thread.
    bool needsBackgroundLoad() const;
    // Every stored record newest first; none when no history file exists (nothing is created).
    Result<std::optional<FinishedTransfers>, TransferHistoryError> load() const;
    // The older journal's records in file order; none when it does not exist.
    Result<std::optional<FinishedTransfers>, TransferHistoryError> loadLegacy() const;

    static constexpr qint64 backgroundLoadThreshold = 2 * 1024 * 1024;

private:
    QString m_directory;
};

class TransferHistoryDatabase {
public:
    static Result<std::unique_ptr<TransferHistoryDatabase>, TransferHistoryError> open(const TransferHistoryJournal &journal);
    ~TransferHistoryDatabase();
    TransferHistoryDatabase(const TransferHistoryDatabase &) = delete;
    TransferHistoryDatabase &operator=(const TransferHistoryDatabase &) = delete;

    Result<FinishedTransfers, TransferHistoryError> load();
    // Deletes `removing`, then writes `upserts`, in one transaction.
    Result<Unit, TransferHistoryError> apply(const FinishedTransfers &upserts, const QSet<QUuid> &removing);

private:
    TransferHistoryDatabase() = default;
    Result<qint64, TransferHistoryError> scalar(const char *sql);
    template <typename It>
    Result<Unit, TransferHistoryError> upsert(It begin, It end);
    Result<Unit, TransferHistoryError> importLegacy(const TransferHistoryJournal &journal);
    bool exec(const char *sql);
    // A failed write with the reason of the last statement that failed.
    TransferHistoryError writeFailure() const;

    sqlite3 *m_db = nullptr;
};
