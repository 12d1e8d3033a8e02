// The read side of the share store: files and tree leaves by TTH for uploads, the folders that
// searches may answer from, and the own file list for peers.
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/share/ShareWork.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent>

#include <sys/stat.h>

// An index counts only while its root is still a configured folder. A folder without an `only` set
// shares all its entries; with one, the entry's path relative to the root has to be in the set.
bool ShareStore::isShared(const ShareIndex &index, const ShareIndex::Entry &entry) const
{
    const Folder *f = folder(index.rootPath);
    if (!f)
        return false;
    return !f->only || f->only->contains(entry.path);
}

QString ShareStore::publishedName(const ShareIndex &index) const
{
    const Folder *f = folder(index.rootPath);
    return f && f->only ? kFilesName : index.name;
}

std::optional<ShareStore::SharedFile> ShareStore::file(const QString &tth) const
{
    // `found->folder` is a position in `m_catalog->folders`, so the lookup and the catalog have to
    // be replaced together.
    const auto found = m_byTTH.constFind(tth);
    if (found == m_byTTH.constEnd() || !m_catalog || found->folder < 0 || found->folder >= m_catalog->folders.size())
        return std::nullopt;
    const ShareIndex &index = m_catalog->folders[found->folder];
    // Asked again on each call, because the folder settings can change while the lookup still
    // holds entries from before: a removed folder or single file stops being served at once.
    if (!isShared(index, found->entry))
        return std::nullopt;
    return SharedFile{index, found->entry};
}

QList<ShareStore::Directory> ShareStore::servableDirectories() const
{
    QList<Directory> directories;
    if (!m_catalog)
        return directories;
    // Skipped and outdated entries share one key set. `entryKey` includes the root, so `a/b.txt`
    // hidden in one folder stays visible in another.
    QSet<QString> hidden = m_outdated;
    hidden.unite(m_skipped);
    for (const ShareIndex &index : m_catalog->folders) {
        const Folder *f = folder(index.rootPath);
        if (!f)
            continue;
        Directory d{publishedName(index), {}};
        d.entries.reserve(index.entries.size());
        // With no `only` set and nothing hidden, the loop can copy entries without building a key
        // for each.
        const bool filtering = f->only || !hidden.isEmpty();
        for (const ShareIndex::Entry &e : index.entries) {
            if (filtering && (hidden.contains(entryKey(index.rootPath, e.path)) || (f->only && !f->only->contains(e.path))))
                continue;
            d.entries.append(e);
        }
        directories.append(std::move(d));
    }
    return directories;
}

namespace {
// What changes whenever the list file is written anew; empty when it cannot be looked at.
QByteArray fileIdentity(const QString &path)
{
    struct stat st {};
    // `lstat` does not follow a link at the path itself, so a symbolic link fails the regular-file
    // test and counts as no list.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
           QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_ctim.tv_nsec));
}
}

