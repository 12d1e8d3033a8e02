/*
 * Stands in for the network side of a download runner, so that a test can script each peer's
 * behaviour and afterwards read what the runner did. A test fills in the sources, their order and
 * the switches, then passes the result of dependencies() to the runner. The callbacks in it start
 * short coroutines that look up the script by nickname, and record calls, reports, checkpoints and
 * saved trees in the same object. That object is held by plain pointer, so it must stay in place
 * and outlive the runner and its unfinished tasks.
 */
#pragma once
// Fake peers for the download runner: every source serves one local byte array, in 64 KiB
// chunks with a turn of the event loop between them, through the partial file's range writer,
// and can be told to misbehave (a wrong byte, an early end, a stall, no file, a busy pool).
// The tree services compare the partial file with the same bytes instead of hashing.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <map>
#include <set>

// GCC 12 sees the text inside an inactive error alternative as possibly uninitialized whenever
// an error variant is moved.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace fakes {

using Runner = SingleDownloadRunner;
using Range = Runner::Range;

// All fake sources share this hub, so the nickname alone tells them apart.
inline const QString kHub = QStringLiteral("dchub://127.0.0.1:411");

// The letter must belong to the base32 alphabet, because the result is dereferenced unchecked.
// Different letters give different roots, which is all the fakes need.
inline TigerTreeRoot root(char c) { return *TigerTreeRoot::validating(QString(38, QLatin1Char(c)) + QLatin1Char('Q')); }

// The defaults describe a well-behaved peer without a tree. Settings can be combined, and each
// takes effect at its own step of the transfer.
struct FakeSource {
    // Counted from the start of the file, so only a segment that covers this offset is damaged.
    std::optional<qint64> corruptAt;            // this file offset is delivered wrong
    // Counted from the start of the segment. A segment no longer than this completes normally.
    std::optional<qint64> failAfter;            // bytes of each segment before it fails
    PeerFileListError failure = PeerFileListError::Kind::timeout;
    std::chrono::milliseconds stall{0};         // silence before that failure
    bool shortCount = false;                    // ends 1,000 bytes early without an error
    bool fileUnavailable = false;
    // Counted down with each refusal: with 2, the first two attempts are turned away and the third
    // gets an offer.
    int poolBusy = 0;                           // rendezvous answers userBusy this many times
    std::chrono::milliseconds pace{0};          // pause after every 64 KiB sent
    // Without a value, asking for the tree fails as fileUnavailable.
    std::optional<QByteArray> tthl;             // tree leaves the source sends
};

// For a transfer, a and b are the byte range; for a check, the block range; both exclude the upper
// end. The time is filled in for rendezvous and transfer and stays 0 for the others.
struct Call {
    QString what;
    QString nick;
    qint64 a = 0;
    qint64 b = 0;
    qint64 atMs = 0;
};

class FakeNetwork {
public:
    explicit FakeNetwork(qint64 size, quint32 seed = 7) : content(qsizetype(size), Qt::Uninitialized)
    {
        // A fixed seed gives the same file on each run, so a failing test can be repeated.
        QRandomGenerator gen(seed);
        for (qsizetype i = 0; i + 4 <= content.size(); i += 4)
            *reinterpret_cast<quint32 *>(content.data() + i) = gen.generate();
        clock.start();
    }

    QByteArray content;
    // A made-up root, not the hash of the content. The fake verification answers with it when the
    // bytes match.
    TigerTreeRoot tth = root('B');
    // Looked up with operator[], so a nickname that was never set up behaves like a default
    // source.
    std::map<QString, FakeSource> sources;
    std::vector<Call> calls;
    std::vector<std::pair<QString, Runner::SourceReport>> reports;
    std::vector<std::pair<SingleDownloadJob, ByteRanges>> checkpoints;
    std::optional<QStringList> storedLeaves;
    // Holds the last tree saved. Loading answers from storedLeaves instead, so a saved tree is not
    // handed back by itself.
    std::optional<HashTree> saved;
    std::vector<QString> order; // candidates handed out, in turn
    bool verifyMismatch = false;
    QElapsedTimer clock;

    DownloadSource source(const QString &nick) const { return DownloadSource{kHub, nick, QStringLiteral("/share/file.bin")}; }
    static RemoteFileListSource live(const QString &nick) { return RemoteFileListSource{QUuid(), kHub, nick}; }

    // Leaves of `count` blocks; the fake checks never read them.
    static QByteArray leaves(int count) { return QByteArray(count * 24, 'x'); }
    static QStringList leafTexts(int count)
    {
        return *HashTree::leavesFromTTHL(leaves(count));
    }

