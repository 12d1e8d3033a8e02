/*
 * Stores one leaf file per job and reads it back, with every name built from the job's UUID by one
 * function. A save writes a temporary file in the same folder, flushes it and renames it over the
 * final name, so a reader meets either the old tree or the new one. Loading checks the file's kind
 * and size before reading, then leaves the parsing to HashTree. The two clean-up passes recognise
 * files by the exact name forms that saving produces, so names and patterns must change together.
 */
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/platform/DiskSteps.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Upper case matters: the clean-up patterns accept only A-F, and QUuid prints lower case.
QString canonical(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

constexpr qint64 kMaximumFileBytes = HashTree::kMaximumLeaves * HashTree::kLeafBytes;

Result<Unit, HashTreeStore::SaveError> writeFailed()
{
    return Result<Unit, HashTreeStore::SaveError>::failure(SingleDownloadJournalError::writeFailed);
}

// Best effort: save() ignores the outcome, because the new file is already in place by then.
void flushFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // makes the rename itself durable; a failure here loses nothing we had
        ::close(fd);
    }
}
}

QString HashTreeStore::path(const QUuid &jobID) const
{
    return m_directory + QLatin1Char('/') + canonical(jobID) + QStringLiteral(".tthl");
}

LocalizedMessage HashTreeStore::userText(const SaveError &error)
{
    if (const auto *e = std::get_if<HashTreeError>(&error))
        return ::userText(*e);
    return ::userText(std::get<SingleDownloadJournalError>(error));
}

std::optional<QStringList> HashTreeStore::load(const QUuid &jobID) const
{
    const QByteArray file = QFile::encodeName(path(jobID));
    struct stat st;
    // lstat does not follow links, so a symbolic link fails the regular-file test. Empty and
    // oversized files also count as nothing stored.
    if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
        st.st_size > kMaximumFileBytes)
        return std::nullopt;
    // O_NOFOLLOW and the bounded read keep a file swapped in after the check harmless.
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // The extra byte lets a file that grew past the limit show up as too long, instead of being
    // cut to a plausible full-size tree.
    QByteArray bytes(kMaximumFileBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return HashTree::leavesFromTTHL(bytes);
}

Result<Unit, HashTreeStore::SaveError> HashTreeStore::save(const HashTree &tree, const QUuid &jobID) const
{
    if (!QDir().mkpath(m_directory))
        return writeFailed();
    const QByteArray bytes = tree.data();
    // The byte count must match the leaf count exactly: three leaves of 24 bytes need 72 bytes. An
    // empty tree is refused, since load() rejects an empty file.
    if (tree.leaves.isEmpty() || bytes.size() != tree.leaves.size() * HashTree::kLeafBytes)
        return Result<Unit, SaveError>::failure(HashTreeError::malformed);

    const QByteArray folder = QFile::encodeName(m_directory);
    const QByteArray target = QFile::encodeName(path(jobID));
    // Being in the target's folder keeps the rename within one directory, and the fresh UUID gives
    // concurrent saves of one job separate files.
    const QByteArray temporary = QFile::encodeName(m_directory + QStringLiteral("/.") + canonical(jobID) +
                                                   QLatin1Char('.') + canonical(QUuid::createUuid()) +
                                                   QStringLiteral(".tmp"));
    DiskStep::mark("tree.write");
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return writeFailed();
    // Usable only while fd is open, so the descriptor is closed after the last step that can fail.
    auto abandon = [&] {
        ::close(fd);
        ::unlink(temporary.constData());
        return writeFailed();
    };
    qsizetype done = 0;
    // A write may take only part of the bytes, so each round continues from what is done.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon();
        }
        done += n;
    }
    // The contents must reach the disk before the rename, or a power loss could leave the final
    // name on an incomplete file.
    if (::fsync(fd) != 0)
        return abandon();
    // rename replaces a link at the target itself, never the file it points to.
    DiskStep step("tree.save");
    if (::rename(temporary.constData(), target.constData()) != 0)
        return abandon();
    ::close(fd);
    flushFolder(folder);
    return Unit{};
}

bool HashTreeStore::remove(const QUuid &jobID) const
{
    DiskStep step("tree.remove");
    // A file already gone counts as removed; errno is read only after unlink has failed.
    return ::unlink(QFile::encodeName(path(jobID)).constData()) == 0 || errno == ENOENT;
}

void HashTreeStore::removeTemporaries() const
{
    // A process ended while saving leaves ".<job>.<nonce>.tmp" behind; nothing else names a file
    // so, and only a name of exactly that form is taken as ours.
    static const QRegularExpression ours(QStringLiteral(
        "^\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.tmp$"));
    const QDir folder(m_directory);
    // The leading dot makes these files hidden, so without QDir::Hidden none would be listed.
    for (const QString &name : folder.entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!ours.match(name).hasMatch())
            continue;
        DiskStep step("tree.discard");
        ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

void HashTreeStore::removeUnclaimed(const std::function<bool(const QUuid &)> &claimed) const
{
    // Only "<job>.tthl" in our own folder: a file of any other name is left alone.
    static const QRegularExpression ours(
        QStringLiteral("^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\\.tthl$"));
    const QDir folder(m_directory);
    for (const QString &name : folder.entryList({QStringLiteral("*.tthl")}, QDir::Files)) {
        const QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch())
            continue;
        const QUuid id = QUuid::fromString(match.captured(1));
        // An all-zero UUID fits the pattern but parses as null; its file is kept without asking
        // claimed.
        if (id.isNull() || claimed(id))
            continue;
        remove(id);
    }
}
