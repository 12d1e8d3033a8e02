// Our own download path end to end: one file from one of our clients to another over loopback.
// The serving side is a process of its own (this program started again with --serve): the peer
// inbox greets the connection and hands it to the upload server, which answers from its share
// (the file and its tree leaves). The downloading side is this process: the download runner with
// its production wiring (pooled NMDC session, range writers, every block checked and the whole
// file verified through the sandboxed tree helper), timed until the final file is in place.
// In the same run a plain loopback TCP copy of the same bytes (read from the same file, sent by
// one thread and received by another, as iperf3 does) is the reference for what the machine can
// move. The same bytes written to a file on the volume and flushed as they go are the reference
// for what its disk takes, since the download keeps its partial file flushed for its resume
// points. Prints MiB/s to the final file, to the verification, the references, and the
// downloading process's main-thread CPU per MiB. TMPDIR chooses the volume the files are written to.
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/uploads/UploadServer.h"

#include "BrindleApp/downloads/runner/LocalSources.h"
#include "DownloadBenchSupport.h"
#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray uploaderNick = "up1";
const QByteArray downloaderNick = "me";


// The serving side's public listener: every connection goes to the peer inbox, as the
// application's listener hands them over.
class InboxListener : public QTcpServer {
public:
    explicit InboxListener(PeerInbox &inbox) : m_inbox(inbox) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_inbox.accept(descriptor); }

private:
    PeerInbox &m_inbox;
};

// The serving client: shares `file` (its TTH root `root`, its leaves in `leavesFile`), expects
// the downloader's connections and serves them until its standard input closes. Prints the port.
int serve(const QString &file, const QString &root, const QString &leavesFile)
{
    QFile leavesIn(leavesFile);
    if (!leavesIn.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray leaves = leavesIn.readAll();
    const QFileInfo info(file);
    struct stat st{};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return 1;
    ShareIndex index;
    index.rootPath = info.absolutePath();
    struct stat folder{};
    ::stat(QFile::encodeName(index.rootPath).constData(), &folder);
    index.rootDevice = quint64(folder.st_dev);
    index.rootInode = quint64(folder.st_ino);
    const ShareIndex::Entry entry{info.fileName(),
                                  {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec),
                                   quint64(st.st_dev), quint64(st.st_ino)},
                                  root,
                                  std::nullopt};
    UploadShare share;
    share.loaded = [] { return true; };
    share.file = [&](const QString &tth) -> std::optional<ShareStore::SharedFile> {
        return tth == root ? std::optional(ShareStore::SharedFile{index, entry}) : std::nullopt;
    };
    share.tree = [&](QString tth) -> QCoro::Task<std::optional<QByteArray>> {
        co_return tth == root ? std::optional(leaves) : std::nullopt;
    };
    share.list = []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
    share.markOutdated = [](const ShareIndex &, const ShareIndex::Entry &, bool) {};
    UploadServer server(share, 4, nullptr);
    PeerInbox inbox;
    const UploadOrigin origin{QStringLiteral("Bench"), QStringLiteral("dchub://127.0.0.1:411"), HubTextEncoding::utf8,
                              QString::fromLatin1(downloaderNick)};
    // Each connection of the downloader was asked for through the hub: one expectation each.
    std::function<void()> invite = [&] {
        inbox.expect(downloaderNick, [&](std::shared_ptr<InboundPeer> peer) {
            server.serveNmdc(peer, uploaderNick, origin);
            invite();
        });
    };
    for (int i = 0; i < 4; ++i)
        invite();
    InboxListener listener(inbox);
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("port %u\n", unsigned(listener.serverPort()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            qApp->quit();
    });
    return qApp->exec();
}

// The reference: `size` bytes of `file` read and sent over one loopback TCP connection by one
// thread and received by another into a buffer; MiB/s from the first send to the last byte in.
double loopbackCopy(const QString &file, qint64 size)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listening, 1) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (listening >= 0)
            ::close(listening);
        return 0;
    }
    std::atomic<qint64> received = 0;
    std::thread receiver([&] {
        const int fd = ::accept(listening, nullptr, nullptr);
        if (fd < 0)
            return;
        std::vector<char> buffer(1 << 20);
        qint64 got = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        received = got;
        ::close(fd);
    });
    QElapsedTimer clock;
    const int source = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source >= 0 && fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        clock.start();
        std::vector<char> buffer(1 << 20);
        for (qint64 at = 0; at < size;) {
            const ssize_t n = ::pread(source, buffer.data(), size_t(std::min<qint64>(size - at, qint64(buffer.size()))), at);
            if (n <= 0)
                break;
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t m = ::send(fd, buffer.data() + sent, size_t(n - sent), MSG_NOSIGNAL);
                if (m < 0 && errno == EINTR)
                    continue;
                if (m <= 0) {
                    at = size;
                    break;
                }
                sent += m;
            }
            at += n;
        }
    }
    if (fd >= 0)
        ::shutdown(fd, SHUT_WR);
    receiver.join();
    const double seconds = clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : 0;
    if (fd >= 0)
        ::close(fd);
    if (source >= 0)
        ::close(source);
    ::close(listening);
    return received == size && seconds > 0 ? double(size) / (1 << 20) / seconds : 0;
}