    // An empty nickname counts the calls of all sources.
    int count(const QString &what, const QString &nick = {}) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &c) {
            return c.what == what && (nick.isEmpty() || c.nick == nick);
        }));
    }
    std::vector<Runner::SourceReport::Kind> reportsOf(const QString &nick) const
    {
        std::vector<Runner::SourceReport::Kind> out;
        for (const auto &[who, r] : reports)
            if (who == nick)
                out.push_back(r.kind);
        return out;
    }

    // The two flags leave the tree or source callbacks unset, for tests of a runner that has to
    // work without them.
    Runner::Dependencies dependencies(bool withTrees, bool withSources)
    {
        Runner::Dependencies d;
        d.segments.shortRest = std::chrono::seconds(2);
        // The lambda is not a coroutine itself. It passes the pointer on as a parameter, which is
        // kept in the coroutine's frame, whereas a capture would be lost if the lambda were
        // destroyed while the task is suspended.
        d.rendezvous = [this](RemoteFileListSource s, QUuid, const TaskCancel *) { return rendezvous(this, s); };
        d.transfer = [this](PeerOffer, SingleDownloadSelection sel, Range r, SingleDownloadPartialFile::Handle p,
                            Runner::Progress progress, const TaskCancel *cancel) {
            return transfer(this, sel.source.nickname, r, std::move(p), std::move(progress), cancel);
        };
        d.verify = [this](QString path, qint64, TigerTreeRoot, const TaskCancel *) { return verify(this, path); };
        d.checkpoint = [this](const SingleDownloadJob &job, const SingleDownloadPartialFile::Identity &,
                              const ByteRanges &ranges) { checkpoints.emplace_back(job, ranges); };
        // The two outcomes get different names, so counting "release" leaves out the reusable
        // ones.
        d.release = [this](const PeerOffer &, bool reusable) {
            calls.push_back({reusable ? QStringLiteral("release-reusable") : QStringLiteral("release"), {}});
        };
        if (withTrees) {
            Runner::Trees t;
            t.load = [this](const QUuid &) { return storedLeaves; };
            t.save = [this](const QUuid &, const HashTree &tree) { saved = tree; };
            t.fetch = [this](PeerOffer, SingleDownloadSelection sel, const TaskCancel *) {
                return fetchTree(this, sel.source.nickname);
            };
            t.validate = [](QStringList l, qint64 size, TigerTreeRoot r, const TaskCancel *) {
                return validate(std::move(l), size, r);
            };
            t.check = [this](QString path, HashTree tree, HashTree::Range blocks, const TaskCancel *) {
                return check(this, path, std::move(tree), blocks);
            };
            d.trees = t;
        }
        if (withSources) {
            Runner::Sources s;
            // Searches from the front each time. With the order a, b and a excluded it offers b,
            // and a comes first again once it is no longer excluded.
            s.next = [this](const QSet<DownloadSource> &excluded) -> std::optional<Runner::Candidate> {
                for (const QString &nick : order)
                    if (!excluded.contains(source(nick)) && !exhausted.count(nick))
                        return Runner::Candidate{source(nick), live(nick)};
                return std::nullopt;
            };
            s.report = [this](const DownloadSource &who, const Runner::SourceReport &r) {
                reports.emplace_back(who.nickname, r);
                // A source that failed is not offered again (the scheduler's choice).
                if (r.kind != Runner::SourceReport::Kind::transferring && r.kind != Runner::SourceReport::Kind::connecting
                    && r.kind != Runner::SourceReport::Kind::finished)
                    exhausted.insert(who.nickname);
            };
            d.sources = s;
        }
        return d;
    }

    // Filled by report and read by next. Nothing in this class empties it, so a failed source
    // stays out even when the runner no longer excludes it.
    std::set<QString> exhausted;

