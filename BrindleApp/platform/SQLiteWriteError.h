#pragma once
// Why a write of one of our SQLite databases failed, as the system would say it, and that reason
// in words for the texts that report a failed save into the profile.
#include <QString>

struct sqlite3;

namespace sqlitefiles {

// The errno behind the last failed write of `db`, 0 when none is known. SQLite opens a journal it
// cannot open for writing (a folder or file that became read-only) for reading instead and then
// fails writing it with EBADF, and it finds a read-only database by itself with no errno at all:
// in both cases the reason is looked up at the files (EACCES, EPERM or EROFS). A full disk or a
// broken one SQLite found out by itself gives ENOSPC or EIO.
int writeError(sqlite3 *db);

// `error` for "Could not save …: {0}": a profile folder that is read-only or cannot be written is
// said so in words (in the interface language), with the system's text after them; any other
// errno as the system says it.
QString profileWriteReason(int error);

} // namespace sqlitefiles