// What the volume under the work folder takes: the same bytes written to a new file there while
// another thread flushes it to the disk again and again, as the download flushes its partial
// file for its resume points, until all of it is on the disk. MiB/s; 0 when it failed.
double volumeWrite(const QString &file, qint64 size, const QString &folder)
{
    const QByteArray target = QFile::encodeName(folder + QStringLiteral("/volume-write.bin"));
    const int source = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (source < 0 || out < 0) {
        for (int fd : {source, out})
            if (fd >= 0)
                ::close(fd);
        return 0;
    }
    std::atomic<bool> writing{true};
    std::atomic<bool> flushFailed{false};
    QElapsedTimer clock;
    clock.start();
    std::thread flusher([&] {
        while (writing.load())
            if (::fsync(out) != 0)
                flushFailed = true;
    });
    qint64 written = 0;
    std::vector<char> buffer(1 << 20);
    while (written < size) {
        const ssize_t n = ::pread(source, buffer.data(), size_t(std::min<qint64>(size - written, qint64(buffer.size()))),
                                  written);
        if (n <= 0 || ::write(out, buffer.data(), size_t(n)) != n)
            break;
        written += n;
    }
    writing = false;
    flusher.join();
    const bool flushed = ::fsync(out) == 0 && !flushFailed.load();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    ::close(source);
    ::close(out);
    ::unlink(target.constData());
    return flushed && written == size && seconds > 0 ? double(size) / (1 << 20) / seconds : 0;
}

struct Download {
    QString state;
    double seconds = 0;
    double toVerification = 0;
    double mainCpu = 0;
    bool placed = false;
    // The end pause, from the run's start: the last flush of the partial file, the whole-file
    // check, and the file moved into place after it.
    double lastFlushFrom = 0;
    double lastFlushTo = 0;
    double verifyFrom = 0;
    double verifyTo = 0;
    bool inCheckRun = false; // the whole-file check made by the run that checked the blocks
};

// Seconds since `clock` started.
double at(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e9; }

Download download(quint16 port, qint64 size, const HashTree &tree, const QString &work)
{
    PeerSessionPool pool;
    auto deps = kxtest::localDependencies(pool, {{QString::fromLatin1(uploaderNick), port}}, work + QStringLiteral("/trees"));
    const QString folder = work + QStringLiteral("/got");
    const SingleDownloadJob job = kxtest::localJob(size, tree.root, folder);
    Download d;
    QElapsedTimer clock;
    clock.start();
    // The flushes and the whole-file check timed where the runner calls them. Unset, the
    // runner flushes aside on a thread it starts: timed here, the same flush.
    const auto flush = deps.flush;
    const auto startThread = deps.startThread;
    deps.flush = [flush, startThread, &d, &clock](int descriptor) -> QCoro::Task<int> {
        const double from = at(clock);
        auto flushing = flush ? flush(descriptor) : SingleDownloadRunner::flushAside(descriptor, startThread);
        const int error = co_await std::move(flushing);
        d.lastFlushFrom = from;
        d.lastFlushTo = at(clock);
        co_return error;
    };
    // The whole-file check, made by a helper of its own or by the file's check run.
    const auto verify = deps.verify;
    deps.verify = [verify, &d, &clock](QString file, qint64 bytes, TigerTreeRoot root,
                                       const TaskCancel *cancel) -> QCoro::Task<SingleDownloadRunner::Outcome<TigerTreeRoot>> {
        d.verifyFrom = at(clock);
        auto verified = co_await verify(std::move(file), bytes, std::move(root), cancel);
        d.verifyTo = at(clock);
        co_return verified;
    };
    // For a comparison in the same minutes: the whole-file check in a helper started for it, as
    // before the check runs could make it.
    if (deps.trees && qEnvironmentVariableIsSet("KX_OWNPATH_SEPARATE_CHECK"))
        deps.trees->verify = nullptr;
    if (deps.trees && deps.trees->verify) {
        const auto inRun = deps.trees->verify;
        deps.trees->verify = [inRun, &d, &clock](QString file, HashTree leaves, const TaskCancel *cancel)
            -> QCoro::Task<SingleDownloadRunner::Outcome<TigerTreeRoot>> {
            d.verifyFrom = at(clock);
            d.inCheckRun = true;
            auto verified = co_await inRun(std::move(file), std::move(leaves), cancel);
            d.verifyTo = at(clock);
            co_return verified;
        };
    }
    const double started = at(clock);
    const kxbench::TimedDownload run = kxbench::timedDownload(job, deps);
    for (double *t : {&d.lastFlushFrom, &d.lastFlushTo, &d.verifyFrom, &d.verifyTo})
        *t -= started;
    d.seconds = run.seconds;
    d.mainCpu = run.mainCpu;
    d.toVerification = run.toVerification;
    d.state = run.end.state.name();
    const QString placed = folder + QStringLiteral("/f.bin");
    d.placed = QFileInfo(placed).size() == size;
    QCoro::waitFor(pool.closeAll());
    QFile::remove(placed);
    return d;
}

