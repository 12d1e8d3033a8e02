#pragma once
// SQLite's file layer as our databases use it: the "unix" one, except that the flushes of the
// data folder it relies on are checked.
//
// SQLite flushes a folder after it makes a rollback journal or a write-ahead log there, but goes
// on when that flush fails, so a commit is answered as done while the journal's name (and a new
// database's own, in the same folder) may still go with a power cut. A journal deleted as the
// commit point (journal mode DELETE) is removed with no folder flush at all below synchronous
// EXTRA, so a power cut can bring it back hot and roll the answered commit back. Here SQLite's own
// folder flush is replaced by ours: a new journal or log is synced only together with its folder,
// a journal's deletion is followed by a folder flush, and either flush failing answers
// SQLITE_IOERR_DIR_FSYNC, so the commit fails and says so.

namespace sqlitefiles {

// Registers the layer, once, as SQLite's default. Every opener of one of our databases calls it
// before it opens one; later calls do nothing.
void useCheckedFolderFlushes();

} // namespace sqlitefiles
