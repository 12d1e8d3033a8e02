/*
 * Loads, saves and sets aside the share catalog in one storage folder. Loading tries the binary
 * index first and turns to the JSON forms only when no binary file exists; saving writes the
 * binary form and then removes the JSON one. Writes go through a temporary file and a rename,
 * after the folder itself has been made. The folder is flushed after a rename or removal done
 * here, since the change of a directory entry is otherwise not sure to survive a crash.
 */
#include "BrindleApp/share/ShareIndexStorage.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/AtomicFileWriter.h"
#include "BrindleApp/share/ShareIndexBinary.h"
#include "BrindleApp/share/ShareJson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kBinary = QStringLiteral("index.bin");
const QString kJson = QStringLiteral("index.json");
const QString kFileList = QStringLiteral("files.xml.bz2");

// The oldest form: one folder, named after the last component of its path.
std::optional<ShareCatalog> legacyCatalog(const QJsonObject &o)
{
    const QJsonValue root = o.value(QStringLiteral("rootPath"));
    const QJsonValue cid = o.value(QStringLiteral("cid"));
    const auto device = sharejson::integer(o.value(QStringLiteral("rootDevice")));
    const auto inode = sharejson::integer(o.value(QStringLiteral("rootInode")));
    auto entries = ShareIndex::entriesFromJson(o.value(QStringLiteral("entries")));
    // All five values must be present and of the right type; one bad value rejects the whole
    // catalog, which load then reports as corrupt.
    if (!root.isString() || !cid.isString() || !device || !inode || !entries)
        return std::nullopt;
    QString trimmed = root.toString();
    // Trailing slashes would leave an empty name: "/data/music//" becomes "/data/music" and gives
    // "music". The size check keeps a lone "/", whose name does come out empty.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    ShareIndex folder;
    folder.name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    // The path is stored as it was read, with its trailing slashes; only the name uses the trimmed
    // copy.
    folder.rootPath = root.toString();
    folder.rootDevice = quint64(*device);
    folder.rootInode = quint64(*inode);
    folder.entries = std::move(*entries);
    folder.complete = true;
    ShareCatalog catalog;
    catalog.version = 3;
    catalog.cid = cid.toString();
    catalog.folders.append(std::move(folder));
    return catalog;
}
}

QString ShareIndexStorage::Failure::description() const
{
    // A system error takes precedence, because the index error is then just a filler value.
    return systemError != 0 ? qt_error_string(systemError) : index.errorDescription();
}

int ShareIndexStorage::makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Each slash ends one parent to make, and the end of the path makes the folder itself: "/a/b"
    // makes "/a", then "/a/b". Starting at 1 passes over the leading slash, which would give an
    // empty part.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST also comes back when a plain file has the name, so the final status decides whether
    // the path really is a folder.
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Done as a best effort: neither a failed open nor a failed flush is reported, since the change to
// the folder has already been made.
void ShareIndexStorage::syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

Result<std::optional<QByteArray>, ShareIndexError> ShareIndexStorage::readRegular(const QString &path, qint64 limit)
{
    using R = Result<std::optional<QByteArray>, ShareIndexError>;
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? R(std::nullopt) : R::failure(ShareIndexError::unreadable());
    // Checked before the open, so a link, a device or an oversized file is refused without being
    // opened.
    if (!S_ISREG(st.st_mode) || st.st_size > limit)
        return R::failure(ShareIndexError::corrupt());
    // The open refuses a link swapped in since the status call; the descriptor's own status
    // decides what is read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return R::failure(errno == ELOOP ? ShareIndexError::corrupt() : ShareIndexError::unreadable());
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return R::failure(ShareIndexError::corrupt());
    }
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means the file became shorter after its size was taken. That is an
        // error too, as the rest of the array would hold no file data.
        if (n <= 0) {
            ::close(fd);
            return R::failure(ShareIndexError::unreadable());
        }
        done += n;
    }
    ::close(fd);
    return R(std::optional<QByteArray>(std::move(bytes)));
}

