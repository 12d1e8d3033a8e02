/*
 * Reads the stored record of a single download, rebuilds a paused job from it and deletes it when
 * asked. `load` checks the file and its version and hands the JSON to `Record::fromJson`, which
 * checks presence and types only. `restore` then tests the values against the policy and the disk,
 * moving a partial file from its legacy place if needed. The device and inode in the record tie it
 * to one particular partial file, so another file under the same name is not continued.
 */
#include "BrindleApp/downloads/SingleDownloadJournal.h"

#include "BrindleApp/downloads/SingleDownloadFailure.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Error = SingleDownloadJournalError;

std::optional<QString> text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

// Accepts whole numbers only. `toInteger` returns its default when the value does not fit a qint64
// exactly, so two different defaults expose that: 7 gives 7 and 7, while 2.5 gives 0 and 1 and is
// refused.
std::optional<qint64> SingleDownloadJournal::integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 a = value.toInteger(0), b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

std::optional<SingleDownloadJournal::Record> SingleDownloadJournal::Record::fromJson(const QJsonObject &o)
{
    Record r;
    const auto version = integer(o.value(QLatin1String("version")));
    const auto id = text(o, "jobID");
    const auto hub = text(o, "hubAddress"), nick = text(o, "nickname"), path = text(o, "remotePath"),
               name = text(o, "remoteName"), tth = text(o, "tth"), dir = text(o, "directory"),
               file = text(o, "fileName");
    const auto size = integer(o.value(QLatin1String("size"))), received = integer(o.value(QLatin1String("received")));
    const QJsonValue partial = o.value(QLatin1String("partial"));
    const QJsonValue updated = o.value(QLatin1String("updatedAt"));
    // Every field is required; one missing or of the wrong type rejects the whole record. Empty
    // strings pass here and are left to `restore`.
    if (!version || !id || !hub || !nick || !path || !name || !tth || !dir || !file || !size || !received ||
        !partial.isObject() || !updated.isDouble())
        return std::nullopt;
    const auto device = integer(partial.toObject().value(QLatin1String("device")));
    const auto inode = integer(partial.toObject().value(QLatin1String("inode")));
    r.jobID = QUuid::fromString(*id);
    // Unparsable id text becomes a null QUuid, caught here. The range check has to come before the
    // version is narrowed to int.
    if (!device || !inode || r.jobID.isNull() || *version < std::numeric_limits<int>::min() ||
        *version > std::numeric_limits<int>::max())
        return std::nullopt;
    r.version = int(*version);
    r.hubAddress = *hub;
    r.nickname = *nick;
    r.remotePath = *path;
    r.remoteName = *name;
    r.size = *size;
    r.tth = *tth;
    r.directory = *dir;
    r.fileName = *file;
    r.received = *received;
    r.partial = {*device, quint64(*inode)};
    r.updatedAt = updated.toDouble();
    return r;
}

LocalizedMessage SingleDownloadJournal::RestoreError::message() const
{
    if (const auto *journal = std::get_if<JournalFailure>(&error))
        return journal->message();
    if (const auto *download = std::get_if<SingleDownloadError>(&error))
        return download->message();
    if (std::holds_alternative<SingleDownloadFailureError>(error))
        return titleMessage(SingleDownloadFailure::writeFailed);
    // The folder for partial files could not be made.
    return SingleDownloadError(SingleDownloadError::Kind::destinationNotDirectory).message();
}

QString SingleDownloadJournal::path() const { return m_directory + QStringLiteral("/single-download.v1.json"); }

// No file is a success holding nullopt, distinct from a failure. Since lstat does not follow
// links, a link at this path is not a regular file and counts as corrupt.
Result<std::optional<SingleDownloadJournal::Record>, JournalFailure> SingleDownloadJournal::load() const
{
    using R = Result<std::optional<Record>, JournalFailure>;
    struct stat st {};
    if (::lstat(path().toUtf8().constData(), &st) != 0)
        return errno == ENOENT ? R(std::nullopt) : R::failure(Error::unreadable);
    if (!S_ISREG(st.st_mode) || st.st_size > fileLimit)
        return R::failure(Error::corrupt);
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(Error::unreadable);
    // One byte over the limit is asked for, because the file may have grown since lstat: getting
    // that extra byte proves it is too large, without reading the rest.
    const QByteArray bytes = file.read(fileLimit + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > fileLimit)
        return R::failure(bytes.size() > fileLimit ? Error::corrupt : Error::unreadable);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // The version is judged before the other fields, so a record of another version with a
    // different layout is reported as incompatible rather than corrupt.
    const auto version = doc.isObject() ? integer(doc.object().value(QLatin1String("version"))) : std::nullopt;
    if (!version)
        return R::failure(Error::corrupt);
    if (*version != 1)
        return R::failure(JournalFailure::incompatible(*version));
    auto record = Record::fromJson(doc.object());
    if (!record)
        return R::failure(Error::corrupt);
    return R(std::move(record));
}