QCoro::Task<std::optional<QByteArray>> ShareStore::listForPeer()
{
    // While `m_listStale` is set, the file on disk may still name files that have been hidden, so
    // peers get nothing until drainStorage() lifts the mark.
    if (!m_catalog || m_listStale)
        co_return std::nullopt;
    const QString path = m_storage.path(kListFileName);
    const QByteArray identity = fileIdentity(path);
    if (identity.isEmpty())
        co_return std::nullopt;
    if (m_peerList && m_peerList->first == identity) {
        // QCoro moves from what it is given to return: hand it a copy, which shares the bytes.
        std::optional<QByteArray> shared = m_peerList->second;
        co_return shared;
    }
    // Callers that arrive during a read of the same file version share its future. A changed
    // identity starts a new read.
    if (!m_peerListReading || m_peerListReading->first != identity) {
        m_peerList.reset(); // the old version is no longer handed out, nor kept in memory
        m_peerListReading.emplace(identity, QtConcurrent::run([path]() -> std::optional<QByteArray> {
            auto read = ShareIndexStorage::readRegular(path, kListLimit);
            if (!read)
                return std::nullopt;
            return *read;
        }));
    }
    // A copy of the future, since another waiter may reset `m_peerListReading` while this one is
    // suspended.
    QFuture<std::optional<QByteArray>> reading = m_peerListReading->second;
    QPointer<ShareStore> self(this);
    std::optional<QByteArray> bytes = co_await reading;
    if (!self)
        co_return bytes;
    // The first waiter to resume for this identity clears the read and fills the cache; later ones
    // find it gone and just return their bytes.
    if (self->m_peerListReading && self->m_peerListReading->first == identity) {
        self->m_peerListReading.reset();
        // Kept only when the file is still the one that was read.
        if (bytes && fileIdentity(path) == identity)
            self->m_peerList.emplace(identity, *bytes);
    }
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> ShareStore::tree(QString tth)
{
    const auto shared = file(tth);
    if (!shared)
        co_return std::nullopt;
    const auto root = TigerBase32::decode(tth);
    if (!root)
        co_return std::nullopt;
    const qint64 size = shared->entry.identity.size;
    // For files up to this size the root itself is returned as the single leaf, with no stored
    // tree and no hashing.
    if (size <= ShareIndexer::kLeavesAbove)
        co_return *root;
    if (auto stored = m_trees.leaves(tth))
        co_return *stored;
    std::shared_ptr<ShareWork> work = m_treesInFlight.value(tth);
    if (!work) {
        work = std::make_shared<ShareWork>();
        // Inserted before computeTree() is called: the coroutine starts running at the call and
        // removes this entry itself when it is done.
        m_treesInFlight.insert(tth, work);
        computeTree(QPointer<ShareStore>(this), work, tth, shared->folder.rootPath + QLatin1Char('/') + shared->entry.path,
                    size, m_helpers, m_trees);
    }
    // From here on only the local `work` is used, so the store may be gone when the wait ends.
    co_await work->joined();
    // QCoro moves from what it is given to return: hand it a copy, so every waiter gets the bytes.
    std::optional<QByteArray> result = work->result;
    co_return result;
}

QCoro::Task<> ShareStore::computeTree(QPointer<ShareStore> self, std::shared_ptr<ShareWork> work, QString tth,
                                      QString file, qint64 size, ShareIndexer::Helpers helpers,
                                      ShareTreeStorage trees)
{
    // Goes out of scope on every `co_return` below, so tree() callers are released after a failure
    // too.
    ShareWorkEnd end{work};
    HashTreeChecker checker(helpers.helperPath, helpers.launcherPath);
    const std::stop_token stop = work->stop.get_token();
    const qint64 block = ShareIndexer::keptBlockSize(size);
    auto computed = co_await checker.leaves(file, size, block, stop);
    // The entry goes before the outcome is known, but nothing suspends after this point. After a
    // failure, the next request computes the tree afresh.
    if (self && self->m_treesInFlight.value(tth) == work)
        self->m_treesInFlight.remove(tth);
    // A file changed since it was indexed hashes to another root, and its leaves must not be
    // served under the old TTH.
    if (!computed || computed->root.base32() != tth)
        co_return;
    const auto root = TigerBase32::decode(tth);
    QList<QByteArray> nodes;
    nodes.reserve(computed->leaves.size());
    for (const QString &leaf : computed->leaves) {
        auto bytes = TigerBase32::decode(leaf);
        if (!bytes)
            co_return;
        nodes.append(*bytes);
    }
    // The decoded leaves, combined at this block size, have to lead to the requested root before
    // they are stored or handed out.
    if (!root || !ShareTreeStorage::reaches(nodes, block, *root))
        co_return;
    const QByteArray bytes = ShareTreeStorage::joined(nodes);
    trees.save(tth, bytes);
    work->result = bytes;
}
