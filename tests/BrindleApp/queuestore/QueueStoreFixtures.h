#pragma once
// Small helpers for the tests of the queue's files: records, a raw SQLite handle, file checks.
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/queue/QueueFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace storefixtures {

inline const QString hub = QStringLiteral("adc://127.0.0.1:1511");

// A queued record that passes every check; `n` makes its name, root and order unique.
inline DownloadQueueJournal::Entry record(int n, const QString &directory = QStringLiteral("/srv/dl"))
{
    DownloadQueueJournal::Entry e;
    e.jobID = QUuid::createUuid();
    e.fileName = QStringLiteral("file-%1.bin").arg(n);
    e.remoteName = e.fileName;
    e.remotePath = QLatin1Char('/') + e.remoteName;
    e.sources = {DownloadSource{hub, QStringLiteral("peer%1").arg(n % 7), e.remotePath}};
    e.size = 1000 + n;
    e.tth = queuefixtures::root(quint64(n) + 1);
    e.directory = directory;
    e.order = n;
    e.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + n, Qt::UTC);
    return e;
}

// A raw connection for looking at and tampering with a database behind the code's back.
struct Raw {
    sqlite3 *db = nullptr;
    // Waits for a commit of the store's own connection in progress (the file has a rollback
    // journal: a reader waits while a commit holds its lock).
    explicit Raw(const QString &path)
    {
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_busy_timeout(db, 10000);
    }
    ~Raw() { sqlite3_close(db); }
    int exec(const QString &sql) { return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr); }
    qint64 number(const QString &sql)
    {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr);
        const qint64 v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return v;
    }
    QString text(const QString &sql)
    {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr);
        QString v;
        if (sqlite3_step(s) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return v;
    }
};

inline QByteArray digest(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

inline QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

inline void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// All stored rows, read back through the database's own reader.
inline std::vector<DownloadQueueJournal::Entry> rows(const QString &path)
{
    std::vector<DownloadQueueJournal::Entry> out;
    (void)DownloadQueueDatabase::use<Unit>(path, false, [&](DownloadQueueDatabase &db) -> DownloadQueueDatabase::Outcome<Unit> {
        if (auto loaded = db.loadNames(); !loaded)
            return loaded;
        return db.readEntries([&](DownloadQueueJournal::Entry &&e) { out.push_back(std::move(e)); });
    });
    return out;
}

inline std::optional<JournalFailure> journalError(const DownloadQueueJournal::Failure &f)
{
    if (const auto *j = f.journal())
        return *j;
    return std::nullopt;
}

} // namespace storefixtures
