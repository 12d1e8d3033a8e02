/*
 * Brings the index of one shared folder up to date. The folder is walked on a worker thread, files
 * whose identity is unchanged keep their old entries, and the rest go to a helper process that
 * computes their tree hashes. New entries then get media details before they join the kept ones.
 * The folder's device and inode are compared after the walk and again after hashing, so results
 * from a folder swapped in meanwhile are dropped. One stop token runs through all stages: a stop
 * during the walk is a failure, one during hashing gives a partial index.
 */
#include "BrindleApp/share/ShareIndexer.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/foundation/TreewardenRun.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/share/MediaReader.h"
#include "BrindleApp/share/ShareIndexBinary.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KX_LOGGING_CATEGORY(lcShareIndexer, "ShareIndexer")

namespace {
using Failure = ShareIndexer::Failure;

// Update reuses a hash only if all these values match. A file replaced by another of equal size
// and time but with a different inode is therefore hashed again.
ShareIndex::Identity identityOf(const struct stat &st)
{
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev),
            quint64(st.st_ino)};
}

// The format category takes in invisible characters such as zero-width joiners and text direction
// marks, which can make two different names look the same.
bool isControl(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// The whole-folder walk: depth first through descriptors, never following a link.
class FolderWalk {
public:
    FolderWalk(const ShareSkipList &skip, qint64 limit, std::stop_token stop)
        : m_skip(skip), m_limit(limit), m_stop(std::move(stop))
    {
    }

    // A root that cannot be opened is an error, unlike an unreadable sub-folder. Depth starts at
    // 1, so a file directly in the root has depth 1, the same as the number of parts in its path.
    std::optional<ShareIndexerError> run(const QString &root)
    {
        const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return ShareIndexerError::of(ShareIndexerError::Kind::notAFolder);
        return folder(fd, QByteArray(), 1);
    }

    // Filled as the walk goes on, so after a failure it holds a partial list, which
    // ShareIndexer::walk does not return.
    ShareIndexer::Walk result;

private:
    // Walks the open folder `fd` (taken over) whose entries lie at `depth` below the root.
    std::optional<ShareIndexerError> folder(int fd, const QByteArray &prefix, int depth)
    {
        // On success the stream owns the descriptor and closedir closes it; on failure it must be
        // closed by hand.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        std::optional<ShareIndexerError> failure;
        while (const dirent *d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            // Hidden entries (with "." and "..") are neither visited nor counted.
            if (name.startsWith('.'))
                continue;
            if (m_stop.stop_requested()) {
                failure = ShareIndexerError::of(ShareIndexerError::Kind::cancelled);
                break;
            }
            // A folder found below the limit counts as one skipped entry, and its contents are not
            // looked at. This also bounds the recursion and the number of folders open at once.
            if (depth > ShareIndexer::kMaximumDepth) {
                ++result.skipped;
                continue;
            }
            struct stat st;
            // Looked up relative to the open folder, so renaming a parent during the walk cannot
            // lead to another place. Links are not followed and later fail the regular file test.
            if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++result.skipped;
                continue;
            }
            const QByteArray relative = prefix.isEmpty() ? name : prefix + '/' + name;
            if (S_ISDIR(st.st_mode)) {
                // The entry may have been replaced since its status was taken, so the open itself
                // again demands a folder that is not a link.
                const int child = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // A sub-folder that cannot be read is passed over silently.
                if (child >= 0)
                    failure = folder(child, relative, depth + 1);
                // Leaves the loop instead of returning, so that each level on the way up still
                // closes its folder.
                if (failure)
                    break;
                continue;
            }
            if (!S_ISREG(st.st_mode) || st.st_size < 1) {
                ++result.skipped;
                continue;
            }
            // A name that is not UTF-8 cannot be carried in the index or the file list.
            if (!ShareIndexBinary::isValidUtf8(relative.constData(), std::size_t(relative.size()))) {
                ++result.skipped;
                continue;
            }
            const QString path = QString::fromUtf8(relative);
            const QString fileName = QString::fromUtf8(name);
            if (!ShareIndexer::shareable(path) || ShareIndexer::isTemporary(fileName) || m_skip.skips(path)) {
                ++result.skipped;
                continue;
            }
            result.candidates.push_back({path, identityOf(st)});
            // Tested after the append, so a limit of 100 accepts 100 files and the 101st ends the
            // walk.
            if (qint64(result.candidates.size()) > m_limit) {
                failure = ShareIndexerError::of(ShareIndexerError::Kind::tooManyFiles);
                break;
            }
        }
        ::closedir(dir);
        return failure;
    }

    // Held by reference, so the list must outlive the walk.
    const ShareSkipList &m_skip;
    qint64 m_limit;
    std::stop_token m_stop;
};
}

