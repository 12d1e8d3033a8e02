#pragma once
// Which folder a path names now: a folder removed and made again is another one, which a helper
// sandboxed onto the old one cannot see.
#include <QFile>
#include <QString>

#include <optional>

#include <sys/stat.h>

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;

    // None when the path names no folder.
    static std::optional<FolderIdentity> of(const QString &folder)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        return FolderIdentity{st.st_dev, st.st_ino};
    }
};
