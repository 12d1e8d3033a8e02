// The upload path end to end over loopback (conversation, serving, throttle, pread, socket),
// against fake ADC downloaders on threads of their own that only count what they receive:
// one big file, plain and TLS; then as many connections at once as one address may hold, each
// a user of its own, fetching small files in turn.
// CPU figures are the uploading side's: the downloaders' own thread time is taken out.
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadConnection.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "tests/support/PeerTLSListener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString own = QString(38, QLatin1Char('A')) + QLatin1Char('Q');

// A well-formed TTH root per file number.
QString rootOf(int n)
{
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString root(34, QLatin1Char('C'));
    for (int i = 0; i < 4; ++i)
        root += QLatin1Char(alphabet[(n >> (5 * i)) & 31]);
    return root + QLatin1Char('I');
}

double processCpu()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpu()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long peakRssKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Identities {
    std::shared_ptr<const PeerTLSIdentity> ours = PeerTLSIdentity::makeNow().value();
};

std::unique_ptr<QTcpServer> listen(bool tls, const Identities &ids)
{
    std::unique_ptr<QTcpServer> listener;
    if (tls)
        listener = std::make_unique<PeerTLSListener>(ids.ours);
    else
        listener = std::make_unique<QTcpServer>();
    listener->listen(QHostAddress::LocalHost, 0);
    return listener;
}

// A downloader on its own thread, blocking: connects as user `user`, asks `requests` times for
// a file (each answer a header line and `size` bytes) and counts. It is as light a peer as can
// be, so that the uploader is what is measured: a blocking socket read with recv(2) straight
// into one buffer, or over TLS with OpenSSL reading the socket itself (a record at a time) and
// checking our keyprint as a peer would. Its thread's CPU time goes to `cpuNanos`; the TLS
// version and cipher agreed on to `negotiated`, when given.
void download(quint16 port, bool tls, const Identities *ids, QByteArray user, std::vector<QString> roots, qint64 size,
              int requests, std::atomic<int> *done, std::atomic<qint64> *cpuNanos, QByteArray *negotiated)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(nullptr, SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
    const auto finish = [&] {
        if (ssl)
            SSL_shutdown(ssl.get());
        ::close(fd);
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    if (tls) {
        context.reset(SSL_CTX_new(TLS_client_method()));
        if (context) {
            // Whole socket reads, not a header and then a record: half the system calls.
            SSL_CTX_set_read_ahead(context.get(), 1);
            SSL_CTX_set_default_read_buffer_len(context.get(), 1 << 18);
        }
        ssl.reset(context ? SSL_new(context.get()) : nullptr);
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1) {
            finish();
            return;
        }
        if (negotiated)
            *negotiated = QByteArray(SSL_get_version(ssl.get())) + ' ' + SSL_get_cipher_name(ssl.get());
        X509 *presented = SSL_get1_peer_certificate(ssl.get());
        unsigned char *der = nullptr;
        const int n = presented ? i2d_X509(presented, &der) : 0;
        const QByteArray certificate = n > 0 ? QByteArray(reinterpret_cast<const char *>(der), n) : QByteArray();
        OPENSSL_free(der);
        X509_free(presented);
        if (HubKeyprint::fromCertificate(certificate).text() != ids->ours->keyprint()) {
            finish();
            return;
        }
    }
    const auto readSome = [&](char *into, qint64 most) -> qint64 {
        if (tls) {
            const int n = SSL_read(ssl.get(), into, int(std::min<qint64>(most, INT_MAX)));
            return n > 0 ? n : -1;
        }
        for (;;) {
            const ssize_t n = ::recv(fd, into, size_t(most), 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? n : -1;
        }
    };
    const auto write = [&](const QByteArray &bytes) {
        if (tls)
            SSL_write(ssl.get(), bytes.constData(), int(bytes.size()));
        else
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    };
    std::vector<char> buffer(1 << 20);
    QByteArray hello = "CSUP ADBASE ADTIGR\nCINF ID" + user + "\n";
    int lines = 2; // our CSUP and CINF come before the first answer
    for (int i = 0; i < requests; ++i) {
        write(hello + "CGET file TTH/" + roots[size_t(i) % roots.size()].toLatin1() + " 0 -1\n");
        hello.clear();
        ++lines;
        qint64 pending = size;
        while (lines > 0 || pending > 0) {
            const qint64 n = readSome(buffer.data(), lines > 0 ? 4096 : std::min(pending, qint64(buffer.size())));
            if (n < 0)
                return;
            const char *p = buffer.data();
            const char *end = p + n;
            while (p < end && lines > 0) {
                const char *eol = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
                if (!eol) {
                    p = end;
                    break;
                }
                --lines;
                p = eol + 1;
            }
            pending -= end - p;
        }
        ++*done;
    }
    *cpuNanos += qint64(threadCpu() * 1e9);
    finish();
}

struct Share {
    QTemporaryDir dir;
    ShareIndex index;
    QHash<QString, ShareIndex::Entry> entries;

    Share() { index.rootPath = dir.path(); }
    bool add(const QString &root, qint64 size)
    {
        const QString path = dir.path() + QLatin1Char('/') + root;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Real bytes, not a sparse file: a hole would be served as pages the kernel zeroes.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i * 31 + i / 4096);
        for (qint64 left = size; left > 0; left -= block.size())
            f.write(block.constData(), std::min(left, qint64(block.size())));
        f.flush();
        // Written back before anything is measured, so the disk's catching up is not in the figures.
        ::fdatasync(f.handle());
        f.close();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        entries.insert(root, {root, {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec),
                                     quint64(st.st_dev), quint64(st.st_ino)}, root, std::nullopt});
        return true;
    }
    UploadShare share()
    {
        struct stat st {};
        ::stat(QFile::encodeName(dir.path()).constData(), &st);
        index.rootDevice = quint64(st.st_dev);
        index.rootInode = quint64(st.st_ino);
        UploadShare s;
        s.loaded = [] { return true; };
        s.file = [this](const QString &tth) -> std::optional<ShareStore::SharedFile> {
            const auto it = entries.constFind(tth);
            return it == entries.constEnd() ? std::nullopt : std::optional(ShareStore::SharedFile{index, *it});
        };
        s.tree = [](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
        s.list = []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
        s.markOutdated = [](const ShareIndex &, const ShareIndex::Entry &, bool) {};
        return s;
    }
};

