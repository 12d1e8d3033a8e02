/*
 * Finds where a finished transfer's file is now by testing files on disk against the record.
 * `locate` tries the recorded path first and then searches the recorded folder for the same inode;
 * both go through one test, so a renamed file meets the same conditions as one left in place.
 * `locateFolder` builds on that answer and falls back to the recorded path when the file is
 * missing.
 */
#include "BrindleApp/history/FinishedFileState.h"

#include "BrindleApp/platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool absolute(const QString &path) { return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')); }

bool acceptable(const FinishedTransfer &t, const QString &path)
{
    // lstat looks at the link itself, so a symbolic link fails the regular file test even when its
    // target would match.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (qint64(st.st_size) != t.size)
        return false;
    if (t.device && t.inode && (qint64(st.st_dev) != *t.device || quint64(st.st_ino) != *t.inode))
        return false;
    return !FinishedFileState::inTrash(QDir::cleanPath(path));
}

// The renamed file in the recorded folder, found by its device and inode.
std::optional<QString> renamedInFolder(const FinishedTransfer &t)
{
    // Without both numbers any file of equal size would pass as the renamed one, so no search is
    // made.
    if (!t.device || !t.inode)
        return std::nullopt;
    const QString folder = t.folder();
    if (folder.isEmpty())
        return std::nullopt;
    const QDir dir(folder);
    // Hidden files are listed too, because a file may have been renamed to a name with a leading
    // dot.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString candidate = dir.filePath(name);
        if (acceptable(t, candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

bool FinishedFileState::inTrash(const QString &cleanPath)
{
    const QString desktopTrash = QDir::cleanPath(XdgPaths::dataHome() + QStringLiteral("/Trash"));
    // The added slash keeps a sibling such as "Trash2" from counting as inside "Trash".
    if (cleanPath == desktopTrash || cleanPath.startsWith(desktopTrash + QLatin1Char('/')))
        return true;
    for (const QString &part : cleanPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".Trash") || part == QLatin1String(".Trashes"))
            return true;
        if (part.startsWith(QLatin1String(".Trash-"))) {
            bool digits = false;
            // The seven characters of ".Trash-" are cut off and the rest must be a number:
            // ".Trash-1000" is a trash folder, ".Trash-old" is an ordinary one.
            part.mid(7).toUInt(&digits);
            if (digits)
                return true;
        }
    }
    return false;
}

FinishedFileState FinishedFileState::locate(const FinishedTransfer &t)
{
    if (!absolute(t.path))
        return missing();
    if (acceptable(t, t.path))
        return present(t.path);
    // The search can turn up the recorded path itself if the file appeared there after the first
    // test; cleaned paths are compared so that this counts as present, not moved.
    if (auto other = renamedInFolder(t))
        return QDir::cleanPath(*other) == QDir::cleanPath(t.path) ? present(*other) : moved(*other);
    return missing();
}

std::optional<QString> FinishedFileState::locateFolder(const FinishedTransfer &t)
{
    if (!absolute(t.path))
        return std::nullopt;
    const FinishedFileState state = locate(t);
    const QString file = state.kind == Kind::missing ? t.path : state.path;
    // A temporary record carrying only the path, so that the folder is worked out by the same
    // `folder()` rule as for real transfers.
    FinishedTransfer at;
    at.path = file;
    const QString folder = at.folder();
    if (folder.isEmpty() || inTrash(QDir::cleanPath(folder)))
        return std::nullopt;
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}
