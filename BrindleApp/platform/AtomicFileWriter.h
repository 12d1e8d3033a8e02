#pragma once
// The one way this application replaces a file's contents: the new bytes go to an exclusive
// temporary file (mode 0600) in the same folder, are flushed to disk, renamed over the target and
// the folder itself is flushed. After a crash or power loss the file holds either the old or the
// new contents, never a mix. Every store that writes a file uses this.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

struct AtomicWriteError {
    enum class Step { createTemporary, write, flush, setMode, rename, flushFolder };
    Step step = Step::createTemporary;
    int systemError = 0; // errno of the failed call
    QString path;        // the file that was to be written

    // The platform's description of the failure, e.g. "Permission denied".
    QString description() const;
    LocalizedMessage userText() const;
};

class AtomicFileWriter {
public:
    // Replaces the file at `path` with `data`. `mode` is the file's final permission bits; the
    // default keeps it readable by this user only. The folder must exist. A symbolic link at
    // `path` is replaced by the file, its target is left alone.
    static Result<Unit, AtomicWriteError> write(const QString &path, const QByteArray &data, mode_t mode = 0600);

    // Removes from `folder` the temporary files that writes cut short by a crash or a kill left
    // behind (".<name>.tmp-XXXXXX", plain files only). A write in progress holds a lock on its
    // temporary file, so it is never taken for a leftover, in this process or another. Stores
    // call this once when they start. Returns how many were removed.
    static int removeStaleTemporaries(const QString &folder);
    // The same with the contents produced by `body`, which writes into the open, empty temporary
    // file. A body that returns false fails the write at the `write` step with the errno it set
    // (0 when its failure is its own, not the system's); nothing of it reaches `path`.
    using Body = std::function<bool(int fd)>;
    static Result<Unit, AtomicWriteError> write(const QString &path, const Body &body, mode_t mode = 0600);
    // Writes every byte to `fd`, going on after short writes and interrupted calls; false with
    // errno set when a write fails.
    static bool writeAll(int fd, const char *data, qsizetype size);
};
