/*
 * Edits the list of shared folders and carries each edit through to the settings, the catalog and
 * the own file list. Adding a folder or file saves the list and starts a refresh; removing,
 * renaming or changing the skip patterns adjusts the newest catalog and writes it without asking
 * for new hashing. A folder's resolved path ties its settings, its index and its state together,
 * while its name is only a label. The static functions take all they need as arguments and leave
 * the store's members alone.
 */
#include "BrindleApp/share/ShareStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareWork.h"

#include <QFile>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <sys/stat.h>

namespace {
// The Format category adds characters that have no shape of their own, such as zero-width joiners
// and text direction marks, which would make two names look alike.
bool isControl(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}
}

QByteArray ShareStore::encodeFolders(const QList<Folder> &folders)
{
    QJsonArray list;
    for (const Folder &f : folders) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.name);
        o.insert(QStringLiteral("path"), f.path);
        // A missing "only" key means the whole folder. An empty array would be read back as a list
        // of single files with nothing in it, so the two must stay distinct.
        if (f.only)
            o.insert(QStringLiteral("only"), QJsonArray::fromStringList(*f.only));
        list.append(o);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// All or nothing: one malformed element makes the whole value unreadable, so a damaged list is not
// taken for a shorter one. Unknown keys are ignored.
std::optional<QList<ShareStore::Folder>> ShareStore::decodeFolders(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Folder> folders;
    for (const QJsonValue &v : document.array()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue path = o.value(QStringLiteral("path"));
        if (!name.isString() || !path.isString())
            return std::nullopt;
        Folder f{name.toString(), path.toString(), std::nullopt};
        if (o.contains(QStringLiteral("only"))) {
            const QJsonValue only = o.value(QStringLiteral("only"));
            if (!only.isArray())
                return std::nullopt;
            QStringList names;
            for (const QJsonValue &n : only.toArray()) {
                if (!n.isString())
                    return std::nullopt;
                names << n.toString();
            }
            f.only = names;
        }
        folders.append(std::move(f));
    }
    return folders;
}

// Reads the current key first and falls back to the old single root only when that key is missing
// or cannot be decoded. A decoded list is final even if it is empty, so a share the user has
// emptied does not get its old root back.
QList<ShareStore::Folder> ShareStore::loadFolders(UserDefaults &defaults)
{
    if (const auto stored = defaults.data(kFoldersKey)) {
        if (const auto decoded = decodeFolders(*stored)) {
            QList<Folder> kept;
            QSet<QString> paths;
            for (const Folder &f : *decoded) {
                // The path is a folder's identity, so of two records with the same path the first
                // one counts. Relative paths and empty names are dropped without failing the rest.
                if (!f.path.startsWith(QLatin1Char('/')) || f.name.isEmpty() || paths.contains(f.path))
                    continue;
                paths.insert(f.path);
                kept.append(f);
            }
            return kept;
        }
    }
    const auto old = defaults.string(kOldRootKey);
    if (!old || !old->startsWith(QLatin1Char('/')))
        return {};
    // The last component becomes the name: "/home/music" gives "music". The new key is set before
    // the old one is removed, so the root is at no moment missing from both.
    const QList<Folder> carried{Folder{old->mid(old->lastIndexOf(QLatin1Char('/')) + 1), *old, std::nullopt}};
    defaults.set(kFoldersKey, encodeFolders(carried));
    defaults.remove(kOldRootKey);
    return carried;
}

// Checks a name the user typed and returns it trimmed. The limit counts UTF-8 bytes, not
// characters: 64 Cyrillic letters at two bytes each just fit into 128, a 65th does not.
Result<QString, ShareFolderError> ShareStore::validated(const QString &name)
{
    const QString trimmed = name.trimmed();
    const auto invalid = Result<QString, ShareFolderError>::failure(ShareFolderError::of(ShareFolderError::Kind::invalidName));
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        trimmed.toUtf8().size() > kMaximumNameBytes || trimmed.contains(QLatin1Char('/')) ||
        trimmed.contains(QLatin1Char('\\')))
        return invalid;
    // UCS-4 gives whole code points; the halves of a surrogate pair would have a category of their
    // own.
    for (char32_t c : trimmed.toUcs4())
        if (isControl(c))
            return invalid;
    return trimmed;
}

QString ShareStore::entryKey(const QString &rootPath, const QString &path)
{
    // A NUL cannot occur in a Unix path, so the two parts stay apart: root "/a" with "b/c" and
    // root "/a/b" with "c" give different keys.
    return rootPath + QChar(0) + path;
}