// Decides whether a relative path may go into the index. Lengths are counted in UTF-8 bytes, not
// characters, so "é" as a single character counts as two.
bool ShareIndexer::shareable(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < 1 || parts.size() > kMaximumDepth || path.toUtf8().size() > 4096)
        return false;
    for (const QString &part : parts) {
        // An empty part comes from a leading, trailing or double slash, as in "a//b", and also
        // from an empty path, which splits into one empty part.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QLatin1Char('\\')) || part.toUtf8().size() > 1024)
            return false;
        // Whole code points are needed here: a character beyond U+FFFF would otherwise be tested
        // as two surrogates, which have a category of their own.
        for (char32_t c : part.toUcs4())
            if (isControl(c))
                return false;
    }
    return true;
}

// Works on the lowercase name, so "Thumbs.db" matches. The last test wants a dot as well as the
// final tilde: "report.txt~" is temporary, "notes~" is not.
bool ShareIndexer::isTemporary(const QString &name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("thumbs.db") || lower == QLatin1String("desktop.ini") ||
           lower == QLatin1String("folder.htt") || lower.endsWith(QLatin1String(".dctmp")) ||
           lower.endsWith(QLatin1String(".brpart")) || lower.contains(QLatin1String(".~")) ||
           (lower.endsWith(QLatin1Char('~')) && lower.contains(QLatin1Char('.')));
}

Result<ShareIndexer::FolderIdentity, ShareIndexerError> ShareIndexer::folderIdentity(const QString &path)
{
    struct stat st;
    // The link itself is examined, so a link to a folder is refused; update passes a path already
    // resolved.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Result<FolderIdentity, ShareIndexerError>::failure(
            ShareIndexerError::of(ShareIndexerError::Kind::notAFolder));
    return FolderIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

// Checks just the given names, directly inside the folder, without listing it. A name that is
// missing, has a slash or fails a rule counts as skipped and does not end the run.
Result<ShareIndexer::Walk, ShareIndexerError> ShareIndexer::named(const QStringList &names, const QString &folder,
                                                                  const ShareSkipList &skip, std::stop_token stop)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList sorted = names;
    // Compares composed forms, so an accented name sorts to the same place whether its accent is
    // part of the letter or a separate character.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.normalized(QString::NormalizationForm_C).toUtf8() < b.normalized(QString::NormalizationForm_C).toUtf8();
    });
    Walk walk;
    for (const QString &name : sorted) {
        if (stop.stop_requested())
            return Result<Walk, ShareIndexerError>::failure(ShareIndexerError::of(ShareIndexerError::Kind::cancelled));
        struct stat st;
        if (!shareable(name) || name.contains(QLatin1Char('/')) || isTemporary(name) || skip.skips(name) ||
            ::lstat(QFile::encodeName(prefix + name).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size < 1) {
            ++walk.skipped;
            continue;
        }
        walk.candidates.push_back({name, identityOf(st)});
    }
    return walk;
}

Result<ShareIndexer::Walk, ShareIndexerError> ShareIndexer::walk(const QString &root,
                                                                 const std::optional<QStringList> &only,
                                                                 const ShareSkipList &skip, qint64 limit,
                                                                 std::stop_token stop)
{
    if (only)
        return named(*only, root, skip, stop);
    FolderWalk walk(skip, limit, stop);
    if (auto failure = walk.run(root))
        return Result<Walk, ShareIndexerError>::failure(*failure);
    return std::move(walk.result);
}

// Doubles from 64 KiB until at most 512 blocks cover the file. For 104,857,600 bytes a block must
// reach 204,800, so 65,536 grows to 131,072 and then 262,144, which gives 400 blocks. Rounding the
// division up keeps one extra byte from making a 513th block.
qint64 ShareIndexer::keptBlockSize(qint64 size)
{
    qint64 block = 65536;
    while (block < (size + 511) / 512)
        block *= 2;
    return block;
}