Result<std::optional<ShareCatalog>, ShareIndexError> ShareIndexStorage::load() const
{
    using R = Result<std::optional<ShareCatalog>, ShareIndexError>;
    const auto binary = readRegular(path(kBinary), kBinaryLimit);
    if (!binary)
        return R::failure(binary.error());
    // A binary index that exists but cannot be decoded ends the load with its error; an older JSON
    // file beside it is not used instead.
    if (*binary) {
        auto catalog = ShareIndexBinary::decode(**binary);
        if (!catalog)
            return R::failure(catalog.error());
        return R(std::optional<ShareCatalog>(std::move(*catalog)));
    }
    const auto json = readRegular(path(kJson), kJsonLimit);
    if (!json)
        return R::failure(json.error());
    if (!*json)
        return R(std::nullopt);
    const QJsonDocument document = QJsonDocument::fromJson(**json);
    if (!document.isObject())
        return R::failure(ShareIndexError::corrupt());
    const QJsonObject object = document.object();
    const auto version = sharejson::integer(object.value(QStringLiteral("version")));
    if (!version)
        return R::failure(ShareIndexError::corrupt());
    std::optional<ShareCatalog> catalog;
    // Version 2 is read by the catalog itself and version 1 holds a single folder. Another number,
    // such as 7, is reported as incompatible together with that number.
    if (*version == 2)
        catalog = ShareCatalog::fromJson(object);
    else if (*version == 1)
        catalog = legacyCatalog(object);
    else
        return R::failure(ShareIndexError::incompatible(quint32(*version)));
    if (!catalog)
        return R::failure(ShareIndexError::corrupt());
    return R(std::move(catalog));
}

Result<Unit, ShareIndexStorage::Failure> ShareIndexStorage::write(const QString &finalPath, const Body &body) const
{
    using R = Result<Unit, Failure>;
    if (const int error = makeFolders(m_directory); error != 0)
        return R::failure(Failure::folder(error));
    std::optional<Failure> bodyFailure;
    // The writer's callback can only answer true or false, so the body's own failure is kept
    // outside the lambda and returned ahead of the writer's error.
    const auto written = AtomicFileWriter::write(finalPath, AtomicFileWriter::Body([&](int fd) {
        bodyFailure = body(fd);
        return !bodyFailure;
    }));
    if (bodyFailure)
        return R::failure(*bodyFailure);
    // The file is in place once the rename succeeded; a folder that refuses its flush is no
    // reason to report the write as failed.
    if (!written && written.error().step != AtomicWriteError::Step::flushFolder)
        return R::failure(Failure::of(ShareIndexError::writeFailed()));
    return R(Unit{});
}

Result<Unit, ShareIndexStorage::Failure> ShareIndexStorage::save(const ShareCatalog &catalog) const
{
    const QByteArray bytes = ShareIndexBinary::encode(catalog);
    const auto saved = write(path(kBinary), [&bytes](int fd) -> std::optional<Failure> {
        if (!AtomicFileWriter::writeAll(fd, bytes.constData(), bytes.size()))
            return Failure::of(ShareIndexError::writeFailed());
        return std::nullopt;
    });
    if (!saved)
        return saved;
    // The JSON form goes only after the binary one is in place. A crash between the two steps
    // leaves both, and load then takes the binary. A failed removal does not undo the save.
    if (::unlink(QFile::encodeName(path(kJson)).constData()) == 0)
        syncFolder(m_directory);
    return saved;
}

std::optional<QString> ShareIndexStorage::preserveUnreadable(const QDateTime &at) const
{
    const QString stamp = at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    // At most one file is set aside per call. The JSON file gets its turn only if the binary one
    // is missing or cannot be renamed.
    for (const auto &[name, extension] : {std::pair{kBinary, QStringLiteral("bin")}, std::pair{kJson, QStringLiteral("json")}}) {
        const QByteArray from = QFile::encodeName(path(name));
        struct stat st;
        if (::stat(from.constData(), &st) != 0)
            continue;
        const QString kept = QStringLiteral("index-unreadable-") + stamp + QLatin1Char('.') + extension;
        if (::rename(from.constData(), QFile::encodeName(path(kept)).constData()) != 0)
            continue;
        syncFolder(m_directory);
        return kept;
    }
    return std::nullopt;
}

void ShareIndexStorage::clear() const
{
    // Missing files are no error, and one flush after the loop covers all three removals.
    for (const QString &name : {kBinary, kJson, kFileList})
        ::unlink(QFile::encodeName(path(name)).constData());
    syncFolder(m_directory);
}

qint64 ShareIndexStorage::indexBytes() const
{
    // The order matches load, so the size is that of the file load would read; with neither file
    // present it is 0.
    for (const QString &name : {kBinary, kJson}) {
        struct stat st;
        if (::lstat(QFile::encodeName(path(name)).constData(), &st) == 0)
            return qint64(st.st_size);
    }
    return 0;
}
