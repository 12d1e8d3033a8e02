// Carrying another client's queue file into the queue: a dry run that only counts for the
// summary, and the applying run that adds every file it can, held as after a restart, and
// continues begun downloads from a copy of the other client's bytes.
#include "BrindleApp/queuestore/DownloadQueueStoreImport.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/foundation/TextPool.h"

#include "AppLocalization/L10n.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>

using namespace std::chrono_literals;

namespace {
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies at most `limit` bytes from one descriptor to the other, from the start; false with
// errno set when a read or a write failed.
bool copyBytes(int from, int to, qint64 limit)
{
    std::vector<char> buffer(1 << 20);
    qint64 copied = 0;
    while (copied < limit) {
        const ssize_t n = ::read(from, buffer.data(), std::size_t(std::min<qint64>(qint64(buffer.size()), limit - copied)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(to, buffer.data() + off, std::size_t(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w == 0)
                errno = ENOSPC;
            if (w <= 0)
                return false;
            off += w;
        }
        copied += n;
    }
    return true;
}

void unlinkIfOurs(const QString &path, const SingleDownloadPartialFile::Identity &identity)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    DiskStep step("import.undo");
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        qint64(st.st_dev) == identity.device && quint64(st.st_ino) == identity.inode)
        ::unlink(native.constData());
}
}

void DownloadQueueStoreImport::setImporting(bool on)
{
    if (m_importing == on)
        return;
    m_importing = on;
    emit m_store.importingChanged();
}