// Stores a coarser level of a file's hash tree for later use. Each way out before the save just
// leaves nothing stored; the file's entry in the index does not depend on it.
void ShareIndexer::keep(const QString &leaves, qint64 size, const QString &root, const ShareTreeStorage &trees)
{
    if (size <= kLeavesAbove || leaves.isEmpty() || leaves.size() % 39 != 0)
        return;
    const auto rootBytes = TigerBase32::decode(root);
    if (!rootBytes)
        return;
    QList<QByteArray> nodes;
    nodes.reserve(leaves.size() / 39);
    // The leaves arrive as one text without separators. A 24-byte hash takes 39 Base32 characters
    // (192 bits at 5 each), so the text is cut every 39.
    for (qsizetype i = 0; i < leaves.size(); i += 39) {
        const auto leaf = TigerBase32::decode(leaves.mid(i, 39));
        if (!leaf)
            return;
        nodes.append(*leaf);
    }
    const qint64 block = HashTreeChecker::derivedBlockSize(nodes.size(), size);
    // The leaves must combine to the file's root hash before they are stored; a wrong or
    // incomplete list is dropped here.
    if (!ShareTreeStorage::reaches(nodes, block, *rootBytes))
        return;
    const auto kept = ShareTreeStorage::coarse(std::move(nodes), block, keptBlockSize(size));
    // A single node would add nothing to the root hash, which is already known.
    if (kept.size() < 2)
        return;
    trees.save(root, ShareTreeStorage::joined(kept));
}

LocalizedMessage ShareIndexer::userText(const Failure &failure)
{
    if (const auto *e = std::get_if<ShareIndexerError>(&failure))
        return e->userText();
    return std::get<HelperRunError>(failure).userText();
}

// Hashes the pending files in the helper process and collects its lines in a report. A requested
// stop gives the entries finished so far, marked incomplete; a helper that fails by itself gives
// an error and no entries.
QCoro::Task<Result<ShareIndexer::Hashed, Failure>> ShareIndexer::hash(std::vector<Candidate> pending, QString root,
                                                                      Helpers helpers,
                                                                      std::optional<ShareTreeStorage> trees,
                                                                      std::function<void(const HashEvent &)> event,
                                                                      std::stop_token stop)
{
    using R = Result<Hashed, Failure>;
    if (!TreewardenRun::isAvailable(helpers.launcherPath, helpers.helperPath))
        co_return R::failure(ShareIndexerError::unavailable(L10n::tr(ru("компонент хеширования не включён в сборку"))));

    TreewardenRunRequest request;
    request.launcherPath = helpers.launcherPath;
    request.helperPath = helpers.helperPath;
    request.arguments = {QStringLiteral("--hash-tree"), root};
    // Must be built before the pending list is moved into the report below.
    request.input = ShareHashReport::requestLines(pending);
    request.profile = SandboxProfile::shareIndex;
    request.shareRoot = root;
    // A leaves line carries up to 512 leaves and a path of up to 4,096 bytes in hexadecimal.
    request.maximumLineBytes = 65536;

    ShareHashReport::Keep keeper;
    // The keeper holds its own copy of the storage. Without a storage it stays empty and no trees
    // are kept.
    if (trees)
        keeper = [store = *trees](const QString &leaves, qint64 size, const QString &tth) {
            keep(leaves, size, tth, store);
        };
    ShareHashReport report(std::move(pending), std::move(event), std::move(keeper));

    // The helper is waited for as long as it takes; a helper that says nothing for a long time
    // is worth a line in the log, since only the user's pause ends it.
    QElapsedTimer quiet;
    quiet.start();
    bool warned = false;
    const qint64 quietLimit = helpers.quietWarning.count();
    QTimer watch;
    // Checks four times per quiet limit, but no more often than every 10 ms and at least every 10
    // s: a limit of 20,000 ms is checked every 5,000 ms, one of 120,000 ms every 10,000.
    watch.setInterval(int(std::clamp<qint64>(quietLimit / 4, 10, 10000)));
    // The lambda refers to locals of this coroutine. The timer is declared after them and so is
    // destroyed before them.
    QObject::connect(&watch, &QTimer::timeout, [&quiet, &warned, &root, quietLimit] {
        // One warning for each silent stretch; the next line from the helper restarts the clock
        // and allows a new warning.
        if (!warned && quiet.elapsed() >= quietLimit) {
            warned = true;
            qCWarning(lcShareIndexer) << "the tree-hash helper has reported nothing for" << quiet.elapsed() / 1000
                                      << "s while indexing" << root;
        }
    });
    watch.start();

    TreewardenRun::LineHandler onLine = [&report, &quiet, &warned](const QByteArray &line) {
        report.take(line);
        quiet.restart();
        warned = false;
        return true;
    };
    auto ran = co_await TreewardenRun::run(std::move(request), onLine, stop);
    watch.stop();
    if (!ran)
        co_return R::failure(ran.error());
    // Only a stop we asked for is a pause; a helper that says "cancelled" unasked (a stray
    // signal) failed like any other, and the folder's previous index stands.
    if (ran->cancelled || stop.stop_requested())
        co_return Hashed{report.takeEntries(), false};
    // Exit status 0 alone is not enough: the report must also have received "done" and be ready. A
    // helper that ends early without that word counts as failed.
    if (ran->status == 0 && report.result() == QByteArray("done") && report.ready())
        co_return Hashed{report.takeEntries(), true};
    co_return R::failure(ShareIndexerError::of(ShareIndexerError::Kind::helperFailed));
}