Result<SingleDownloadJournal::Restored, SingleDownloadJournal::RestoreError>
SingleDownloadJournal::restore(const Record &record, const QUuid &connectionID, const SingleDownloadPolicy &policy,
                               const QString &downloadsRoot, FinalName finalName)
{
    using R = Result<Restored, RestoreError>;
    const auto fail = [](auto error) { return R::failure(RestoreError{error}); };
    const auto invalid = fail(JournalFailure(Error::invalidRecord));

    auto source = RemoteFileListSource::stored(record.hubAddress, record.nickname, connectionID);
    if (!source)
        return invalid;
    auto selection = SingleDownloadSelection::make(std::move(*source), record.remotePath, record.remoteName,
                                                   record.size, record.tth, policy);
    if (!selection)
        return invalid;
    const SingleDownloadDestination destination{FolderPool::shared().folder(record.directory), record.fileName};
    if (!SingleDownloadDestination::validateFileName(record.fileName, policy))
        return invalid;
    if (record.received < 0 || record.received > record.size)
        return invalid;

    struct stat st {};
    // A link in the folder's place is not a directory to lstat, so it counts as a changed
    // destination.
    if (::lstat(destination.directory.toUtf8().constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(JournalFailure(Error::destinationChanged));
    if (finalName == FinalName::mustBeFree && ::lstat(destination.path().toUtf8().constData(), &st) == 0)
        return fail(JournalFailure(Error::finalExists));

    const QString expected = destination.partialPath(record.jobID, policy, downloadsRoot);
    // The order of the condition matters: `errno` belongs to the first lstat and must be read
    // before the second one can overwrite it.
    const QString legacy = destination.legacyPartialPath(record.jobID, policy);
    // Only a file that is still beside the final one is moved; when there is none at either
    // place the download's partial file is simply missing.
    if (::lstat(expected.toUtf8().constData(), &st) != 0 && errno == ENOENT && legacy != expected &&
        ::lstat(legacy.toUtf8().constData(), &st) == 0) {
        auto moved = SingleDownloadPartialFile::relocate(legacy, expected, record.partial);
        // Unpacks whichever error type `relocate` returned and wraps it as a `RestoreError`.
        if (!moved)
            return std::visit([&](auto e) { return fail(e); }, moved.error());
    }
    // Looked at afresh, as `st` may still describe the legacy path or a failed call.
    if (::lstat(expected.toUtf8().constData(), &st) != 0)
        return fail(JournalFailure(Error::partialMissing));
    // The file must be regular, have a single name and be the very one recorded. A moved file has
    // to keep its device and inode to pass. More bytes than the whole download means it is not our
    // data.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || qint64(st.st_dev) != record.partial.device ||
        quint64(st.st_ino) != record.partial.inode || st.st_size < 0 || st.st_size > record.size)
        return fail(JournalFailure(Error::partialChanged));

    SingleDownloadJob job;
    job.id = record.jobID;
    job.selection = std::move(*selection);
    job.destination = destination;
    // Takes the smaller count: with 500 bytes on disk and 300 recorded it resumes at 300, since
    // the record does not vouch for the rest; with 200 on disk it resumes at 200.
    job.state = SingleDownloadState::paused(std::min<qint64>(st.st_size, record.received),
                                            SingleDownloadPauseReason::restart);
    return Restored{std::move(job), {qint64(st.st_dev), quint64(st.st_ino)}};
}

bool SingleDownloadJournal::clear() const
{
    {
        DiskStep step("legacy.clear");
        // Gone already (an earlier try deleted it but could not flush its folder): deleted once
        // its absence is on the disk.
        if (::unlink(path().toUtf8().constData()) != 0 && errno != ENOENT)
            return false;
    }
    // Flushing the folder makes the deletion itself durable; without it the record could reappear
    // after a power loss. False means the caller may try again.
    return linuxfiles::flushFolder(m_directory) == 0;
}
