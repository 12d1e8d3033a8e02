#pragma once
// The queue database "download-queue.v3.sqlite": one open SQLite connection with the caches that
// turn download folders and people into row ids. All work on any queue database in the process
// runs through `use`, one piece at a time under one lock, on at most one connection per path.
#include "BrindleApp/foundation/SingleDownloadJournalError.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

class DownloadQueueDatabase {
public:
    static constexpr qint64 schemaVersion = 5;
    // How long a statement waits for another connection (another instance of the app, a backup
    // tool) to let go of the file before it gives up with "busy".
    static constexpr int busyMilliseconds = 10'000;
    static const char *const schemaScript;
    static const char *const insertStatement;
    static const char *const selectStatement;

    template <typename T>
    using Outcome = Result<T, JournalFailure>;

    // Why `use` failed: the file could not be opened (`opening`), or the work itself failed.
    // `busy`: another connection held the file for the whole busy wait.
    struct UseFailure {
        JournalFailure error;
        bool opening = false;
        bool busy = false;
    };

    // Runs `work` on the open database of `path`; nothing (without running it) when the file does
    // not exist and may not be created.
    template <typename T>
    static Result<std::optional<T>, UseFailure> use(const QString &path, bool create,
                                                    const std::function<Outcome<T>(DownloadQueueDatabase &)> &work)
    {
        using R = Result<std::optional<T>, UseFailure>;
        std::lock_guard lock(registryLock());
        bool busy = false;
        auto opened = connection(path, create, busy);
        if (!opened)
            return R::failure(UseFailure{opened.error(), true, busy});
        if (!*opened)
            return R(std::nullopt);
        auto done = work(**opened);
        if (!done)
            return R::failure(UseFailure{done.error(), false});
        return R(std::optional<T>(std::move(done.value())));
    }
    // Drops the registry's connection for `path`, so the next use opens the file afresh.
    static void forget(const QString &path);

    Outcome<Unit> replaceAll(const DownloadQueueJournal::Document &document);
    Outcome<Unit> write(const std::vector<DownloadQueueJournal::Entry> &entries, const QSet<QUuid> &removing,
                        qint64 nextOrder, const std::vector<DownloadQueueJournal::Removal> &marking = {});
    Outcome<Unit> settleRemovals(const QSet<QUuid> &jobs);
    Outcome<std::vector<DownloadQueueJournal::Removal>> removals();

    // The restore's pieces.
    Outcome<std::optional<qint64>> scalar(const char *sql);
    Outcome<Unit> loadNames();
    // Steps the whole select statement and hands every readable row on; a failing step ends it.
    Outcome<Unit> readEntries(const std::function<void(DownloadQueueJournal::Entry &&)> &row);
    // SQLite opens a file it may not write (a read-only disk, a file without write permission)
    // for reading only, without a word: every change asked of it would then fail.
    bool readOnly() const;

    // Blob layouts, open for tests.
    Outcome<QByteArray> packed(const std::vector<DownloadSource> &sources);
    static QByteArray packed(const ByteRanges &ranges);
    std::optional<std::vector<DownloadSource>> sources(QByteArrayView blob) const;
    static std::optional<ByteRanges> ranges(QByteArrayView blob);

    Outcome<qint64> folderID(const QString &path);
    Outcome<qint64> personID(const QString &hub, const QString &nickname);

    ~DownloadQueueDatabase();
    DownloadQueueDatabase(const DownloadQueueDatabase &) = delete;
    DownloadQueueDatabase &operator=(const DownloadQueueDatabase &) = delete;

private:
    explicit DownloadQueueDatabase(QString path) : m_path(std::move(path)) {}
    static std::mutex &registryLock();
    static Outcome<std::shared_ptr<DownloadQueueDatabase>> connection(const QString &path, bool create, bool &busy);
    static Outcome<std::shared_ptr<DownloadQueueDatabase>> open(const QString &path, bool create, bool &busy);
    // The opening steps after the file is open: version check, logging mode, schema.
    Outcome<Unit> prepareOpened();

    // Why the last statement failed, as an errno (0 when not known).
    int systemError() const;
    Outcome<Unit> execute(const char *sql);
    Outcome<sqlite3_stmt *> prepare(const char *sql);
    Outcome<Unit> step(sqlite3_stmt *statement);
    Outcome<Unit> insert(sqlite3_stmt *statement, const DownloadQueueJournal::Entry &entry);
    Outcome<Unit> storeNextOrder(qint64 nextOrder);
    // Runs `sql`, a deletion by one bound job id, for each of `ids`.
    Outcome<Unit> deleteEach(const char *sql, const QSet<QUuid> &ids);
    Outcome<Unit> transaction(const std::function<Outcome<Unit>()> &steps, const char *stepName = "queue.commit");
    std::optional<DownloadQueueJournal::Entry> entry(sqlite3_stmt *row) const;
    void forgetNames();

    QString m_path;
    sqlite3 *m_handle = nullptr;
    QHash<QString, qint64> m_folderIDs;
    QHash<qint64, QString> m_folderPaths;
    // People by the exact bytes of hub and nickname, as the table's unique pair holds them: two
    // spellings of one name stay two rows, so neither is rewritten when read back.
    QHash<QString, qint64> m_personIDs;
    QHash<qint64, std::pair<QString, QString>> m_people;
    bool m_namesLoaded = false;
    qint64 m_device = 0;
    quint64 m_inode = 0;
};