private:
    static QCoro::Task<Runner::Outcome<PeerOffer>> rendezvous(FakeNetwork *net, RemoteFileListSource s)
    {
        // Recorded before the answer is known, so refused attempts count as well.
        net->calls.push_back({QStringLiteral("rendezvous"), s.nickname, 0, 0, net->clock.elapsed()});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        FakeSource &src = net->sources[s.nickname];
        if (src.poolBusy > 0) {
            --src.poolBusy;
            co_return Runner::Outcome<PeerOffer>::failure(PeerSessionPoolError::userBusy);
        }
        // The address is only a placeholder: the fake transfer ignores the offer and connects to
        // nothing.
        co_return PeerOffer{HubEndpoint::make(QStringLiteral("127.0.0.1"), 1).value(), QStringLiteral("me")};
    }

    static QCoro::Task<Runner::Outcome<qint64>> transfer(FakeNetwork *net, QString nick, Range r,
                                                         SingleDownloadPartialFile::Handle partial,
                                                         Runner::Progress progress, const TaskCancel *cancel)
    {
        using R = Runner::Outcome<qint64>;
        net->calls.push_back({QStringLiteral("transfer"), nick, r.lower, r.upper, net->clock.elapsed()});
        // A copy, so changing the script during a transfer affects the next segment and not the
        // running one.
        const FakeSource src = net->sources[nick];
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (src.fileUnavailable)
            co_return R::failure(PeerFileListError(PeerFileListError::Kind::fileUnavailable));
        PartialRangeWriter writer(partial, r.lower, r.upper);
        const qint64 length = r.upper - r.lower;
        // For a segment of 200,000 bytes and failAfter of 100,000, the loop writes 65,536 and then
        // 34,464 bytes before the failure below.
        qint64 limit = src.failAfter ? std::min(*src.failAfter, length) : length;
        if (src.shortCount)
            limit = std::max<qint64>(length - 1000, 0);
        qint64 sent = 0;
        while (sent < limit) {
            // Checked before each chunk, so nothing more is written once cancellation is seen. A
            // cancel that arrives after the last chunk does not undo a finished transfer.
            if (cancel->isCancelled())
                co_return R::failure(PeerFileListError(PeerFileListError::Kind::cancelled));
            const qint64 n = std::min<qint64>(65536, limit - sent);
            // Changing the byte below detaches this piece from the content, which stays intact as
            // the reference for verify and check.
            QByteArray bytes = net->content.mid(r.lower + sent, n);
            // With corruptAt at 70,000 and a chunk starting at 65,536, the byte at index 4,464 is
            // altered. XOR with a non-zero value always changes it.
            if (src.corruptAt && *src.corruptAt >= r.lower + sent && *src.corruptAt < r.lower + sent + n)
                bytes[*src.corruptAt - r.lower - sent] = char(bytes[*src.corruptAt - r.lower - sent] ^ 0x55);
            if (!writer.write(bytes))
                co_return R::failure(PeerFileListError(PeerFileListError::Kind::writeFailed));
            sent += n;
            // Reports the total for this segment, not the size of the chunk, and only after the
            // write has succeeded.
            progress(sent);
            co_await QCoro::sleepFor(src.pace);
        }
        if (src.failAfter && *src.failAfter < length) {
            // Waits in steps of 10 ms so that cancelling ends a long stall early.
            for (auto waited = std::chrono::milliseconds(0); waited < src.stall && !cancel->isCancelled();
                 waited += std::chrono::milliseconds(10))
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return R::failure(cancel->isCancelled() ? PeerFileListError(PeerFileListError::Kind::cancelled)
                                                       : src.failure);
        }
        // With shortCount this is a success with too small a number: 99,000 for a segment of
        // 100,000. The caller has to notice the difference.
        co_return sent;
    }

    // A file that cannot be opened reads as empty, which the block check below reports as missing
    // blocks.
    static QByteArray fileBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static QCoro::Task<Runner::Outcome<TigerTreeRoot>> verify(FakeNetwork *net, QString path)
    {
        net->calls.push_back({QStringLiteral("verify"), {}});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // A mismatch is a successful outcome holding another root, not an error, just as a real
        // hash run would end.
        if (net->verifyMismatch || fileBytes(path) != net->content)
            co_return root('C');
        co_return net->tth;
    }

    static QCoro::Task<Runner::Outcome<QByteArray>> fetchTree(FakeNetwork *net, QString nick)
    {
        net->calls.push_back({QStringLiteral("tree"), nick});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        const auto &tthl = net->sources[nick].tthl;
        if (!tthl)
            co_return Runner::Outcome<QByteArray>::failure(PeerFileListError(PeerFileListError::Kind::fileUnavailable));
        co_return *tthl;
    }

    static QCoro::Task<Runner::Outcome<HashTree>> validate(QStringList leaves, qint64 size, TigerTreeRoot r)
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // The block size comes from the real checker's rule, so block numbers map to byte ranges
        // as they do outside the tests. The leaves themselves are accepted as given.
        const qint64 block = HashTreeChecker::derivedBlockSize(leaves.size(), size);
        co_return HashTree{r, size, block, leaves};
    }

    static QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> check(FakeNetwork *net, QString path, HashTree tree,
                                                                          HashTree::Range blocks)
    {
        net->calls.push_back({QStringLiteral("check"), {}, blocks.lower, blocks.upper});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Read once, so all blocks of this check are judged against the same state of the file.
        const QByteArray file = fileBytes(path);
        for (qint64 i = blocks.lower; i < blocks.upper; ++i) {
            const auto bytes = tree.range({i, i + 1});
            // A file that ends before the block does is missing data, which is kept apart from
            // wrong data. Blocks are tested in order and the first problem ends the check.
            if (file.size() < bytes.upper)
                co_return HashTreeChecker::BlockCheck::missing();
            if (file.mid(bytes.lower, bytes.upper - bytes.lower) != net->content.mid(bytes.lower, bytes.upper - bytes.lower))
                co_return HashTreeChecker::BlockCheck::bad(i);
        }
        co_return HashTreeChecker::BlockCheck::ok();
    }
};

} // namespace fakes
