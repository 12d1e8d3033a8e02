/*
 * Turns received list bytes into files on disk and finds them again later. decodeAndKeep decodes
 * the bytes and hands them to keep, which writes the list first and then a JSON sidecar holding
 * the nickname, address, size and date. On the way back, kept walks cacheFolders, asks origin who
 * owns the candidate file, and decodes it only when nickname and address both match. Both
 * directions get the path from fileName, so a change to its rules leaves lists already on disk
 * unfound.
 */
#include "BrindleApp/filelists/ReceivedFileLists.h"

#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "QueueCore/DCFileListReader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace ReceivedFileLists {

namespace {
// Milliseconds from the Unix epoch to the start of 2001 in UTC; a date 1,500 ms after that start
// becomes 1.5.
const qint64 epoch2001Msecs = 978'307'200'000;

QString olderName() { return QStringLiteral("Списки файлов"); }
QString newerName() { return QStringLiteral("File Lists"); }

bool runsAsItself() { return ApplicationIdentity::currentIdentifier() == UserDefaults::standardDomain(); }

QString standardised(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// QSaveFile writes to a temporary file and commit renames it over the target, so a failed write
// leaves the previous file as it was.
bool writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool isReplacedCharacter(char32_t c)
{
    return c == U'/' || c == U':' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}
}

bool isComplete(const DCFileList &list)
{
    if (list.basePath() != QStringLiteral("/"))
        return false;
    // A list based at "/" with no nodes skips the loop and counts as complete.
    for (qint64 id = 0; id < list.nodeCount(); ++id)
        if (list.isIncomplete(id))
            return false;
    return true;
}

QByteArray Origin::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("nickname"), nickname);
    o.insert(QStringLiteral("address"), address);
    o.insert(QStringLiteral("bytes"), bytes);
    o.insert(QStringLiteral("modified"), modified);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Origin> Origin::fromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue nickname = o.value(QStringLiteral("nickname"));
    const QJsonValue address = o.value(QStringLiteral("address"));
    const QJsonValue bytes = o.value(QStringLiteral("bytes"));
    const QJsonValue modified = o.value(QStringLiteral("modified"));
    if (!nickname.isString() || !address.isString() || !bytes.isDouble() || !modified.isDouble())
        return std::nullopt;
    // The byte count must be a whole number that a signed 64-bit integer holds.
    const double b = bytes.toDouble();
    // A fraction fails the round trip: 12.5 becomes 12, which differs, so the record is refused.
    if (b != double(qint64(b)) || b < 0)
        return std::nullopt;
    return Origin{nickname.toString(), address.toString(), qint64(b), modified.toDouble()};
}

double secondsSince2001(const QDateTime &date) { return double(date.toMSecsSinceEpoch() - epoch2001Msecs) / 1000.0; }

QString applicationFolder(const QString &dataFolder)
{
    const QString older = QDir(dataFolder).filePath(olderName());
    if (QFileInfo(older).isDir())
        return older;
    return QDir(dataFolder).filePath(newerName());
}

QString folder()
{
    if (runsAsItself())
        return applicationFolder(ApplicationIdentity::dataURL());
    return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("KestrixDC++ lists"));
}

QStringList cacheFolders(const QString &given)
{
    // Any folder other than the application's own stands alone. For the own folder, both names are
    // searched, because lists may lie under either; the given one comes first and its duplicate is
    // dropped.
    if (standardised(given) != standardised(folder()) || !runsAsItself())
        return {given};
    const QString data = ApplicationIdentity::dataURL();
    QStringList out;
    for (const QString &candidate : {given, QDir(data).filePath(olderName()), QDir(data).filePath(newerName())}) {
        bool seen = false;
        for (const QString &o : out)
            seen = seen || standardised(o) == standardised(candidate);
        if (!seen)
            out.append(candidate);
    }
    return out;
}

QString openFolder()
{
    const QString f = folder();
    QDir().mkpath(f);
    return f;
}

// Different nicknames can share one name: "a/b" and "a:b" both give "a_b.xml.bz2", and the later
// list replaces the earlier. That is why kept compares the recorded nickname and does not rely on
// the path.
QString fileName(const QString &nickname)
{
    QByteArray name;
    for (const char32_t c : nickname.toUcs4()) {
        const QByteArray piece = isReplacedCharacter(c) ? QByteArray("_") : QString::fromUcs4(&c, 1).toUtf8();
        // Counts UTF-8 bytes but adds whole code points, so no character is cut: at 199 bytes a
        // two-byte letter would make 201 and ends the name. With both suffixes the longest sidecar
        // name is 220 bytes.
        if (name.size() + piece.size() > 200)
            break;
        name += piece;
    }
    // A leading dot would make the file hidden on Unix; ".." becomes "_.".
    if (name.startsWith('.'))
        name[0] = '_';
    if (name.isEmpty())
        name = "_";
    return QString::fromUtf8(name) + QStringLiteral(".xml.bz2");
}

