#pragma once
// The few Linux file calls that files holding download data rely on, with the fallbacks some
// file systems need.
#include <QString>

#include <optional>

namespace linuxfiles {

// Renames `from` to `to` only when nothing is at `to`; returns 0 or an errno value (EEXIST when
// the name is taken). Uses renameat2(RENAME_NOREPLACE); where the file system refuses that
// flag, a hard link to the new name and an unlink of the old one, undone when the unlink fails,
// so at worst the file briefly has both names.
int renameNoReplace(const QString &from, const QString &to);
// The fallback of `renameNoReplace` where the file system refuses the flag: a hard link at `to`,
// then the unlink of `from`, two disk steps of their own.
int renameByLink(const QString &from, const QString &to);

// Flushes a folder's entries (after a rename or creation inside it); failures are ignored.
void syncFolder(const QString &folder);
// As `syncFolder`: 0, or the errno of the open or the flush that failed. A folder that cannot be
// opened for reading (write-only) or whose file system does not flush folders counts as flushed.
int flushFolder(const QString &folder);

// The nearest folder at or above `path` that exists (following links), or "/".
QString nearestExisting(const QString &path);

// True when `path` lies below /media, /run/media or /mnt and no file system is mounted on the
// way down to it: the folders that exist there still belong to the folder holding the mount
// points. Creating folders there would fill the root file system instead of the missing volume.
bool onUnmountedVolume(const QString &path);

// Bytes free for an unprivileged writer on the file system of `path` (or of its nearest
// existing folder); nothing when the system cannot tell.
std::optional<qint64> freeSpace(const QString &path);

// Removes `folder` and every folder below it that holds nothing (no links followed), deepest
// first, so a chain of folders holding only empty folders goes in one pass; true when any went.
bool removeEmptyFolders(const QString &folder);

// Creates a folder with any missing parents, each flushed into its parent before the next is
// made, so a power cut never takes a folder with the files made or moved into it since; 0 or the
// errno of the first failing mkdir or flush.
int makeFolders(const QString &path);

} // namespace linuxfiles