struct Run {
    double seconds = -1;
    double uploaderCpu = 0;
    double mainCpu = 0; // of that, the uploader's own thread (the rest: disk reads, encryption)
    double downloaderCpu = 0;
    int requests = 0;
    QByteArray negotiated; // TLS version and cipher, of the first connection
};

// A well-formed CID per downloader, so that each is a user of its own.
QByteArray userOf(int n)
{
    return QByteArray(36, 'B') + QByteArray(1, "BCDEFGHIJKLMNOPQRSTUVWXYZ234567"[n % 31]) + QByteArray(1, 'B') + 'Y';
}

// `connections` downloaders at once, each making `requests` requests among `roots`.
Run run(Share &share, const std::vector<QString> &roots, qint64 size, int connections, int requests, bool tls,
        qint64 limitKiB)
{
    Identities ids;
    auto listener = listen(tls, ids);
    UploadServer server(share.share(), 20, nullptr, TransferThrottle::make());
    server.throttle->setLimit(limitKiB * 1024);
    // Every request is admitted, through an always-granted user, so the figure is the path's.
    server.slotBook().alwaysGrants = [](const FavoriteUserKey &) { return true; };
    const UploadOrigin origin{QStringLiteral("Bench"), QStringLiteral("adc://127.0.0.1:1"), HubTextEncoding::utf8,
                              QStringLiteral("peer")};

    std::atomic<int> done = 0;
    std::atomic<qint64> peerCpu = 0;
    QByteArray negotiated;
    const double cpu0 = processCpu();
    const double main0 = threadCpu();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> peers;
    for (int i = 0; i < connections; ++i) {
        std::vector<QString> mine(roots.begin() + (i % qsizetype(roots.size())), roots.end());
        mine.insert(mine.end(), roots.begin(), roots.begin() + (i % qsizetype(roots.size())));
        peers.emplace_back(download, listener->serverPort(), tls, &ids, userOf(i), std::move(mine), size, requests, &done,
                           &peerCpu, i == 0 ? &negotiated : nullptr);
    }
    auto accept = [&]() -> QCoro::Task<> {
        for (int i = 0; i < connections; ++i) {
            std::unique_ptr<QTcpSocket> accepted = co_await PeerSocket::accept(*listener, 30000);
            if (!accepted)
                co_return;
            UploadConnection connection;
            connection.ownCID = own;
            // Counted against the address's share, as an inbound connection of the application is.
            connection.remote = accepted->peerAddress().toString();
            connection.socket = std::make_shared<PeerSocket>(std::move(accepted), 30000, QByteArray(), tls);
            server.start(std::move(connection), origin);
        }
    };
    QCoro::waitFor(accept());
    const int total = connections * requests;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done >= total || server.connections() == 0 || clock.elapsed() > 600000)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    Run r;
    if (done == total)
        r.seconds = double(clock.nsecsElapsed()) / 1e9;
    for (auto &t : peers)
        t.join();
    r.downloaderCpu = double(peerCpu) / 1e9;
    r.uploaderCpu = processCpu() - cpu0 - r.downloaderCpu;
    r.mainCpu = threadCpu() - main0;
    r.requests = done;
    r.negotiated = negotiated;
    return r;
}

