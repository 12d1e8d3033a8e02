#include "BrindleApp/share/PartialShare.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/platform/SerialWorker.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/share/ShareTreeStorage.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
qint64 checkedBytes(const DownloadQueueEntry &entry)
{
    qint64 total = 0;
    for (const auto &r : entry.done.ranges())
        total += r.upper - r.lower;
    return total;
}

bool qualifies(const DownloadQueueEntry &entry)
{
    using K = SingleDownloadState::Kind;
    const K state = entry.job.state.kind();
    if (state == K::failed || state == K::completed || state == K::cancelled)
        return false;
    if (entry.layout != PartialLayout::ranges || !entry.job.destination || !entry.partial)
        return false;
    return checkedBytes(entry) >= 1;
}

// A download whose kept leaves may answer a peer's ask.
struct KeptTree {
    QUuid job;
    qint64 size = 0;
};

// The leaves of the first of `kept` whose file still hashes up to `root`. Reads the disk: never
// on the main thread but when no other can be had.
std::optional<QByteArray> firstReaching(const HashTreeStore &trees, const std::vector<KeptTree> &kept, const QByteArray &root)
{
    for (const KeptTree &k : kept) {
        // The stored file was checked when the download adopted it, but it is read back from
        // disk: it is served only if it still hashes up to the root asked for.
        const auto leaves = trees.load(k.job);
        if (!leaves)
            continue;
        QList<QByteArray> nodes;
        nodes.reserve(leaves->size());
        for (const QString &leaf : *leaves)
            if (const auto node = TigerBase32::decode(leaf))
                nodes.append(*node);
        if (nodes.isEmpty() || nodes.size() != leaves->size())
            continue;
        const qint64 block = HashTreeChecker::derivedBlockSize(nodes.size(), k.size);
        if (ShareTreeStorage::reaches(nodes, block, root))
            return ShareTreeStorage::joined(nodes);
    }
    return std::nullopt;
}
}

