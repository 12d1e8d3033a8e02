/*
 * Opens a finished file, or a copied beginning of an unfinished one, and keeps track of the copies
 * so they can be deleted. show() asks readiness() what there is to see and refuses files that
 * could start a program. For a beginning it then prepares the private folder, copies on a worker
 * thread, and returns to register and open the copy. Refusals and failures end as text in the
 * message, announced by changed(). Live objects sit in a process-wide map through which clearAll()
 * reaches them.
 */
#include "BrindleApp/downloads/frontend/DownloadPreview.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/Result.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

// The constructor adds an object and the destructor removes it. The map has no lock, so both, and
// clearAll(), belong on one thread.
std::map<DownloadPreview *, QPointer<DownloadPreview>> &instances()
{
    static std::map<DownloadPreview *, QPointer<DownloadPreview>> all;
    return all;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder exists as a real folder of ours that nobody else may enter, or is made so.
Result<Unit, QString> privateFolder(const QString &path)
{
    // An entry that already exists is accepted here and judged by the checks below.
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
        return Result<Unit, QString>::failure(systemText(errno));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test.
    if (::lstat(native(path).constData(), &st) != 0)
        return Result<Unit, QString>::failure(systemText(errno));
    // Mode 0700 leaves 0 under the mask 0077 and passes; 0750 leaves 0050 and is refused as access
    // denied.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return Result<Unit, QString>::failure(systemText(EACCES));
    return Unit{};
}

// Copies the first `bytes` of `from` into a new file beside `to` in chunks, then renames it over
// `to`. Runs on a worker thread; the text of the first failure, or the copy's path.
Result<QString, QString> copyBeginning(const QString &from, const QString &to, qint64 bytes)
{
    using R = Result<QString, QString>;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return R::failure(systemText(errno));
    // The temporary file lies in the same folder as `to`, which lets rename replace the target in
    // one step, so a half-written copy never appears under the final name.
    const QString temporary = to + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    const int out = ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first, since close may overwrite errno.
        const int e = errno;
        ::close(in);
        return R::failure(systemText(e));
    }
    QByteArray buffer(qsizetype(std::min(bytes, DownloadPreview::chunk)), Qt::Uninitialized);
    qint64 copied = 0;
    int failure = 0;
    while (copied < bytes) {
        // Asks for no more than is left: for 2,500,000 bytes, full reads take 1,048,576, 1,048,576
        // and then 402,848.
        const ssize_t got = ::read(in, buffer.data(), size_t(std::min<qint64>(buffer.size(), bytes - copied)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        // The file ended before `bytes`; the shorter copy is kept as long as something was read.
        if (got == 0)
            break;
        qint64 written = 0;
        // write may take only part of the data, so the rest is offered again. A result of 0 counts
        // as an I/O error, which keeps the loop from spinning.
        while (written < got) {
            const ssize_t n = ::write(out, buffer.constData() + written, size_t(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                break;
            }
            written += n;
        }
        if (failure)
            break;
        copied += got;
    }
    ::close(in);
    // Closing can report a delayed write error; a failure found earlier keeps precedence.
    if (::close(out) != 0 && !failure)
        failure = errno;
    // Evaluated left to right, so rename is tried only for a non-empty copy without errors. If
    // rename is what failed, errno is read before unlink can change it.
    if (failure || copied == 0 || ::rename(native(temporary).constData(), native(to).constData()) != 0) {
        if (!failure && copied != 0)
            failure = errno;
        ::unlink(native(temporary).constData());
        if (failure)
            return R::failure(systemText(failure));
        return R::failure(L10n::tr(ru("Начало файла ещё не записано на диск.")));
    }
    return to;
}

} // namespace

DownloadPreview::DownloadPreview(Opener open, std::optional<QString> directory, QObject *parent)
    : QObject(parent), m_open(std::move(open)), m_directory(directory ? *directory : defaultDirectory())
{
    instances()[this] = this;
}

DownloadPreview::~DownloadPreview()
{
    // Taken out of the map before the cleanup, so clearAll() cannot find an object that is being
    // destroyed.
    instances().erase(this);
    clear();
}

QString DownloadPreview::defaultDirectory()
{
    const QString name = QStringLiteral("BrindlePreview-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString folder = QFile::decodeName(runtime);
        const QStorageInfo volume(folder);
        // A relative value is ignored, and the volume needs 536,870,912 bytes free, twice the
        // largest beginning.
        if (QDir::isAbsolutePath(folder) && volume.isValid() && volume.bytesAvailable() >= runtimeMargin)
            return QDir(folder).filePath(name);
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(name);
}

DownloadPreview::Readiness DownloadPreview::readiness(const DownloadQueueEntry &entry, const SingleDownloadPolicy &)
{
    if (entry.job.state.kind() == SingleDownloadState::Kind::completed && entry.job.destination) {
        const QString path = entry.job.destination->path();
        // A completed file that is missing or unreadable is not Whole; the finished ranges below
        // then decide.
        if (::access(native(path).constData(), R_OK) == 0)
            return Whole{path};
    }
    const ByteRanges done = entry.doneRanges();
    // Only data that starts at byte 0 can be shown as a beginning. A first range from 0 to
    // 300,000,000 gives 268,435,456 bytes; one that starts at 4,096 gives Nothing.
    if (!done.isEmpty() && done.ranges().front().lower == 0 && done.ranges().front().upper >= 1)
        return Beginning{std::min(done.ranges().front().upper, beginningLimit)};
    return Nothing{};
}

QString DownloadPreview::title(const DownloadQueueEntry &entry)
{
    return std::holds_alternative<Whole>(readiness(entry)) ? L10n::tr(ru("Открыть файл"))
                                                           : L10n::tr(ru("Посмотреть начало"));
}

bool DownloadPreview::runsCode(const QString &path)
{
    // Types the desktop hands to an interpreter, a launcher or an installer when opened.
    static const QSet<QString> launchers{
        QStringLiteral("desktop"), QStringLiteral("kdesktop"), QStringLiteral("appimage"), QStringLiteral("jar"),
        QStringLiteral("sh"),      QStringLiteral("bash"),     QStringLiteral("zsh"),      QStringLiteral("csh"),
        QStringLiteral("ksh"),     QStringLiteral("fish"),     QStringLiteral("py"),       QStringLiteral("pyw"),
        QStringLiteral("pl"),      QStringLiteral("rb"),       QStringLiteral("php"),      QStringLiteral("js"),
        QStringLiteral("lua"),     QStringLiteral("tcl"),      QStringLiteral("run"),      QStringLiteral("command"),
        QStringLiteral("exe"),     QStringLiteral("msi"),      QStringLiteral("bat"),      QStringLiteral("cmd"),
        QStringLiteral("com"),     QStringLiteral("ps1"),      QStringLiteral("vbs"),      QStringLiteral("deb"),
        QStringLiteral("rpm"),     QStringLiteral("flatpakref"),
    };
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the text after the last dot counts, in any letter case: "Setup.EXE" is looked up as
    // "exe".
    if (dot >= 0 && launchers.contains(name.mid(dot + 1).toLower()))
        return true;
    // A bare name only has its extension to go by; a path also has its mode.
    struct stat st {};
    // stat follows links, so the mode of the target decides. A path that cannot be examined yields
    // false.
    return QDir::isAbsolutePath(path) && ::stat(native(path).constData(), &st) == 0
           && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

void DownloadPreview::setMessage(std::optional<QString> text)
{
    m_message = std::move(text);
    emit changed();
}

QCoro::Task<> DownloadPreview::show(DownloadQueueEntry entry, SingleDownloadPolicy policy)
{
    // Tells after the co_await whether this object still exists. The entry and the policy are
    // taken by value, so they live in the coroutine and survive the suspension.
    QPointer<DownloadPreview> self(this);
    setMessage(std::nullopt);
    const Readiness ready = readiness(entry, policy);
    const QString refusedText = L10n::tr(ru("Этот файл может запустить программу, поэтому он не открывается для просмотра."));
    if (const auto *whole = std::get_if<Whole>(&ready)) {
        if (runsCode(whole->path)) {
            setMessage(refusedText);
            co_return;
        }
        if (!m_open || !m_open(whole->path))
            setMessage(L10n::tr(ru("Не удалось открыть файл.")));
        co_return;
    }
    const auto *beginning = std::get_if<Beginning>(&ready);
    if (!beginning) {
        setMessage(L10n::tr(ru("Пока нечего смотреть: начало файла ещё не скачано.")));
        co_return;
    }
    const auto failed = [&](const QString &why) {
        setMessage(L10n::tr(ru("Не удалось подготовить просмотр: {0}", why)));
    };
    if (!entry.job.destination) {
        failed(L10n::tr(ru("У этой записи ещё нет файла назначения.")));
        co_return;
    }
    const SingleDownloadDestination &destination = *entry.job.destination;
    // A bare name is tested by its extension alone. The copy is created with mode 0600, so it has
    // no execute bit of its own.
    if (runsCode(destination.fileName)) {
        setMessage(refusedText);
        co_return;
    }
    // Has to succeed before the copying starts, because the copy is created inside this folder.
    if (const auto made = privateFolder(m_directory); !made) {
        failed(made.error());
        co_return;
    }
    const QUuid id = entry.id();
    const QString partial = destination.partialPath(id, policy);
    const QString copy = QDir(m_directory).filePath(
        QStringLiteral("preview-") + id.toString(QUuid::WithoutBraces).toUpper().left(8) + QLatin1Char('-') +
        destination.fileName);
    const qint64 bytes = std::min(beginning->bytes, beginningLimit);
    // The lambda holds its own values and does not touch this object, which may be destroyed while
    // the worker runs.
    QFuture<Result<QString, QString>> copying =
        QtConcurrent::run([partial, copy, bytes]() { return copyBeginning(partial, copy, bytes); });
    auto copied = co_await copying;
    // Comes before any use of a member after the wait, including the failed() helper, which
    // captures this.
    if (!self) {
        // Cleared while copying: the copy is nobody's any more.
        if (copied)
            QFile::remove(copied.value());
        co_return;
    }
    if (!copied) {
        failed(copied.error());
        co_return;
    }
    // A copy under the same name has already been replaced by the rename, so only one under an
    // older name is left to delete.
    if (const auto old = m_copies.constFind(id); old != m_copies.constEnd() && *old != copy)
        QFile::remove(*old);
    m_copies.insert(id, copy);
    if (!m_open || !m_open(copy))
        setMessage(L10n::tr(ru("Не удалось открыть просмотр.")));
}

void DownloadPreview::clear()
{
    for (const QString &copy : std::as_const(m_copies))
        QFile::remove(copy);
    m_copies.clear();
    // Removes the folder with everything in it, including one passed to the constructor, so that
    // folder must not hold anything else.
    QDir(m_directory).removeRecursively();
}

void DownloadPreview::clearAll()
{
    // clear() does not change the map, so the loop's iterators stay valid.
    for (auto &[key, preview] : instances())
        if (preview)
            preview->clear();
}