// `pairs` times the same upload plain and then over TLS, one right after the other so that both
// meet the same load on the machine: each pair's TLS / plain, then their median and range.
int ratios(Share &big, const QString &root, qint64 mib, int pairs)
{
    std::vector<double> ratios;
    for (int i = 0; i < std::max(pairs, 1); ++i) {
        const Run plain = run(big, {root}, mib << 20, 1, 1, false, 0);
        const Run tls = run(big, {root}, mib << 20, 1, 1, true, 0);
        if (plain.seconds <= 0 || tls.seconds <= 0) {
            std::printf("pair %d: failed\n", i + 1);
            return 1;
        }
        ratios.push_back(plain.seconds / tls.seconds);
        std::printf("pair %2d: plain %.1f MiB/s, TLS %.1f MiB/s (%s; uploader %.3f ms CPU per MiB, its main thread "
                    "%.3f), TLS / plain %.2f\n",
                    i + 1, double(mib) / plain.seconds, double(mib) / tls.seconds, tls.negotiated.constData(),
                    tls.uploaderCpu * 1000 / double(mib), tls.mainCpu * 1000 / double(mib), ratios.back());
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    std::printf("TLS / plain over %zu pairs: median %.2f, min %.2f, max %.2f\n", n, median, ratios.front(), ratios.back());
    return 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 limitKiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0;
    const qint64 bytes = mib << 20;
    // An optional third argument runs one part only: "plain", "tls" or "small" (for profiling), or
    // "ratio" with a count of plain and TLS pairs (10 by default) for the spread of TLS / plain.
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    Share big;
    const QString bigRoot = rootOf(0);
    if (!big.add(bigRoot, bytes))
        return 1;
    if (only == "ratio")
        return ratios(big, bigRoot, mib, argc > 4 ? QByteArray(argv[4]).toInt() : 10);
    double plain = 0;
    for (const bool tls : {false, true}) {
        if (!only.isEmpty() && only != (tls ? "tls" : "plain"))
            continue;
        const Run r = run(big, {bigRoot}, bytes, 1, 1, tls, limitKiB);
        if (r.seconds <= 0) {
            std::printf("%s: failed\n", tls ? "TLS" : "plain");
            return 1;
        }
        const double rate = double(mib) / r.seconds;
        std::printf("%-5s %lld MiB in %.2f s: %.1f MiB/s, %.3f ms uploader CPU per MiB (its main thread %.3f, busy "
                    "%.0f%%; downloader %.3f, busy %.0f%%), peak RSS %ld KiB\n",
                    tls ? "TLS" : "plain", static_cast<long long>(mib), r.seconds, rate, r.uploaderCpu * 1000 / double(mib),
                    r.mainCpu * 1000 / double(mib), 100 * r.mainCpu / r.seconds, r.downloaderCpu * 1000 / double(mib),
                    100 * r.downloaderCpu / r.seconds, peakRssKiB());
        if (limitKiB > 0)
            std::printf("      limit %lld KiB/s: %.1f %% of it\n", static_cast<long long>(limitKiB), rate * 1024 * 100 / double(limitKiB));
        if (!tls)
            plain = rate;
        else
            std::printf("TLS / plain: %.2f\n", plain > 0 ? rate / plain : 0.0);
    }
    if (limitKiB > 0 || (!only.isEmpty() && only != "small"))
        return 0;

    // 9,600 small files (16 KiB) fetched one after another over as many connections at once as
    // one address may hold (all downloaders are on loopback), each from a user of its own.
    const int connections = UploadServer::connectionsPerAddress;
    const int requests = 9600 / connections;
    Share small;
    std::vector<QString> roots;
    for (int i = 1; i <= 64; ++i) {
        roots.push_back(rootOf(i));
        if (!small.add(roots.back(), 16384))
            return 1;
    }
    const Run r = run(small, roots, 16384, connections, requests, false, 0);
    if (r.seconds <= 0) {
        std::printf("small files: failed after %d requests\n", r.requests);
        return 1;
    }
    std::printf("small %d connections x %d files of 16 KiB in %.2f s: %.0f requests/s, %.3f ms uploader CPU per request\n",
                connections, requests, r.seconds, double(r.requests) / r.seconds, r.uploaderCpu * 1000 / double(r.requests));
    return 0;
}
