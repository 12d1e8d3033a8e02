#include "BrindleApp/foundation/SessionLogWriter.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString failure(const QString &description) { return L10n::tr(ru("Не удалось записать журнал: {0}", description)); }
QString failure(int err) { return failure(qt_error_string(err)); }

// mkdir -p that keeps the errno of the step that failed.
int makeFolders(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        const QByteArray part = p.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (::stat(p.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        left -= n;
    }
    return true;
}

// Moves a full log aside to its ".1.log" part and starts a new one naming it.
std::optional<QString> rollOverIfNeeded(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < SessionLogWriter::rollOverBytes)
        return std::nullopt;
    const QString older = path.left(path.size() - 3) + QStringLiteral("1.log");
    ::unlink(QFile::encodeName(older).constData());
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(older).constData()) != 0)
        return failure(errno);
    const QString header = L10n::tr(ru("Предыдущая часть журнала: {0}", older.mid(older.lastIndexOf(QLatin1Char('/')) + 1))) + QLatin1Char('\n');
    const auto written = AtomicFileWriter::write(path, header.toUtf8());
    if (!written)
        return failure(written.error().description());
    return std::nullopt;
}
}

SessionLogWriter::SessionLogWriter(QString directory) : m_directory(std::move(directory))
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("SessionLog.Writer"));
    // The first work of the writer, before any append: new log files are written whole through
    // temporary files, which a crash can leave behind in the kind folders.
    (void)QtConcurrent::run(&m_pool, [directory = m_directory] { removeStaleTemporaries(directory); });
}

int SessionLogWriter::removeStaleTemporaries(const QString &directory)
{
    int removed = AtomicFileWriter::removeStaleTemporaries(directory);
    const QStringList kinds = QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &kind : kinds)
        removed += AtomicFileWriter::removeStaleTemporaries(directory + QLatin1Char('/') + kind);
    return removed;
}

SessionLogWriter::~SessionLogWriter() { m_pool.waitForDone(); }

QFuture<std::optional<QString>> SessionLogWriter::append(const QStringList &lines, const QString &folder, const QString &file)
{
    return QtConcurrent::run(&m_pool, &SessionLogWriter::appendNow, m_directory, lines, folder, file);
}

std::optional<QString> SessionLogWriter::appendNow(const QString &directory, const QStringList &lines, const QString &folder,
                                                   const QString &file)
{
    const QString dir = directory + QLatin1Char('/') + folder;
    const QString path = dir + QLatin1Char('/') + file + QStringLiteral(".log");
    if (const int err = makeFolders(dir))
        return failure(err);
    if (auto rolled = rollOverIfNeeded(path))
        return rolled;

    QByteArray data = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    // Never through a symbolic link, and never into something that is not a plain file (a FIFO
    // would block the writer for good).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return failure(errno);
        const auto written = AtomicFileWriter::write(path, data);
        return written ? std::nullopt : std::optional<QString>(failure(written.error().description()));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(EINVAL);
    }
    // A batch cut short (the disk was full) leaves a last line without its line feed; the next
    // batch must not be joined to it.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        data.prepend('\n');
    const bool ok = writeAll(fd, data);
    const int err = errno;
    ::close(fd);
    return ok ? std::nullopt : std::optional<QString>(failure(err));
}
