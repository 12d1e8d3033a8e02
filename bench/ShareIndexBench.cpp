// Times a full indexing run of one shared folder (ShareIndexer::update through the real
// sandboxed Treewarden) against `rhash --tth` with one process per core on the same files,
// both cold: every file's pages are dropped from the cache before each run. Two data sets:
// a few big files and many small ones. Prints MB/s of each and the ratio.
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/share/ShareIndexer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <unistd.h>

namespace {
// Counts the CPUs this process may be scheduled on, which can be fewer than the machine has. One
// is assumed if the mask cannot be read.
int cores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct DataSet {
    QString root;
    QStringList files; // relative
    qint64 bytes = 0;
};

void writeFile(const QString &path, qint64 size, std::mt19937_64 &random)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 131,072 words of 8 bytes, so a file is written in blocks of 1 MiB; the last write is cut to
    // what is left.
    std::vector<std::uint64_t> block(1 << 17);
    qint64 left = size;
    while (left > 0) {
        for (auto &w : block)
            w = random();
        const qint64 n = std::min<qint64>(left, qint64(block.size() * 8));
        // A short write counts as failure too, since the data set's byte total relies on files
        // having their full size.
        if (::write(fd, block.data(), std::size_t(n)) != n)
            std::abort();
        left -= n;
    }
    ::fdatasync(fd);
    ::close(fd);
}

// Drops the files' pages from the page cache, so the next run reads them from the disk.
void evict(const DataSet &set)
{
    // The kernel keeps dirty pages when given this advice, so it works only because writeFile
    // syncs each file before closing it. Offset 0 with length 0 covers the whole file.
    for (const QString &f : set.files) {
        const int fd = ::open(QFile::encodeName(set.root + QLatin1Char('/') + f).constData(), O_RDONLY);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double indexSeconds(const DataSet &set)
{
    evict(set);
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    std::optional<bool> ok;
    // The coroutine gets pointers to locals of indexSeconds, so this function must not return
    // before the result is set. An outcome counts as good only if it is complete and has exactly
    // one entry per file.
    auto run = [](const DataSet *data, std::optional<bool> *result, QEventLoop *done) -> QCoro::Task<> {
        const ShareIndexer::Helpers helpers{QCoreApplication::applicationDirPath() + QStringLiteral("/Treewarden"),
                                            SandboxLauncher::launcherPath()};
        auto outcome = co_await ShareIndexer::update(std::nullopt, QStringLiteral("bench"), data->root, helpers,
                                                     std::nullopt, ShareSkipList(), std::nullopt,
                                                     ShareIndexer::kShareFileLimit, {}, {});
        *result = outcome.ok() && outcome->complete && outcome->index.entries.size() == data->files.size();
        done->quit();
    };
    run(&set, &ok, &loop);
    // The task may finish without ever suspending. Its quit() would then have come before exec()
    // and had no effect, and the loop would wait forever, so it is entered only while there is no
    // result.
    if (!ok)
        loop.exec();
    if (!*ok) {
        std::fprintf(stderr, "indexing failed\n");
        std::exit(1);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

double rhashSeconds(const DataSet &set)
{
    evict(set);
    const int n = cores();
    std::vector<QStringList> groups(static_cast<std::size_t>(n));
    // Deals the files out in turn: with 4 cores, files 0, 4 and 8 go to the first process. Shares
    // differ by at most one file, though not necessarily in bytes.
    for (int i = 0; i < set.files.size(); ++i)
        groups[std::size_t(i % n)] << set.files[i];
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &g : groups) {
        // With fewer files than cores some groups stay empty, and no process is started for them.
        if (g.isEmpty())
            continue;
        auto p = std::make_unique<QProcess>();
        // The file names are relative to the data set's root, so they resolve only from there.
        p->setWorkingDirectory(set.root);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QStringLiteral("rhash"), QStringList{QStringLiteral("--tth")} << g);
        processes.push_back(std::move(p));
    }
    // The processes run side by side, so waiting for them one by one ends when the slowest is
    // done. -1 means no time limit.
    for (auto &p : processes)
        p->waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e9;
}

void compare(const char *name, const DataSet &set)
{
    if (set.files.isEmpty())
        return;
    // Best of two of each, alternating, to damp the noise of a shared machine.
    double ours = 1e30, theirs = 1e30;
    for (int i = 0; i < 2; ++i) {
        ours = std::min(ours, indexSeconds(set));
        theirs = std::min(theirs, rhashSeconds(set));
    }
    // Decimal megabytes, not MiB. The ratio is their time over ours, so above 1 the indexer is
    // faster: 2 s against 3 s prints 1.50.
    const double mb = double(set.bytes) / 1e6;
    std::printf("%-12s %7lld files %9.1f MB | index %8.1f MB/s | rhash x%d %8.1f MB/s | ratio %.2f\n", name,
                static_cast<long long>(set.files.size()), mb, mb / ours, cores(), mb / theirs, theirs / ours);
}

qint64 option(const QStringList &args, const char *name, qint64 fallback)
{
    const qsizetype i = args.indexOf(QLatin1String(name));
    // A name given as the last argument has no value and yields the fallback. Text that is not a
    // number yields 0, and a count of 0 leaves that data set empty, which compare() skips.
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toLongLong() : fallback;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 bigFiles = option(args, "--big-files", 8);
    const qint64 bigMiB = option(args, "--big-mib", 128);
    const qint64 smallFiles = option(args, "--small-files", 20000);
    // Checked before any data is written, as the indexing runs need the sandbox.
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready) {
        std::fprintf(stderr, "bubblewrap is not usable here\n");
        return 1;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kx-shareindex-bench-XXXXXX"));
    std::mt19937_64 random(29);

    DataSet big{dir.path() + QStringLiteral("/big"), {}, 0};
    for (qint64 i = 0; i < bigFiles; ++i) {
        const QString name = QStringLiteral("file-%1.bin").arg(i);
        // The shift turns MiB into bytes: 128 becomes 134,217,728, so the default 8 files are
        // printed as 1073.7 MB.
        writeFile(big.root + QLatin1Char('/') + name, bigMiB << 20, random);
        big.files << name;
        big.bytes += bigMiB << 20;
    }
    DataSet small{dir.path() + QStringLiteral("/small"), {}, 0};
    // From 1 byte to 32 KiB, both included, so no file is empty.
    std::uniform_int_distribution<qint64> sizes(1, 32 << 10);
    for (qint64 i = 0; i < smallFiles; ++i) {
        // Puts 500 files in each folder: file 1234 becomes d2/f1234.dat, and the default 20,000
        // files fill 40 folders.
        const QString name = QStringLiteral("d%1/f%2.dat").arg(i / 500).arg(i);
        const qint64 size = sizes(random);
        writeFile(small.root + QLatin1Char('/') + name, size, random);
        small.files << name;
        small.bytes += size;
    }
    compare("big files", big);
    compare("small files", small);
    return 0;
}