PartialShare::PartialShare(PartialShareDownloads downloads, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_downloads(std::move(downloads)), m_defaults(defaults),
      m_isOn(defaults.boolValue(kOnKey).value_or(false))
{
    if (!m_downloads.treeReads)
        m_downloads.treeReads = SerialWorker::starter(std::make_shared<SerialWorker>("kx-partial-trees"));
    m_clock.start();
}

bool PartialShare::keptLeaves(const DownloadQueueEntry &entry) const
{
    if (!m_downloads.trees)
        return false;
    Look &look = m_looks[entry.job.id];
    const qint64 checked = checkedBytes(entry);
    // Kept leaves stay while the download qualifies: its tree goes only once its run is over.
    // A "no" is asked again when more is checked, or after a while.
    const bool known = look.checked >= 0;
    const bool current = known && (look.kept || (look.checked == checked && m_clock.elapsed() - look.at < kMissingLeavesLifetimeMs));
    if (!current && !look.looking) {
        look.looking = true;
        m_toLook.emplace_back(entry.job.id, checked);
    }
    return known && look.kept;
}

bool PartialShare::startLooks() const
{
    if (m_toLook.empty() || !m_downloads.trees)
        return false;
    std::vector<std::pair<QUuid, qint64>> asked = std::exchange(m_toLook, {});
    const QUuid first = asked.front().first;
    look(QPointer<PartialShare>(const_cast<PartialShare *>(this)), *m_downloads.trees, m_downloads.treeReads,
         std::move(asked));
    // Answered already when the lookup ran here (no thread could be had).
    return !m_looks.value(first).looking;
}

QCoro::Task<> PartialShare::look(QPointer<PartialShare> self, HashTreeStore trees, StartThread reads,
                                 std::vector<std::pair<QUuid, qint64>> jobs)
{
    auto promise = std::make_shared<QPromise<std::vector<bool>>>();
    QFuture<std::vector<bool>> answer = promise->future();
    promise->start();
    auto asked = std::make_shared<const std::vector<std::pair<QUuid, qint64>>>(std::move(jobs));
    const auto read = [promise, trees, asked] {
        std::vector<bool> kept;
        kept.reserve(asked->size());
        for (const auto &[job, checked] : *asked)
            kept.push_back(trees.load(job).has_value());
        promise->addResult(std::move(kept));
        promise->finish();
    };
    // Out of threads, the answer is still had, here.
    if (tryStartThread(reads, read) != 0)
        read();
    const std::vector<bool> kept = co_await answer;
    if (self)
        self->learn(*asked, kept);
}

void PartialShare::learn(const std::vector<std::pair<QUuid, qint64>> &jobs, const std::vector<bool> &kept)
{
    bool changed = false;
    const qint64 now = m_clock.elapsed();
    for (size_t i = 0; i < jobs.size() && i < kept.size(); ++i) {
        Look &look = m_looks[jobs[i].first];
        changed = changed || (look.checked >= 0 && look.kept) != kept[i];
        look.kept = kept[i];
        look.checked = jobs[i].second;
        look.at = now;
        look.looking = false;
    }
    // Downloads that left the queue are forgotten now and then, not at every lookup.
    const DownloadQueue *queue = m_downloads.queue ? m_downloads.queue() : nullptr;
    // The walk asks the queue by id: no entry is unpacked or copied.
    if (queue && m_looks.size() > 2 * queue->count() + 256)
        m_looks.removeIf([queue](const QHash<QUuid, Look>::iterator &it) { return !queue->contains(it.key()); });
    if (changed)
        emit offersChanged();
}

void PartialShare::setOn(bool on)
{
    if (on == m_isOn)
        return;
    m_isOn = on;
    m_defaults.set(kOnKey, on);
    emit isOnChanged();
}

QString PartialShare::location(const SingleDownloadDestination &destination, const QUuid &jobID,
                               const QString &downloadsRoot,
                               const std::function<QString(const SingleDownloadDestination &, const QUuid &)> &legacy)
{
    const QString base = legacy(destination, jobID);
    const QString &folder = destination.directory;
    if (!downloadsRoot.isEmpty() && (folder == downloadsRoot || folder.startsWith(downloadsRoot + QLatin1Char('/'))))
        return downloadsRoot + QStringLiteral("/Incomplete/") + base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    return base;
}

std::optional<PartialShare::Offer> PartialShare::offered(const DownloadQueueEntry &entry, const QString &tth) const
{
    if (!qualifies(entry))
        return std::nullopt;
    // The done ranges count as checked only when the job's tree is known: a download that has
    // no stored leaves (ranges carried in from elsewhere, or counted before its tree arrived)
    // offers nothing until its tree has been fetched and what it holds re-checked.
    if (!keptLeaves(entry))
        return std::nullopt;
    const SingleDownloadDestination &destination = *entry.job.destination;
    return Offer{location(destination, entry.job.id, m_downloads.downloadsRoot, m_downloads.legacyPartialURL),
                 *entry.partial,
                 entry.job.selection.size,
                 entry.done,
                 destination.fileName,
                 tth};
}

std::vector<DownloadQueueEntry> PartialShare::downloadsOf(const QString &tth) const
{
    const DownloadQueue *queue = m_isOn && m_downloads.queue ? m_downloads.queue() : nullptr;
    const auto root = TigerTreeRoot::validating(tth);
    if (!queue || !root)
        return {};
    return queue->withRoot(*root);
}

std::optional<PartialShare::Offer> PartialShare::offer(const QString &tth) const
{
    const auto walk = [&]() -> std::optional<Offer> {
        for (const DownloadQueueEntry &entry : downloadsOf(tth))
            if (auto o = offered(entry, tth))
                return o;
        return std::nullopt;
    };
    std::optional<Offer> found = walk();
    if (startLooks())
        found = walk();
    return found;
}

QCoro::Task<std::optional<QByteArray>> PartialShare::tree(QString tth) const
{
    const auto root = TigerBase32::decode(tth);
    if (!root || !m_downloads.trees)
        co_return std::nullopt;
    // Only the queue is read here. A download is offered only while its leaves are kept, so
    // those without a readable file are passed over where the files are read.
    std::vector<KeptTree> kept;
    for (const DownloadQueueEntry &entry : downloadsOf(tth))
        if (qualifies(entry)) {
            kept.push_back({entry.job.id, entry.job.selection.size});
            // A peer asks for the leaves before the bytes: whether they are kept is looked up
            // first on the same thread, so it is known by the time the bytes are asked for.
            (void)keptLeaves(entry);
        }
    if (kept.empty())
        co_return std::nullopt;
    startLooks();
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> answer = promise->future();
    promise->start();
    const auto read = [promise, trees = *m_downloads.trees, kept = std::move(kept), root = *root] {
        promise->addResult(firstReaching(trees, kept, root));
        promise->finish();
    };
    // Out of threads, the peer still gets its answer.
    if (tryStartThread(m_downloads.treeReads, read) != 0)
        read();
    co_return co_await answer;
}

std::vector<PartialShare::Offer> PartialShare::answerable(int limit) const
{
    const DownloadQueue *queue = m_isOn && m_downloads.queue ? m_downloads.queue() : nullptr;
    if (!queue || limit < 1)
        return {};
    const auto walk = [&] {
        std::vector<Offer> offers;
        // Entry by entry in queue order, so that finding the first few does not copy the queue.
        for (const QUuid &id : queue->sequence()) {
            const auto entry = queue->entry(id);
            if (!entry)
                continue;
            if (auto o = offered(*entry, entry->job.selection.tth.base32()))
                offers.push_back(std::move(*o));
            if (qsizetype(offers.size()) >= limit)
                break;
        }
        return offers;
    };
    std::vector<Offer> offers = walk();
    if (startLooks())
        offers = walk();
    return offers;
}

QString PartialShare::summary() const
{
    if (!m_isOn)
        return L10n::tr(ru("Раздача частей файлов выключена."));
    if (!m_downloads.queue || !m_downloads.queue())
        return L10n::tr(ru("Раздаются только проверенные части файлов."));
    const auto offers = answerable(kSummaryLimit);
    if (offers.empty())
        return L10n::tr(ru("Проверенных частей файлов пока нет."));
    const QString count = L10n::locale().toString(qint64(offers.size()));
    if (m_served == 0)
        return L10n::tr(ru("Файлов с проверенными частями: {0}.", count));
    return L10n::tr(ru("Файлов с проверенными частями: {0}. Передано ", count)) +
           L10n::tr(ru("{0} за {1} раз.", FileSize::text(m_bytes, std::nullopt, L10n::locale()), m_served));
}

Result<int, ShareFileAccessError> PartialFileAccess::open(const PartialShare::Offer &offer)
{
    using R = Result<int, ShareFileAccessError>;
    const int fd = ::open(QFile::encodeName(offer.url).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return R::failure(ShareFileAccess::isBusy(errno) ? ShareFileAccessError::busy : ShareFileAccessError::unavailable);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || qint64(st.st_dev) != offer.identity.device ||
        quint64(st.st_ino) != offer.identity.inode) {
        ::close(fd);
        return R::failure(ShareFileAccessError::changed);
    }
    return fd;
}

bool PartialFileAccess::covers(const PartialShare::Offer &offer, qint64 start, qint64 length)
{
    if (start < 0 || length <= 0 || start > offer.size - length)
        return false;
    for (const auto &r : offer.verified.ranges())
        if (r.lower <= start && r.upper >= start + length)
            return true;
    return false;
}