// Brings a catalog in line with the folder list: an index whose root is no longer listed is left
// out, and the others take the name from the settings, whatever name they were stored with.
ShareCatalog ShareStore::named(const ShareCatalog &catalog, const QList<Folder> &folders)
{
    QHash<QString, QString> names;
    for (const Folder &f : folders)
        if (!names.contains(f.path))
            names.insert(f.path, f.name);
    ShareCatalog out;
    out.version = catalog.version;
    out.cid = catalog.cid;
    for (const ShareIndex &index : catalog.folders) {
        const auto it = names.constFind(index.rootPath);
        if (it == names.constEnd())
            continue;
        ShareIndex renamed = index;
        renamed.name = *it;
        out.folders.append(std::move(renamed));
    }
    return out;
}

QSet<QString> ShareStore::skippedKeys(const std::optional<ShareCatalog> &catalog, const ShareSkipList &skip)
{
    QSet<QString> keys;
    if (!catalog || skip.patterns().isEmpty())
        return keys;
    for (const ShareIndex &index : catalog->folders)
        for (const ShareIndex::Entry &e : index.entries)
            if (skip.skips(e.path))
                keys.insert(entryKey(index.rootPath, e.path));
    return keys;
}

// Builds the table from TTH to file. Located keeps the folder's position in this catalog, so the
// table is valid only with the catalog it was built from and must be rebuilt when folders are
// removed or reordered.
QHash<QString, ShareStore::Located> ShareStore::lookup(const std::optional<ShareCatalog> &catalog,
                                                       const QSet<QString> &excluding)
{
    QHash<QString, Located> table;
    if (!catalog)
        return table;
    table.reserve(catalog->fileCount());
    for (int f = 0; f < catalog->folders.size(); ++f) {
        const ShareIndex &index = catalog->folders[f];
        for (const ShareIndex::Entry &e : index.entries) {
            // Of several files with the same content the first in catalog order is kept.
            if (table.contains(e.tth))
                continue;
            // An excluded file does not claim its hash, so an identical file elsewhere that is not
            // excluded can still be found by it.
            if (!excluding.isEmpty() && excluding.contains(entryKey(index.rootPath, e.path)))
                continue;
            table.insert(e.tth, Located{f, e});
        }
    }
    return table;
}

QString ShareStore::unreadable(const QString &errorDescription, const std::optional<QString> &keptAs)
{
    QString text = L10n::tr(ru("Индекс раздачи не прочитан: {0} Папки будут проиндексированы заново.", errorDescription));
    if (keptAs)
        text += L10n::tr(ru(" Прежний индекс сохранён рядом как «{0}».", *keptAs));
    return text;
}

bool ShareStore::isRefreshInterval(qint64 minutes)
{
    switch (minutes) {
    case 0: case 15: case 30: case 60: case 180: case 360: case 720:
        return true;
    default:
        return false;
    }
}

// The pointer leads into m_folders and must not be kept across a change of that list.
const ShareStore::Folder *ShareStore::folder(const QString &path) const
{
    for (const Folder &f : m_folders)
        if (f.path == path)
            return &f;
    return nullptr;
}

QSet<QString> ShareStore::singlesSet() const
{
    QSet<QString> singles;
    for (const Folder &f : m_folders)
        if (f.only)
            singles.insert(f.path);
    return singles;
}

QList<std::pair<QString, QString>> ShareStore::singleFiles() const
{
    QList<std::pair<QString, QString>> files;
    for (const Folder &f : m_folders)
        if (f.only)
            for (const QString &name : *f.only)
                files.append({f.path, name});
    return files;
}

// Call this after each change of m_folders. Removing the old key as well keeps loadFolders from
// falling back to a root that is no longer shared.
void ShareStore::saveFolders()
{
    m_defaults.set(kFoldersKey, encodeFolders(m_folders));
    m_defaults.remove(kOldRootKey);
    emit foldersChanged();
}