std::optional<QString> keep(const QByteArray &data, const QString &nickname, const QString &folder,
                            const RemoteFileListSource *source)
{
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString list = QDir(folder).filePath(fileName(nickname));
    if (!writeAtomically(list, data))
        return std::nullopt;
    if (!source)
        return list;
    // The date is read back after the commit, since origin later demands exactly the date the file
    // has on disk.
    const QDateTime modified = QFileInfo(list).lastModified();
    if (!modified.isValid())
        return list;
    const Origin o{source->nickname, source->address, qint64(data.size()), secondsSince2001(modified)};
    // A failure here still returns the list. A sidecar left from an earlier list is then refused
    // by origin unless its size and date happen to match.
    writeAtomically(list + sidecarSuffix(), o.toJson());
    return list;
}

Result<DCFileList, DCFileListError> decodeAndKeep(const QByteArray &data, const RemoteFileListSource &source,
                                                  const QString &folder, bool requireCompleteRoot, std::stop_token stop)
{
    using R = Result<DCFileList, DCFileListError>;
    if (stop.stop_requested())
        return R::failure(DCFileListError::cancelled());
    auto decoded = DCFileListReader::decode(data, limits(), stop);
    if (decoded && requireCompleteRoot && !isComplete(*decoded))
        decoded = R::failure(DCFileListError::invalidFormat(ru("источник вернул только часть каталога")));
    // Checked again before anything is written, so a decode that was cancelled midway is not filed
    // as damaged.
    if (stop.stop_requested())
        return R::failure(DCFileListError::cancelled());
    if (!decoded) {
        // Kept aside, never where good lists lie: a damaged list must not be opened again from there.
        keep(data, source.nickname, QDir(folder).filePath(damagedFolderName()), &source);
        return decoded;
    }
    // The result of keep is ignored: a full disk does not take the decoded list from the caller.
    keep(data, source.nickname, folder, &source);
    return decoded;
}

std::optional<Origin> origin(const QString &list, const QString &folder)
{
    QFileInfo info(list);
    info.setCaching(false);
    const QString parent = standardised(info.absolutePath());
    bool inside = false;
    // Only files lying directly in one of these folders qualify; a list in the damaged subfolder
    // has another parent and gets no origin.
    for (const QString &candidate : cacheFolders(folder))
        inside = inside || standardised(candidate) == parent;
    if (!inside)
        return std::nullopt;
    if (info.isSymLink() || !info.exists())
        return std::nullopt;
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();

    QFileInfo sidecar(list + sidecarSuffix());
    sidecar.setCaching(false);
    // Once a sidecar exists, it alone decides. If it is oversized, unreadable or does not match
    // the list's size and date, the answer is nothing, with no fallback to the file name. The link
    // test also catches a dangling link, for which exists() is false.
    if (sidecar.exists() || sidecar.isSymLink()) {
        if (sidecar.isFile() && sidecar.size() <= sidecarLimit) {
            QFile file(sidecar.absoluteFilePath());
            if (file.open(QIODevice::ReadOnly)) {
                const auto o = Origin::fromJson(file.read(sidecarLimit + 1));
                if (o && o->bytes == size && modified.isValid() && o->modified == secondsSince2001(modified))
                    return o;
            }
        }
        return std::nullopt;
    }

    const QString name = info.fileName();
    if (!name.endsWith(QStringLiteral(".xml.bz2")))
        return std::nullopt;
    const QString nickname = name.left(name.size() - 8);
    // Accepts only a name that fileName would itself produce: ".foo.xml.bz2" gives ".foo", which
    // maps to "_foo.xml.bz2", so it is refused.
    if (fileName(nickname) != name || !RemoteFileListSource::person(nickname))
        return std::nullopt;
    return Origin{nickname, QString(), size, modified.isValid() ? secondsSince2001(modified) : -1e300};
}

std::optional<DCFileList> kept(const RemoteFileListSource &source, const QString &folder)
{
    for (const QString &place : cacheFolders(folder)) {
        const QString candidate = QDir(place).filePath(fileName(source.nickname));
        // Passes `folder` rather than `place`, so that origin derives the same set of folders as
        // this loop.
        const auto o = origin(candidate, folder);
        if (!o || o->nickname != source.nickname || o->address != source.address)
            continue;
        // A list that fails to decode does not end the search; the next folder is tried.
        auto read = DCFileListReader::read(QUrl::fromLocalFile(candidate), limits());
        if (read)
            return std::move(read).value();
    }
    return std::nullopt;
}
}
