/*
 * Builds sample records and reaches the database file through SQLite and QFile directly, so that
 * tests can check or prepare what is on disk without the history's own code. Each database helper
 * opens a connection of its own and closes it before returning, and none of them keeps state
 * between calls. Problems are not thrown but show as empty text, empty bytes or false.
 */
#pragma once
// Records and raw database access shared by the history tests.
#include "BrindleApp/history/FinishedTransfer.h"

#include <QFile>
#include <QString>

#include <sqlite3.h>

namespace historytest {

// Every call makes a new random id, so two records with equal arguments still count as different
// ones.
inline FinishedTransfer record(const QString &name, double finished, qint64 size = 100,
                               FinishedTransfer::Direction direction = FinishedTransfer::Direction::download)
{
    FinishedTransfer t;
    t.id = QUuid::createUuid();
    t.direction = direction;
    t.name = name;
    t.path = QStringLiteral("/srv/dl/") + name;
    t.size = size;
    t.transferred = size;
    t.users = {{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")}};
    t.finished = finished;
    t.elapsed = 2;
    t.tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
    return t;
}

// The first column of the first row as text; empty when there is none.
inline QString sqlText(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QString v;
    // Without the CREATE flag a missing database stays missing, and the caller gets empty text.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000); // a commit in progress holds the file's lock
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0))
            v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        // The statement has to be finalized before the close, which would otherwise be refused as
        // busy. Finalizing null does nothing.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return v;
}

// Unlike `sqlText`, this creates the file if needed and runs several statements in one call.
inline bool sqlExec(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              sqlite3_busy_timeout(db, 10000) == SQLITE_OK && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder must exist already. The file is closed on return, so readers see all the bytes.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace historytest
