/*
 * Keeps hash tree leaves on disk, one file per root, and does the tree arithmetic on lists of
 * nodes. Both save and leaves check the root text before it becomes a file name and apply the same
 * size limits, so what one writes the other accepts. The static functions touch no files: coarse
 * climbs the tree through parent, and reaches runs coarse to the top to compare roots.
 */
#include "BrindleApp/share/ShareTreeStorage.h"

#include "BrindleApp/platform/AtomicFileWriter.h"
#include "BrindleApp/share/ShareIndexStorage.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <rhash.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// 39 Base32 characters carry 195 bits, enough for a 24-byte hash. The narrow alphabet also keeps
// slashes and dots out of the path built from the root; lowercase is refused.
bool ShareTreeStorage::isRootText(const QString &root)
{
    if (root.size() != 39)
        return false;
    for (QChar c : root) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'2' && u <= u'7')))
            return false;
    }
    return true;
}

std::optional<QByteArray> ShareTreeStorage::leaves(const QString &root) const
{
    if (!isRootText(root))
        return std::nullopt;
    const QByteArray path = QFile::encodeName(m_directory + QLatin1Char('/') + root);
    // O_NOFOLLOW refuses a symbolic link in place of the file, and O_NONBLOCK keeps the open from
    // hanging on a pipe before fstat can reject it.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> out;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 && st.st_size <= kMaximumBytes &&
        st.st_size % 24 == 0) {
        QByteArray bytes(qsizetype(st.st_size), '\0');
        ssize_t n;
        do {
            n = ::read(fd, bytes.data(), std::size_t(bytes.size()));
        } while (n < 0 && errno == EINTR);
        // A short read yields none rather than a truncated list of leaves.
        if (n == bytes.size())
            out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

// None means either success or input that was refused, so a caller can't tell the two apart from
// the result.
std::optional<int> ShareTreeStorage::save(const QString &root, const QByteArray &leaves) const
{
    if (!isRootText(root) || leaves.size() < 24 || leaves.size() > kMaximumBytes || leaves.size() % 24 != 0)
        return std::nullopt;
    if (const int error = ShareIndexStorage::makeFolders(m_directory); error != 0)
        return error;
    // The temporary file sits in the same folder so that rename can replace the final name in one
    // step. Its leading dot fails isRootText, so leaves can't pick it up.
    const QString temporary = m_directory + QStringLiteral("/.") + root + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    if (!AtomicFileWriter::writeAll(fd, leaves.constData(), leaves.size())) {
        // Saved first, because close and unlink may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporaryName.constData());
        return error;
    }
    ::close(fd);
    if (::rename(temporaryName.constData(), QFile::encodeName(m_directory + QLatin1Char('/') + root).constData()) != 0) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        return error;
    }
    return std::nullopt;
}

void ShareTreeStorage::clear() const { QDir(m_directory).removeRecursively(); }

QByteArray ShareTreeStorage::parent(const QByteArray &left, const QByteArray &right)
{
    static std::once_flag once;
    std::call_once(once, [] { rhash_library_init(); });
    QByteArray input;
    input.reserve(1 + left.size() + right.size());
    input.append(char(0x01)).append(left).append(right);
    QByteArray out(24, '\0');
    rhash_msg(RHASH_TIGER, input.constData(), std::size_t(input.size()), reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// Five nodes at block 1024 with target 4096 become three at 2048, then two at 4096, where the loop
// stops.
QList<QByteArray> ShareTreeStorage::coarse(QList<QByteArray> nodes, qint64 block, qint64 target)
{
    while (block < target && nodes.size() >= 2) {
        QList<QByteArray> next;
        next.reserve((nodes.size() + 1) / 2);
        for (qsizetype i = 0; i + 1 < nodes.size(); i += 2)
            next.append(parent(nodes[i], nodes[i + 1]));
        if (nodes.size() % 2 == 1)
            next.append(nodes.last());
        nodes = std::move(next);
        // Past 2^62 the block size stops growing; the loop then ends on the node count.
        block = block > (std::numeric_limits<qint64>::max() / 2) ? std::numeric_limits<qint64>::max() : block * 2;
    }
    return nodes;
}

bool ShareTreeStorage::reaches(const QList<QByteArray> &leaves, qint64 block, const QByteArray &root)
{
    // A single leaf is its own top; no leaves give an empty list, so the size is tested before
    // first().
    const auto top = coarse(leaves, block, std::numeric_limits<qint64>::max());
    return top.size() == 1 && top.first() == root;
}

QByteArray ShareTreeStorage::joined(const QList<QByteArray> &nodes)
{
    QByteArray bytes;
    bytes.reserve(nodes.size() * 24);
    for (const QByteArray &node : nodes)
        bytes.append(node);
    return bytes;
}