std::optional<DownloadQueueStoreImport::Adopted> DownloadQueueStoreImport::adopt(const LegacyProfile::BegunDownload &begun,
                                                                      const SingleDownloadJob &job,
                                                                      const SingleDownloadDestination &destination,
                                                                      const QString &downloadsRoot, int *diskError)
{
    const auto failed = [diskError](int error) -> std::optional<Adopted> {
        if (diskError)
            *diskError = error;
        return std::nullopt;
    };
    if (!begun.temporary.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // The other client's file is only read, reached through no link on its whole way, and must
    // be a plain file no larger than the download: anything else is not a partial file of this
    // download.
    FileDescriptor source{SingleDownloadDestinationCheck::openWithoutLinks(begun.temporary,
                                                                           O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (source.fd < 0)
        return std::nullopt;
    struct stat in {};
    if (::fstat(source.fd, &in) != 0 || !S_ISREG(in.st_mode) || qint64(in.st_size) > job.selection.size)
        return std::nullopt;
    const QString partial = destination.partialPath(job.id, {}, downloadsRoot);
    const QString folder = partial.left(partial.lastIndexOf(QLatin1Char('/')));
    // Every folder below the download root is looked at, before and after it is made: a link
    // above the last one would put the copy somewhere else.
    if (!SingleDownloadDestinationCheck::noLinkBelowRoot(folder) ||
        !SingleDownloadDestinationCheck::noLinkBelowRoot(destination.directory))
        return std::nullopt;
    if (const int error = linuxfiles::makeFolders(folder); error != 0)
        return failed(error);
    if (!SingleDownloadDestinationCheck::noLinkBelowRoot(folder))
        return std::nullopt;
    struct stat dir {};
    if (::lstat(QFile::encodeName(folder).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return std::nullopt;
    const QByteArray target = QFile::encodeName(partial);
    DiskStep step("import.copy");
    FileDescriptor copy{::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (copy.fd < 0)
        // Something already lies at the partial location, or the disk refused the file.
        return errno == EEXIST ? std::nullopt : failed(errno);
    struct stat out {};
    const bool made = ::fstat(copy.fd, &out) == 0;
    const SingleDownloadPartialFile::Identity identity{qint64(out.st_dev), quint64(out.st_ino)};
    const auto giveUp = [&](int error = 0) -> std::optional<Adopted> {
        if (made)
            unlinkIfOurs(partial, identity);
        return error != 0 ? failed(error) : std::nullopt;
    };
    if (!made)
        return giveUp(errno);
    // Copy on write where the file system can; a plain copy otherwise.
    if (::ioctl(copy.fd, FICLONE, source.fd) != 0) {
        if (::ftruncate(copy.fd, 0) != 0 || ::lseek(source.fd, 0, SEEK_SET) != 0 ||
            !copyBytes(source.fd, copy.fd, qint64(in.st_size)))
            return giveUp(errno);
    }
    if (::fstat(copy.fd, &out) != 0 || !S_ISREG(out.st_mode) || out.st_nlink != 1 ||
        qint64(out.st_size) > job.selection.size)
        return giveUp();
    // The row that counts these bytes is written next: the bytes and the file's name are on the
    // disk first, so a power cut never leaves a row claiming bytes its file lost.
    if (::fsync(copy.fd) != 0)
        return giveUp(errno);
    if (const int error = linuxfiles::flushFolder(folder))
        return giveUp(error);
    const qint64 copied = qint64(out.st_size);
    std::vector<ByteRanges::Range> cut;
    for (const auto &r : begun.ranges)
        cut.push_back({std::max<qint64>(r.lower, 0), std::min(r.upper, copied)});
    ByteRanges done(cut);
    if (done.isEmpty())
        return giveUp();
    qint64 bytes = 0;
    for (const auto &r : done.ranges())
        bytes += r.upper - r.lower;
    return Adopted{identity, std::move(done), bytes};
}

Result<qint64, DownloadQueueStoreImport::ImportRefusal>
DownloadQueueStoreImport::take(const LegacyProfile::QueuedFile &file, const LegacyProfile::BegunDownload *begun,
                               std::vector<std::pair<QUuid, const LegacyProfile::BegunDownload *>> &copies)
{
    using R = Result<qint64, ImportRefusal>;
    const auto refused = [] { return R::failure(ImportRefusal::place); };
    RemoteFileListSource from{QUuid::createUuid(), QString(), QString()};
    if (!file.sources.empty()) {
        const DownloadSource &first = file.sources.front();
        auto made = first.hasHub() ? RemoteFileListSource::stored(first.hubAddress, first.nickname, QUuid::createUuid())
                                   : RemoteFileListSource::person(first.nickname);
        if (!made)
            return refused();
        from = *made;
    }
    auto selection = SingleDownloadSelection::make(from, file.remotePath, file.fileName, file.size, file.tth,
                                                   DownloadQueueStore::restorePolicy);
    if (!selection)
        return refused();
    if (!file.directory.startsWith(QLatin1Char('/')) || !SingleDownloadDestination::validateFileName(file.fileName))
        return refused();
    const SingleDownloadDestination destination{FolderPool::shared().folder(file.directory), file.fileName};
    SingleDownloadJob job = SingleDownloadJob::make(*selection).authorizedFor(destination);
    const QString target = destination.path();
    if (const auto holder = m_store.m_queue->targetHolder(target)) {
        const auto entry = m_store.m_queue->entry(*holder);
        if (entry && entry->job.state.isUnfinished())
            return R::failure(ImportRefusal::alreadyHere);
    }
    const bool copying = begun && begun->tth == file.tth && begun->size == file.size;
    std::vector<DownloadSource> sources;
    if (!from.address.isEmpty() || !from.nickname.isEmpty())
        sources.push_back({TextPool::hubs().shared(from.address), TextPool::names().shared(from.nickname),
                           job.selection.remotePath});
    const bool paused = file.priority == QueuePriority::paused;
    DownloadQueueEntry entry = DownloadQueueEntry::make(job, paused ? QueuePriority::normal : file.priority,
                                                        std::max<qint64>(m_store.m_queue->nextOrder(), 0), std::move(sources));
    entry.held = paused;
    entry.restartHold = true;
    const QUuid id = job.id;
    if (auto inserted = m_store.m_queue->insert(std::move(entry)); !inserted)
        return R::failure(inserted.error() == DownloadQueueError::duplicateDestination ? ImportRefusal::alreadyHere
                                                                                         : ImportRefusal::place);
    if (file.sources.size() > 1)
        m_store.m_queue->addSources(std::vector<DownloadSource>(file.sources.begin() + 1, file.sources.end()), id);
    if (copying)
        copies.emplace_back(id, begun);
    return 0;
}

QCoro::Task<qint64> DownloadQueueStoreImport::copyBegun(QPointer<DownloadQueueStore> store, QUuid id,
                                                        LegacyProfile::BegunDownload begun)
{
    const auto waiting = [&]() -> std::optional<DownloadQueueEntry> {
        auto entry = store->m_queue->entry(id);
        if (!entry || !entry->job.destination || entry->partial ||
            entry->job.state.kind() != SingleDownloadState::Kind::authorized)
            return std::nullopt;
        return entry;
    };
    // Gone or started meanwhile: the copy is not made.
    const auto entry = waiting();
    if (!entry)
        co_return 0;
    // A copy of gigabytes takes its time: it is made on a worker, never on the main thread.
    const SingleDownloadJob job = entry->job;
    const SingleDownloadDestination destination = *entry->job.destination;
    const QString root = SingleDownloadDestination::downloadsRoot();
    const auto diskError = std::make_shared<int>(0);
    QFuture<std::optional<Adopted>> copying = QtConcurrent::run(
        [begun, job, destination, root, diskError] { return adopt(begun, job, destination, root, diskError.get()); });
    const std::optional<Adopted> adopted = co_await copying;
    if (!adopted) {
        // The entry stays queued from the start, and says why its earlier bytes are not there.
        if (store && *diskError != 0 && waiting())
            store->m_queue->setProblem(
                L10n::tr(ru("Начатая в другом клиенте загрузка не скопирована ({0}): файл будет скачан с начала.",
                            QString::fromLocal8Bit(std::strerror(*diskError)))),
                id);
        co_return 0;
    }
    // Its row names the job's own place, so a store gone meanwhile leaves a file the next start
    // takes up; an entry removed, started or moved meanwhile has no use for it.
    if (!store)
        co_return 0;
    const auto now = waiting();
    if (!now || now->job.destination != destination || adopted->bytes > now->job.selection.size) {
        unlinkIfOurs(destination.partialPath(id, {}, root), adopted->identity);
        co_return 0;
    }
    // Imported bytes are only "on disk": no tree leaves are stored for the job, so nothing of
    // them is offered to others or counted as checked until the tree has been fetched.
    SingleDownloadJob paused = now->job;
    paused.state = SingleDownloadState::paused(adopted->bytes, SingleDownloadPauseReason::restart);
    store->m_queue->update(paused, adopted->identity, PartialLayout::ranges, adopted->done);
    co_return adopted->bytes;
}

QCoro::Task<Result<LegacyProfile::Plan, LegacyProfile::Trouble>>
DownloadQueueStoreImport::importQueue(QString from, QHash<QString, QString> names, QHash<QString, QString> hubs, bool apply,
                                bool replace, std::map<QString, LegacyProfile::BegunDownload> begun,
                                std::function<bool(const QString &)> carries)
{
    using R = Result<LegacyProfile::Plan, LegacyProfile::Trouble>;
    QPointer<DownloadQueueStore> self(&m_store);
    setImporting(true);
    QSet<QUuid> notBegun;
    qint64 unfinished = 0;
    QSet<QString> taken;
    for (const DownloadQueueEntry &entry : m_store.m_queue->ordered()) {
        if (!entry.job.state.isUnfinished())
            continue;
        ++unfinished;
        if (!entry.partial && entry.done.isEmpty() && !m_store.m_runners.contains(entry.id()))
            notBegun.insert(entry.id());
    }
    if (!apply)
        for (const DownloadQueueEntry &entry : m_store.m_queue->ordered())
            if (!(replace && notBegun.contains(entry.id())))
                taken.insert(entry.target);

    struct Read {
        std::variant<LegacyProfile::Plan, LegacyProfile::Trouble> outcome = LegacyProfile::Plan{};
        std::vector<LegacyProfile::QueuedFile> files;
        std::vector<QString> outside;
        qint64 resumed = 0;
        qint64 resumedBytes = 0;
    };
    auto shared = std::make_shared<const std::map<QString, LegacyProfile::BegunDownload>>(std::move(begun));
    QFuture<Read> future = QtConcurrent::run([from, names, hubs, taken, apply, shared, carries]() {
        Read read;
        try {
            read.outcome = LegacyProfile::readQueue(
                from, names, hubs, [&taken](const QString &path) { return taken.contains(path); }, importChunkBytes,
                [&](const LegacyProfile::QueuedFile &file) {
                    if (carries && !carries(file.target())) {
                        read.outside.push_back(file.target());
                        return;
                    }
                    if (apply) {
                        read.files.push_back(file);
                        return;
                    }
                    const auto it = shared->find(file.target());
                    if (it != shared->end() && it->second.tth == file.tth && it->second.size == file.size) {
                        ++read.resumed;
                        read.resumedBytes += it->second.bytes();
                    }
                });
        } catch (const LegacyProfile::Trouble &trouble) {
            read.outcome = trouble;
        }
        return read;
    });
    Read read = co_await future;
    if (!self)
        co_return R::failure(LegacyProfile::Trouble::unreadable(QFileInfo(from).fileName()));
    if (auto *trouble = std::get_if<LegacyProfile::Trouble>(&read.outcome)) {
        setImporting(false);
        co_return R::failure(*trouble);
    }
    LegacyProfile::Plan plan = std::get<LegacyProfile::Plan>(std::move(read.outcome));
    plan.outside = std::move(read.outside);
    if (apply && !plan.outside.empty())
        plan.leave(LegacyProfile::Left::place, qint64(plan.outside.size()));
    if (replace) {
        plan.replaced = qint64(notBegun.size());
        plan.keptWithProgress = unfinished - qint64(notBegun.size());
    }
    if (!apply) {
        plan.resumed = read.resumed;
        plan.resumedBytes = read.resumedBytes;
        setImporting(false);
        co_return plan;
    }
    if (replace && !notBegun.isEmpty())
        m_store.remove(notBegun);
    plan.files = 0;
    plan.awaited = 0;
    plan.withoutSources = 0;
    plan.resumed = 0;
    plan.resumedBytes = 0;
    qint64 added = 0;
    std::vector<std::pair<QUuid, const LegacyProfile::BegunDownload *>> copies;
    for (std::size_t i = 0; i < read.files.size(); ++i) {
        const LegacyProfile::QueuedFile &file = read.files[i];
        const auto it = shared->find(file.target());
        const auto outcome = take(file, it == shared->end() ? nullptr : &it->second, copies);
        if (!outcome) {
            plan.leave(outcome.error() == ImportRefusal::alreadyHere ? LegacyProfile::Left::alreadyHere
                                                                     : LegacyProfile::Left::place,
                       1);
        } else {
            ++added;
            ++plan.files;
            if (file.sources.empty())
                ++plan.withoutSources;
            else if (std::none_of(file.sources.begin(), file.sources.end(),
                                  [](const DownloadSource &s) { return s.hasHub(); }))
                ++plan.awaited;
        }
        if (i % std::size_t(importYieldEvery) == 0) {
            co_await QCoro::sleepFor(0ms);
            if (!self)
                co_return plan;
        }
    }
    if (added > 0) {
        m_store.changed();
        m_store.persist();
        m_store.project(false);
    }
    // The begun downloads are copied only once their rows are on disk: a process ended during a
    // copy leaves a file at a place a row names (the next start takes it up as that entry's own),
    // never one that nothing names.
    if (!copies.empty()) {
        auto saving = m_store.savedNow();
        const bool saved = co_await std::move(saving);
        if (!self)
            co_return plan;
        if (!saved)
            copies.clear();
        std::size_t n = 0;
        for (const auto &copy : copies) {
            auto copying = copyBegun(self, copy.first, *copy.second);
            const qint64 bytes = co_await std::move(copying);
            if (!self)
                co_return plan;
            if (bytes > 0) {
                ++plan.resumed;
                plan.resumedBytes += bytes;
                // Each copy's progress is written as that copy ends, before the next begins: a
                // process ended during a later copy keeps the bytes of every copy made before it.
                m_store.changed();
                auto saving = self->rowSaved(copy.first);
                (void)co_await std::move(saving);
                if (!self)
                    co_return plan;
            }
            if (++n % std::size_t(importYieldEvery) == 0) {
                co_await QCoro::sleepFor(0ms);
                if (!self)
                    co_return plan;
            }
        }
        m_store.changed();
        m_store.persist();
        m_store.project(false);
    }
    setImporting(false);
    co_return plan;
}