QString ShareStore::uniqueName(const QString &lastComponent) const
{
    QString name = lastComponent;
    // Makes the name a single path component: a folder called "a\b" is offered as "a_b".
    name.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = L10n::tr(ru("Папка"));
    // Stopping at 124 bytes leaves four below the 128 that validated accepts, enough for the space
    // and up to three digits that may be added below.
    while (name.toUtf8().size() > kMaximumPublishedBytes) {
        // Drop one whole character, a surrogate pair included.
        const qsizetype cut = name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1;
        name.chop(cut);
    }
    QSet<QString> taken;
    for (const Folder &f : m_folders)
        taken.insert(f.name.toLower());
    if (!taken.contains(name.toLower()))
        return name;
    // Names are compared in lower case, so with "Music" taken a new "music" becomes "music 2". The
    // loop ends because the taken names are finite.
    for (int n = 2;; ++n) {
        const QString candidate = name + QLatin1Char(' ') + QString::number(n);
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

// Shares a whole folder under its resolved path. A folder already shared whole is refreshed and
// returned, not refused. Whole folders may not nest in either direction, since the same files
// would then be listed twice; single-file entries at or below the new folder are taken over by it
// instead.
Result<ShareStore::Folder, ShareFolderError> ShareStore::addFolder(const QString &path)
{
    using R = Result<Folder, ShareFolderError>;
    using K = ShareFolderError::Kind;
    const auto real = TigerTreeVerifier::realDirectoryPath(path);
    if (!real || real->isEmpty())
        return R::failure(ShareFolderError::of(K::notAFolder));
    for (const Folder &f : m_folders)
        if (!f.only && f.path == *real) {
            refresh(QStringList{f.path});
            return f;
        }
    // The closing slash makes this a test by components: "/data/music2" is not below
    // "/data/music". The root already ends in a slash and gets no second one.
    const auto below = [](const QString &inner, const QString &outer) {
        return inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
    };
    for (const Folder &f : m_folders) {
        if (f.only)
            continue;
        if (below(*real, f.path))
            return R::failure(ShareFolderError::of(K::inside, f.name));
        if (below(f.path, *real))
            return R::failure(ShareFolderError::of(K::contains, f.name));
    }
    if (m_folders.size() >= kMaximumFolders)
        return R::failure(ShareFolderError::of(K::tooMany));
    // The paths are copied out first because remove erases from m_folders, which must not happen
    // while it is being walked. If these entries were the only ones, remove also clears the stored
    // catalog and the trees.
    QStringList absorbed;
    for (const Folder &f : m_folders)
        if (f.only && (f.path == *real || below(f.path, *real)))
            absorbed << f.path;
    for (const QString &p : absorbed)
        remove(p);
    // The name is chosen after the removals, so names of absorbed entries no longer count as
    // taken.
    Folder added{uniqueName(real->mid(real->lastIndexOf(QLatin1Char('/')) + 1)), *real, std::nullopt};
    m_folders.append(added);
    setFolderState(added.path, FolderState::waiting());
    saveFolders();
    refresh(QStringList{added.path});
    return added;
}

// Shares one file by adding its name to the entry of the folder that holds it, creating that entry
// for the first file. Links are resolved at the start, so the folder and name stored are those of
// the real file, not of the link.
Result<ShareStore::Folder, ShareFolderError> ShareStore::addFile(const QString &path)
{
    using R = Result<Folder, ShareFolderError>;
    using K = ShareFolderError::Kind;
    const auto notAFile = R::failure(ShareFolderError::of(K::notAFile));
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return notAFile;
    const QString real = QFile::decodeName(resolved);
    // realpath allocated this buffer with malloc, so it is released with free once the text has
    // been decoded.
    std::free(resolved);
    struct stat st;
    // Directories, devices and empty files are turned away here, before any setting changes.
    if (::lstat(QFile::encodeName(real).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return notAFile;
    const qsizetype slash = real.lastIndexOf(QLatin1Char('/'));
    const QString name = real.mid(slash + 1);
    if (!ShareIndexer::shareable(name) || ShareIndexer::isTemporary(name))
        return notAFile;
    const auto container = TigerTreeVerifier::realDirectoryPath(slash <= 0 ? QStringLiteral("/") : real.left(slash));
    if (!container || container->isEmpty())
        return notAFile;
    for (const Folder &f : m_folders)
        if (!f.only && (*container == f.path || container->startsWith(f.path + QLatin1Char('/'))))
            return R::failure(ShareFolderError::of(K::alreadyInside, f.name));
    // Names must differ across all folders, not just within one, because listDirectories puts the
    // single files of every folder into one directory: "a.iso" from one folder and "A.iso" from
    // another would collide there.
    const auto files = singleFiles();
    for (const auto &[folderPath, fileName] : files)
        if (fileName.compare(name, Qt::CaseInsensitive) == 0)
            return R::failure(ShareFolderError::of(K::duplicateFile, name));
    if (files.size() >= kMaximumSingleFiles)
        return R::failure(ShareFolderError::of(K::tooManyFiles));
    auto existing = std::find_if(m_folders.begin(), m_folders.end(),
                                 [&](const Folder &f) { return f.path == *container && f.only; });
    if (existing != m_folders.end()) {
        existing->only->append(name);
    } else {
        if (m_folders.size() >= kMaximumFolders)
            return R::failure(ShareFolderError::of(K::tooMany));
        m_folders.append(Folder{kFilesName, *container, QStringList{name}});
        setFolderState(*container, FolderState::waiting());
    }
    saveFolders();
    refresh(QStringList{*container});
    // Slots connected to foldersChanged may have altered the list by now, so the entry is looked
    // up again by path instead of through the earlier iterator.
    for (const Folder &f : m_folders)
        if (f.path == *container)
            return f;
    return R::failure(ShareFolderError::of(K::unknown));
}

// Stops sharing a folder and forgets its state, its place in the queue and its progress. While
// other folders remain, only its index is taken out of the catalog; removing the last one resets
// the whole store. An unknown path changes nothing.
void ShareStore::remove(const QString &path)
{
    const auto at = std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder &f) { return f.path == path; });
    if (at == m_folders.end())
        return;
    m_folders.erase(at);
    dropFolderState(path);
    m_pending.removeAll(path);
    m_passProgress.remove(path);
    saveFolders();
    if (!m_folders.isEmpty()) {
        if (auto newest = newestCatalog(); newest && newest->folder(path)) {
            newest->folders.removeIf([&](const ShareIndex &i) { return i.rootPath == path; });
            write(*newest, true);
        }
        // During indexing the phase belongs to the running pass, so the summary is not set over
        // it.
        if (m_phase.kind != Phase::Kind::indexing)
            setPhase(summaryPhase());
        return;
    }
    // No folder is left, so the run is cancelled and the queue emptied before the clearing step is
    // enqueued. A StorageStep without a catalog means clear.
    if (m_job) {
        m_job->cancel();
        m_job.reset();
    }
    m_pausing = false;
    m_pending.clear();
    enqueue(StorageStep{std::nullopt});
    m_trees.clear();
    adoptEmpty();
    setPhase(Phase::none());
}

// Drops one single file from its folder's entry. Folders shared whole are not matched, as they
// have no list of names.
void ShareStore::removeFile(const QString &folderPath, const QString &name)
{
    const auto at = std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder &f) {
        return f.path == folderPath && f.only && f.only->contains(name);
    });
    if (at == m_folders.end())
        return;
    QStringList rest = *at->only;
    rest.removeAll(name);
    // An entry without names is removed altogether, so no empty list stays behind; remove then
    // also takes care of the catalog.
    if (rest.isEmpty()) {
        remove(folderPath);
        return;
    }
    at->only = rest;
    saveFolders();
    if (auto newest = newestCatalog()) {
        for (ShareIndex &index : newest->folders)
            if (index.rootPath == folderPath) {
                // The entry is taken out of the catalog directly, which spares a new walk of the
                // folder.
                index.entries.remove(name);
                write(*newest, true);
                break;
            }
    }
}

