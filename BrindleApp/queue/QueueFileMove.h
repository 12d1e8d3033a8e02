#pragma once
// Moving one file of a queue folder's move, so that the disk holds it at exactly one of its two
// names at every instant a power cut may strike: a rename within a volume, done only once both
// folders are flushed (else it is put back); across volumes a copy under a name of its own in
// the new folder, flushed, given its name and its folder flushed, and only then the original
// deleted.
#include <QString>

namespace queuefilemove {

struct Moved {
    // 0, or why the move is not done (an errno; EEXIST when the new name is taken). With `there`
    // it says that the original's deletion may not survive a power cut.
    int error = 0;
    // The file is at its new name, and its original is gone.
    bool there = false;
    bool ok() const { return error == 0 && there; }
};

// Never replaces what is at `to`. `acrossVolumes`: a file on another volume is copied (else it
// stays, with EXDEV).
Moved move(const QString &from, const QString &to, bool acrossVolumes);

// Finishes a noted move of a file a process ended in the middle of: moves it when it is still at
// `from` with nothing at `to` (making the new folders), drops the original when a whole copy took
// `to` already, drops a copy cut short. EEXIST when another file has the name at `to`.
Moved finishNoted(const QString &from, const QString &to);

// The name a copy across volumes is made under, beside `to`, before it takes `to`'s name.
QString copyName(const QString &to);

// Removes `folder` and every folder below it that holds nothing; false when the folder's removal
// may not survive a power cut (an emptied folder within one that stays may come back, empty).
bool removeEmptyFolders(const QString &folder);

// Makes the folder and its missing parents, each flushed into its parent: 0 or the errno.
int makeFolders(const QString &folder);

// True when the error says the disk (full, read-only, failing) refused the step, so a later try
// may do it; false when the new name is taken or the file is not one to move.
bool isStorage(int error);

// Why the file named `name` stayed where it was, as the user reads it.
QString failureText(const QString &name, int error);
QString failureText(const QString &name, const QString &why);

} // namespace queuefilemove
