/*
 * Provides the ADC private ID and the client ID hashed from it. `privateID` looks in memory first,
 * then in the file, and makes a new ID only when the file does not exist; the result is remembered
 * only after it has been read or written successfully. `hubClientID` builds on it and hashes the
 * decoded bytes at each call. Failures are not remembered, so a later call tries again.
 */
#include "BrindleApp/peers/identity/AdcIdentityStore.h"

#include "Base32Codec/Base32Codec.h"
#include "BrindleApp/platform/AtomicFileWriter.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QFile>

#include <rhash.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

using Answer = Result<QString, AdcIdentityStore::Trouble>;

AdcIdentityStore::Trouble trouble(AdcIdentityStore::Trouble::Kind kind, LocalizedMessage detail = {})
{
    return AdcIdentityStore::Trouble{kind, std::move(detail)};
}

// Fills `out` to its present size, so the caller must size it first. The kernel may deliver fewer
// bytes than asked or be interrupted by a signal, hence the loop.
bool randomBytes(QByteArray &out)
{
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::getrandom(out.data() + got, size_t(out.size() - got), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// The folder is made (and kept) private before the file goes in; the file itself is written
// through the one crash-safe writer, so a crash leaves either no file or the whole ID.
Result<Unit, AdcIdentityStore::Trouble> writeCredential(const QString &folder, const QString &path, const QByteArray &data)
{
    // The folder must exist first, because the writer puts its temporary file beside the target
    // and does not create folders.
    if (!XdgPaths::makePrivateFolder(folder))
        return Result<Unit, AdcIdentityStore::Trouble>::failure(trouble(
            AdcIdentityStore::Trouble::Kind::fileSystem, ru("Не удалось создать папку {0}.", folder)));
    auto written = AtomicFileWriter::write(path, data, 0600);
    if (!written)
        return Result<Unit, AdcIdentityStore::Trouble>::failure(
            trouble(AdcIdentityStore::Trouble::Kind::fileSystem, written.error().userText()));
    return Unit{};
}

// The Tiger hash of a private ID given as Base32 text; empty for anything but 24 bytes.
QString clientIDOf(const QString &privateID)
{
    unsigned char pid[AdcIdentityStore::pidBytes];
    std::string text = privateID.toStdString();
    const bool decoded = kestrix::Base32Codec::decodeExact(text, pid, sizeof pid);
    std::fill(text.begin(), text.end(), '\0');
    if (!decoded)
        return {};
    // The library's set-up is global, so it runs once per process however many stores or threads
    // ask for a hash.
    static std::once_flag once;
    std::call_once(once, [] { rhash_library_init(); });
    unsigned char digest[24];
    // The hash covers the 24 raw bytes, not their Base32 text; hashing the text would give a
    // different client ID.
    const bool hashed = rhash_msg(RHASH_TIGER, pid, sizeof pid, digest) == 0;
    std::memset(pid, 0, sizeof pid);
    if (!hashed)
        return {};
    return QString::fromStdString(kestrix::Base32Codec::encode(digest, sizeof digest));
}

}

LocalizedMessage AdcIdentityStore::Trouble::message() const
{
    // Only file failures carry their own text; `detail` is ignored for the other kind, which has
    // one fixed sentence.
    if (kind == Kind::fileSystem)
        return detail;
    return ru("Этот компьютер не сделал личность для ADC.");
}

AdcIdentityStore &AdcIdentityStore::shared()
{
    // Creating the store touches no file; the first `privateID` call does.
    static AdcIdentityStore store(XdgPaths::appDataDir() + QStringLiteral("/Credentials"));
    return store;
}

AdcIdentityStore::AdcIdentityStore(QString credentialsFolder) : m_folder(std::move(credentialsFolder)) {}

QString AdcIdentityStore::filePath() const { return m_folder + QStringLiteral("/adc-identity.bin"); }

Result<QString, AdcIdentityStore::Trouble> AdcIdentityStore::privateID(const QString &service, const QString &account)
{
    // Held until return, so a second first-time caller waits and then finds the value in
    // `m_values`.
    const std::lock_guard guard(m_lock);
    if (const auto s = m_values.constFind(service); s != m_values.cend())
        if (const auto a = s->constFind(account); a != s->cend())
            return *a;
    // Other pairs would live in a system keychain, which this platform does not offer; none
    // of our callers asks for one.
    if (service != hubService() || account != hubAccount())
        return Answer::failure(trouble(Trouble::Kind::unusable));

    const QString path = filePath();
    QByteArray pid;
    struct stat st {};
    // `lstat` looks at the name itself, so a dangling link counts as present and ends in a read
    // error instead of a new ID.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Answer::failure(trouble(Trouble::Kind::fileSystem,
                                           ru("Не удалось прочитать {0}: {1}", path, file.errorString())));
        // One byte more than an ID is enough to tell a wrong size; a damaged file stays as it is.
        pid = file.read(pidBytes + 1);
        // A file of 0, 23 or 25 bytes stops here and does not fall through to the branch that
        // makes an ID.
        if (pid.size() != pidBytes)
            return Answer::failure(trouble(Trouble::Kind::unusable));
    } else if (errno != ENOENT) {
        // Only ENOENT proves that there is no file. After any other error, such as a denied
        // folder, an ID may well exist, and making another would change the identity.
        return Answer::failure(trouble(Trouble::Kind::fileSystem,
                                       ru("Не удалось прочитать {0}: {1}", path, QString::fromLocal8Bit(std::strerror(errno)))));
    } else {
        pid = QByteArray(pidBytes, '\0');
        if (!randomBytes(pid))
            return Answer::failure(trouble(Trouble::Kind::unusable));
        // Written before it is handed out, so no caller logs in with an ID that failed to be
        // stored. If the writer fails after its rename, the file is already in place and the next
        // call reads it.
        if (auto w = writeCredential(m_folder, path, pid); !w)
            return Answer::failure(w.error());
    }
    const QString text = QString::fromStdString(
        kestrix::Base32Codec::encode(std::string_view(pid.constData(), std::size_t(pid.size()))));
    pid.fill('\0');
    m_values[service][account] = text;
    return text;
}

Result<QString, AdcIdentityStore::Trouble> AdcIdentityStore::hubClientID()
{
    // Called without holding `m_lock`, which `privateID` takes itself and which is not recursive.
    // It asks this store, while `hubPrivateID` asks the shared one, so the two IDs match only on
    // the same folder.
    auto id = privateID(hubService(), hubAccount());
    if (!id)
        return Answer::failure(id.error());
    const QString cid = clientIDOf(id.value());
    if (cid.isEmpty())
        return Answer::failure(trouble(Trouble::Kind::unusable));
    return cid;
}