// Gives a folder another name in the settings and in the catalog. The path stays the same, so the
// index remains valid and nothing is hashed again. The name already in use counts as success and
// saves nothing.
Result<Unit, ShareFolderError> ShareStore::rename(const QString &path, const QString &wanted)
{
    using R = Result<Unit, ShareFolderError>;
    const auto at = std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder &f) { return f.path == path; });
    if (at == m_folders.end())
        return R::failure(ShareFolderError::of(ShareFolderError::Kind::unknown));
    const auto name = validated(wanted);
    if (!name)
        return R::failure(name.error());
    if (at->name == *name)
        return Unit{};
    // The folder itself is left out of the comparison, so a change of case alone, "music" to
    // "Music", is allowed.
    for (const Folder &f : m_folders)
        if (f.path != path && f.name.compare(*name, Qt::CaseInsensitive) == 0)
            return R::failure(ShareFolderError::of(ShareFolderError::Kind::nameTaken, f.name));
    at->name = *name;
    saveFolders();
    if (auto newest = newestCatalog(); newest && newest->folder(path)) {
        for (ShareIndex &index : newest->folders)
            if (index.rootPath == path)
                index.name = *name;
        write(*newest, true);
    }
    return Unit{};
}

// Takes over new skip patterns at once. The catalog keeps its entries; what changes here is the
// set of skipped keys, the lookup built with it and the list written afterwards.
void ShareStore::setSkip(const ShareSkipList &skip)
{
    if (skip.patterns() == m_skip.patterns())
        return;
    m_skip = skip;
    m_defaults.set(kSkipKey, QJsonDocument(skip.toJson()).toJson(QJsonDocument::Compact));
    emit skipChanged();
    // The skipped keys must be current before the lookup is rebuilt, since they decide which
    // entries it leaves out.
    m_skipped = skippedKeys(m_catalog, m_skip);
    rebuildLookup();
    if (auto newest = newestCatalog())
        write(*newest, true);
}