// Adds media details to the entries that are large enough and of a kind the reader examines; the
// others come back unchanged.
QCoro::Task<std::vector<ShareIndex::Entry>> ShareIndexer::describe(std::vector<ShareIndex::Entry> entries,
                                                                   QString root, std::stop_token stop)
{
    std::vector<std::size_t> wanted;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].identity.size >= kMediaFrom && MediaReader::examines(entries[i].path))
            wanted.push_back(i);
    if (wanted.empty())
        co_return entries;
    struct Job {
        QString file;
        qint64 size;
        std::optional<MediaSummary> found;
    };
    auto jobs = std::make_shared<std::vector<Job>>();
    for (std::size_t i : wanted)
        jobs->push_back({root + QLatin1Char('/') + entries[i].path, entries[i].identity.size, std::nullopt});
    // At most four files are opened at a time; a read started before a cancellation still
    // counts, none starts after it.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // The pool is static, so runs going on at the same time share these four threads.
        p->setMaxThreadCount(4);
        return p;
    }();
    // Each worker writes only to its own job, so no lock is needed. The vector must keep its size
    // and place until the future has finished, and the entries are not touched before then.
    QFuture<void> done = QtConcurrent::map(pool, *jobs, [stop](Job &job) {
        if (stop.stop_requested())
            return;
        MediaSummary m = MediaReader::read(job.file, job.size);
        if (!(m == MediaSummary::empty()))
            job.found = std::move(m);
    });
    co_await done;
    // Jobs were added in the order of the wanted list, so the same position links a result to its
    // entry.
    for (std::size_t k = 0; k < wanted.size(); ++k)
        if ((*jobs)[k].found)
            entries[wanted[k]].media = (*jobs)[k].found;
    co_return entries;
}

