/*
 * Makes a private temporary folder, marks it as its own and can later prove that the path still
 * leads to that same folder. create() sweeps old folders, makes a new one, writes and syncs a
 * marker file inside it, and records the folder's device, inode and owner. It then runs validate()
 * on the finished profile, so creation and later use pass the same checks. validate() trusts
 * nothing remembered: it opens the path again, compares the recorded numbers and reads the marker
 * back. Each failure in validate() comes out as unsafeProfile, whatever its cause.
 */
#include "BrindleApp/hublink/HubSessionProfile.h"

#include "BrindleApp/hublink/HubProfileFiles.h"
#include "BrindleApp/hublink/TemporaryProfiles.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using HubProfileFiles::Descriptor;

namespace {
using Checked = Result<Unit, HubError>;
Checked unsafe() { return Checked::failure(HubError::Kind::unsafeProfile); }

// Must equal the byte length of marker(): 16 letters plus "-v1" make 19. If one changes without
// the other, validate() refuses every folder.
constexpr int markerLength = 19;

bool isToken(const QString &token)
{
    const QByteArray bytes = token.toUtf8();
    if (bytes.size() != 32)
        return false;
    for (char c : bytes) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A fresh random UUID (from the system's secure generator) as 32 lowercase hex characters.
QString freshToken()
{
    // A UUID without braces has 36 characters; removing its 4 hyphens leaves the 32 that isToken()
    // demands.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
}
}

QByteArray HubSessionProfile::marker() { return QByteArrayLiteral("VorrenHubBrowser-v1"); }

HubSessionProfile::HubSessionProfile(QString path, QString token, std::uint32_t device, std::uint64_t inode,
                                     std::uint32_t owner)
    : m_path(std::move(path)), m_token(std::move(token)), m_device(device), m_inode(inode), m_owner(owner)
{
}

QString HubSessionProfile::identity() const
{
    return QString::number(m_device) + QLatin1Char(':') + QString::number(m_inode);
}

Result<HubSessionProfile, HubError> HubSessionProfile::create()
{
    using Made = Result<HubSessionProfile, HubError>;
    TemporaryProfiles::sweep(QString::fromLatin1(namePrefix), staleAfterSeconds,
                             QString::fromLatin1(HubProfileFiles::parentPath), sweepLimit,
                             std::chrono::system_clock::now());

    // mkdtemp replaces the six X in this buffer, so it must be writable; afterwards the buffer
    // holds the real path.
    QByteArray templ = QByteArray(HubProfileFiles::pathPrefix) + "XXXXXX";
    if (!::mkdtemp(templ.data()))
        return Made::failure(HubError::Kind::unsafeProfile);
    const QByteArray path = templ;

    auto folder = HubProfileFiles::openDirectory(path);
    if (!folder)
        return Made::failure(folder.error());
    const auto info = HubProfileFiles::directoryInfo(*folder);
    if (!info)
        return Made::failure(info.error());

    {
        // Created relative to the open folder, so the marker lands there even if the path is
        // swapped meanwhile. O_EXCL fails on an existing entry of this name, symbolic links
        // included.
        Descriptor file(::openat(folder->raw(), markerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
        if (!file.valid())
            return Made::failure(HubError::Kind::unsafeProfile);
        // The mode must be exactly 0600 whatever the process's creation mask says.
        if (::fchmod(file.raw(), 0600) != 0)
            return Made::failure(HubError::Kind::unsafeProfile);
        if (auto written = HubProfileFiles::write(marker(), file); !written)
            return Made::failure(written.error());
        if (::fsync(file.raw()) != 0)
            return Made::failure(HubError::Kind::unsafeProfile);
    }
    // Syncing the file does not cover its directory entry, so the folder needs a sync of its own.
    if (::fsync(folder->raw()) != 0)
        return Made::failure(HubError::Kind::unsafeProfile);

    // The information was read before the marker was written, but device, inode and owner do not
    // change with that. validate() narrows the device number with the same cast, so the two stay
    // comparable.
    HubSessionProfile profile(QFile::decodeName(path), freshToken(), std::uint32_t(info->st_dev),
                              std::uint64_t(info->st_ino), std::uint32_t(info->st_uid));
    if (auto valid = profile.validate(); !valid)
        return Made::failure(valid.error());
    // Comes after validation, so a folder that failed a check is not marked live.
    TemporaryProfiles::markLive(profile.path());
    return profile;
}

Result<Unit, HubError> HubSessionProfile::validate() const
{
    const QByteArray path = QFile::encodeName(m_path);
    // The folder must sit directly under the parent. A trailing "/" fails too, because the part
    // before the last slash would then be the folder itself.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path.left(slash) != HubProfileFiles::parentPath)
        return unsafe();
    if (!path.mid(slash + 1).startsWith(namePrefix))
        return unsafe();
    if (m_path.toUtf8().size() > 256)
        return unsafe();
    if (!isToken(m_token))
        return unsafe();

    auto folder = HubProfileFiles::openDirectory(path);
    if (!folder)
        return unsafe();
    const auto info = HubProfileFiles::directoryInfo(*folder);
    if (!info || std::uint32_t(info->st_dev) != m_device || std::uint64_t(info->st_ino) != m_inode ||
        std::uint32_t(info->st_uid) != m_owner)
        return unsafe();

    {
        // O_NONBLOCK keeps the open from hanging if a FIFO stands under the marker's name; the
        // S_ISREG test below then refuses it.
        Descriptor file(::openat(folder->raw(), markerName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid())
            return unsafe();
        struct stat st {};
        // 07777 also covers the set-ID and sticky bits, and a link count of 1 means that no second
        // hard link leads to the file.
        if (::fstat(file.raw(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != info->st_uid ||
            (st.st_mode & 07777) != 0600 || st.st_nlink != 1 || st.st_size != markerLength)
            return unsafe();
        // The spare byte reveals a file that grew after fstat: 20 bytes would be read instead of
        // 19, and the check below fails.
        char buffer[markerLength + 1];
        ssize_t n;
        do {
            n = ::read(file.raw(), buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n != markerLength || QByteArray(buffer, markerLength) != marker())
            return unsafe();
    }

    // The first descriptor stays on the old folder even if the path is renamed or replaced during
    // the checks. Opening the path a second time shows that it still leads to the folder just
    // examined.
    auto again = HubProfileFiles::openDirectory(path);
    if (!again)
        return unsafe();
    const auto againInfo = HubProfileFiles::directoryInfo(*again);
    if (!againInfo || againInfo->st_dev != info->st_dev || againInfo->st_ino != info->st_ino)
        return unsafe();
    return Unit{};
}