// What starting one sandboxed tree helper costs here: a run that only proves the leaves.
double helperStart(const HashTree &tree)
{
    HashTreeChecker checker;
    QElapsedTimer clock;
    clock.start();
    const auto proved = syncwait::wait(checker.tree(tree.leaves, tree.size, tree.root));
    return proved ? at(clock) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--serve")
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]), QString::fromLocal8Bit(argv[4]));
    const std::optional<qint64> argument = kxbench::sizeArgument(argc, argv, "bench_ownpath");
    if (!argument)
        return 2;
    const qint64 mib = *argument;
    const qint64 size = mib << 20;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kxbench-ownpath-XXXXXX"));
    QDir(work.path()).mkpath(QStringLiteral("share"));
    const QString file = work.path() + QStringLiteral("/share/source.bin");
    const std::optional<HashTree> made = kxbench::randomFileWithTree(file, size, 7);
    if (!made)
        return 1;
    const HashTree &tree = *made;
    const qint64 block = tree.blockSize;
    {
        // On the disk before anything is timed, so the serving side reads what a share holds.
        QFile f(file);
        if (f.open(QIODevice::ReadWrite))
            ::fdatasync(f.handle());
    }
    const QString leavesFile = work.path() + QStringLiteral("/leaves.bin");
    {
        QFile out(leavesFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(tree.data()) != tree.data().size())
            return 1;
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--serve"), file, tree.root.base32(), leavesFile});
    quint16 port = 0;
    QElapsedTimer starting;
    starting.start();
    while (port == 0 && starting.elapsed() < 30000 && server.state() != QProcess::NotRunning) {
        if (!server.canReadLine())
            server.waitForReadyRead(1000);
        while (server.canReadLine()) {
            const QByteArray line = server.readLine().trimmed();
            if (line.startsWith("port "))
                port = quint16(line.mid(5).toUInt());
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "the serving client did not start\n");
        return 1;
    }
    std::printf("%lld MiB file, %lld leaves of %lld KiB; serving client on 127.0.0.1:%u\n",
                static_cast<long long>(mib), static_cast<long long>(tree.leaves.size()),
                static_cast<long long>(block >> 10), unsigned(port));
    std::fflush(stdout);

    const double before = loopbackCopy(file, size);
    const double start = helperStart(tree);
    const Download d = download(port, size, tree, work.path());
    const double after = loopbackCopy(file, size);
    const double volume = volumeWrite(file, size, work.path());
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();

    const double reference = (before + after) / 2;
    const double rate = d.seconds > 0 ? double(mib) / d.seconds : 0;
    std::printf("own path: %s, final file %s; %lld MiB in %.2f s to the final file: %.1f MiB/s (to the verification "
                "%.2f s, %.1f MiB/s; end pause %.2f s); main thread %.3f ms CPU per MiB\n",
                qPrintable(d.state), d.placed ? "in place" : "MISSING", static_cast<long long>(mib), d.seconds, rate,
                d.toVerification, d.toVerification > 0 ? double(mib) / d.toVerification : 0.0,
                d.seconds - d.toVerification, d.mainCpu * 1000 / double(mib));
    // The end pause: what ran after the transfer, the whole-file check, and what followed it.
    std::printf("end pause %.3f s (after the last flush of the partial file, %.3f s): whole-file check %.3f s %s (a "
                "sandboxed helper's start alone: %.3f s), file moved into place %.3f s\n",
                d.seconds - d.toVerification, d.lastFlushTo - d.lastFlushFrom, d.verifyTo - d.verifyFrom,
                d.inCheckRun ? "in the block checks' helper run, no start" : "in a helper started for it", start,
                d.seconds - d.verifyTo);
    std::printf("loopback TCP copy of the same bytes: %.1f MiB/s before, %.1f MiB/s after; final file / reference %.2f\n",
                before, after, reference > 0 ? rate / reference : 0.0);
    std::printf("the same bytes written to a file on this volume, flushed as they are written: %.1f MiB/s; final file "
                "/ that %.2f\n",
                volume, volume > 0 ? rate / volume : 0.0);
    return d.placed ? 0 : 1;
}