// Runs the stages in order and returns a new index. The previous one comes in by value, so a
// failure does not alter the caller's copy.
QCoro::Task<Result<ShareIndexer::Outcome, Failure>> ShareIndexer::update(
    std::optional<ShareIndex> previous, QString name, QString rootPath, Helpers helpers,
    std::optional<QStringList> only, ShareSkipList skip, std::optional<ShareTreeStorage> trees, qint64 limit,
    Progress progress, std::stop_token stop)
{
    using R = Result<Outcome, Failure>;
    const auto notAFolder = R::failure(ShareIndexerError::of(ShareIndexerError::Kind::notAFolder));
    // Links in the path are resolved first, because folderIdentity refuses a path that is itself a
    // link.
    const auto resolved = TigerTreeVerifier::realDirectoryPath(rootPath);
    if (!resolved || resolved->isEmpty())
        co_return notAFolder;
    const QString root = *resolved;
    const auto identity = folderIdentity(root);
    if (!identity)
        co_return R::failure(identity.error());

    ShareIndex base;
    // The path alone is not enough: another disk mounted at the same place has the same path but a
    // different device, and old entries must not be matched against it.
    const bool reuse = previous && previous->rootPath == root && previous->rootDevice == identity->device &&
                       previous->rootInode == identity->inode;
    if (reuse)
        base = std::move(*previous);
    base.name = name;
    base.rootPath = root;
    base.rootDevice = identity->device;
    base.rootInode = identity->inode;
    if (!reuse) {
        base.entries.clear();
        base.complete = false;
    }

    // The worker gets copies of its arguments, so it does not depend on this coroutine's
    // variables.
    QFuture<Result<Walk, ShareIndexerError>> walking = QtConcurrent::run(
        [root, only, skip, limit, stop] { return walk(root, only, skip, limit, stop); });
    auto walked = co_await walking;
    if (!walked)
        co_return R::failure(walked.error());
    if (stop.stop_requested())
        co_return R::failure(HelperRunError::cancelled());
    // The walk may have listed a different folder if the path was replaced meanwhile, so the
    // identity is taken again before the list is used.
    const auto again = folderIdentity(root);
    if (!again)
        co_return R::failure(again.error());
    if (!(*again == *identity))
        co_return R::failure(ShareIndexerError::of(ShareIndexerError::Kind::folderChanged));

    // Entries of unchanged files are kept; paths compare as Unicode text.
    QHash<QString, const ShareIndex::Entry *> byPath;
    byPath.reserve(base.entries.size());
    // The map points into the old entries, which must not change while it is in use. Composed
    // forms let an accented name match even if it was stored in the other spelling.
    for (const ShareIndex::Entry &e : std::as_const(base.entries))
        byPath.insert(e.path.normalized(QString::NormalizationForm_C), &e);
    QHash<QString, ShareIndex::Entry> kept;
    std::vector<Candidate> pending;
    ShareIndexProgress state;
    state.filesTotal = qint64(walked->candidates.size());
    state.skipped = walked->skipped;
    for (Candidate &c : walked->candidates) {
        state.bytesTotal += c.identity.size;
        const ShareIndex::Entry *old = byPath.value(c.path.normalized(QString::NormalizationForm_C));
        if (old && old->identity == c.identity) {
            // The entry stays under its old spelling, so a change between composed and decomposed
            // form does not cost a new hash.
            kept.insert(old->path, *old);
            ++state.filesDone;
            state.bytesDone += c.identity.size;
        } else {
            pending.push_back(std::move(c));
        }
    }
    // The pointers would dangle once the old entries are replaced just below.
    byPath.clear();
    if (progress)
        progress(state);
    // Only files found in this walk stay; entries of deleted, renamed or now excluded files drop
    // out here.
    base.entries = std::move(kept);
    base.complete = true;
    if (pending.empty())
        co_return Outcome{std::move(base), true};

    // A finished file counts as done even if it was not hashed, but its bytes then leave the
    // total: with 300 bytes in all, an unhashed file of 100 lowers the total to 200. Holding
    // references works because this coroutine waits for hash to end.
    std::function<void(const HashEvent &)> onEvent = [&state, &progress](const HashEvent &e) {
        if (e.kind == HashEvent::Kind::advanced) {
            state.bytesDone += e.bytes;
        } else {
            ++state.filesDone;
            if (!e.hashed) {
                ++state.skipped;
                state.bytesTotal -= e.bytes;
            }
        }
        if (progress)
            progress(state);
    };
    auto hashed = co_await hash(std::move(pending), root, helpers, trees, onEvent, stop);
    if (!hashed)
        co_return R::failure(hashed.error());
    // Hashing can take long, so the folder is compared once more before the new hashes are
    // accepted.
    const auto after = folderIdentity(root);
    if (!after)
        co_return R::failure(after.error());
    if (!(*after == *identity))
        co_return R::failure(ShareIndexerError::of(ShareIndexerError::Kind::folderChanged));
    // Only newly hashed entries are examined; kept ones still carry the media details they had.
    auto described = co_await describe(std::move(hashed->entries), root, stop);
    for (ShareIndex::Entry &e : described)
        base.entries.insert(e.path, std::move(e));
    // After a pause the index holds the kept entries and those hashed so far. Given back as the
    // previous index, it lets the next run hash only the remaining files.
    base.complete = hashed->complete;
    co_return Outcome{std::move(base), hashed->complete};
}