void ShareStore::setRefreshMinutes(int minutes)
{
    if (!isRefreshInterval(minutes) || minutes == m_refreshMinutes)
        return;
    m_refreshMinutes = minutes;
    m_defaults.set(kRefreshKey, qint64(minutes));
    emit refreshMinutesChanged();
}

// A storage failure describes itself. A list writer failure gets the general text for a failed
// write, followed by the name it concerns when there is one.
QString ShareStore::SaveFailure::description() const
{
    if (const auto *storage = std::get_if<ShareIndexStorage::Failure>(&reason))
        return storage->description();
    const auto &writer = std::get<DCFileListWriter::WriterError>(reason);
    const QString text = ShareIndexError::writeFailed().errorDescription();
    return writer.name().isEmpty() ? text : text + QStringLiteral(" «") + writer.name() + QStringLiteral("»");
}

// Turns the catalog into the directories of the list without changing it. A folder shared whole
// gets a directory even if the patterns leave it no entries, while the common directory of single
// files appears, last, only when it has any.
std::vector<DCFileListWriter::Directory> ShareStore::listDirectories(const ShareCatalog &catalog,
                                                                     const ShareSkipList &skip,
                                                                     const QSet<QString> &singles)
{
    std::vector<DCFileListWriter::Directory> directories;
    std::vector<DCFileListWriter::Entry> loose;
    const bool skipping = !skip.patterns().isEmpty();
    for (const ShareIndex &index : catalog.folders) {
        std::vector<DCFileListWriter::Entry> entries = index.listEntries();
        if (skipping)
            std::erase_if(entries, [&](const DCFileListWriter::Entry &e) {
                return skip.skips(e.components.join(QLatin1Char('/')));
            });
        // In folder order the writer meets each folder's path once, not once per file.
        std::sort(entries.begin(), entries.end(),
                  [](const DCFileListWriter::Entry &a, const DCFileListWriter::Entry &b) { return a.components < b.components; });
        // These entries lose their folder's own name and are gathered for the common directory.
        if (singles.contains(index.rootPath))
            std::move(entries.begin(), entries.end(), std::back_inserter(loose));
        else
            directories.emplace_back(index.name, std::move(entries));
    }
    if (!loose.empty())
        directories.emplace_back(kFilesName, std::move(loose));
    return directories;
}

// The directories are built before anything is stored. If writing the list fails, the catalog has
// already been stored, so a caller must not read a failure as nothing having changed.
Result<Unit, ShareStore::SaveFailure> ShareStore::save(const ShareCatalog &catalog, const ShareSkipList &skip,
                                                       const QSet<QString> &singles, const ShareIndexStorage &storage)
{
    using R = Result<Unit, SaveFailure>;
    const auto directories = listDirectories(catalog, skip, singles);
    if (auto stored = storage.save(catalog); !stored)
        return R::failure(SaveFailure{stored.error()});
    // The callback can only return a storage failure, so the writer's more exact error is carried
    // out through this variable.
    std::optional<DCFileListWriter::WriterError> writerFailure;
    auto written = storage.write(storage.path(kListFileName), [&](int fd) -> std::optional<ShareIndexStorage::Failure> {
        auto out = DCFileListWriter::writeCompressed(directories, catalog.cid, kGenerator, fd, kListLimit);
        if (out)
            return std::nullopt;
        // A list over kListLimit is not recorded here and reaches the caller as the error that
        // storage.write returns.
        if (out.error().kind() != DCFileListWriter::WriterError::Kind::tooLarge)
            writerFailure = out.error();
        return ShareIndexStorage::Failure::of(ShareIndexError::writeFailed());
    });
    if (written)
        return Unit{};
    // The writer's own error comes first, as the storage error would say less about the cause.
    if (writerFailure)
        return R::failure(SaveFailure{*writerFailure});
    return R::failure(SaveFailure{written.error()});
}
