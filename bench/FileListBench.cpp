// Timed tool for the file-list reader and writer on a generated share with random TTHs.
//
//   bench_filelist [--files N] [--repeat R] [--keep DIR]
//
// Writes the list with DCFileListWriter (timed against `bzip2 -9` of the same XML), then reads
// the .xml.bz2 and the .xml, each in a fresh child process so that its peak RSS belongs to
// that read alone, and compares the compressed read with `bzip2 -dc` into /dev/null.
// `--benchmark_*` arguments run the Google Benchmark loops on a 100,000-file list instead.
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/DCFileListWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; readInChild hands it on so that the child gets the
// same environment.
extern char **environ;

namespace {
// 39 characters, the 32 letters of the alphabet and the first 7 again, the same length as the TTHs
// below.
const QString kCID = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG");

// A share shaped like a music collection: roots > artists > albums > ~12 tracks.
std::vector<DCFileListWriter::Directory> makeShare(qint64 files)
{
    // The fixed seed makes each call in a build produce the same share, so repeated runs and the
    // separate benchmarks work on equal data.
    std::mt19937_64 rng(7);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::vector<DCFileListWriter::Directory> roots;
    for (int r = 0; r < 4; ++r)
        roots.emplace_back(QStringLiteral("Share %1").arg(r), std::vector<DCFileListWriter::Entry>());
    // Albums go round the four roots in turn, so each root ends up with about a quarter of the
    // files.
    for (auto &root : roots)
        root.entries.reserve(std::size_t(files / 4 + 1));
    for (qint64 i = 0; i < files; ++i) {
        // Twelve files in a row form an album and ten albums an artist. File 25 is in album 2, so
        // it goes to root 2 under Artist 0, Album 2, as track 02.
        const qint64 album = i / 12;
        QString tth(39, u'A');
        // Each character carries 5 random bits, so a TTH cannot be compressed below about 24
        // bytes, however repetitive the names around it are.
        for (int k = 0; k < 39; ++k)
            tth[k] = QChar(alphabet[rng() & 31]);
        std::optional<DCFileListMedia> media;
        // A third of the files carry media details, so entries with and without them are both
        // exercised.
        if (i % 3 == 0)
            media = DCFileListMedia({}, QStringLiteral("MPEG-1 Layer 3"), {}, 320, qint64(120 + rng() % 300));
        roots[std::size_t(album % 4)].entries.emplace_back(
            QStringList{QStringLiteral("Artist %1").arg(album / 10), QStringLiteral("Album %1").arg(album),
                        QStringLiteral("%1 - Track title %2.mp3").arg(i % 12 + 1, 2, 10, QChar(u'0')).arg(rng() % 100000)},
            qint64(1'000'000 + rng() % 20'000'000), tth, media);
    }
    return roots;
}

// Returns wall-clock seconds, including the start of the shell that std::system uses. A failing
// command is reported on stderr and the time is returned all the same.
double runCommand(const std::string &command)
{
    QElapsedTimer t;
    t.start();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
    return double(t.nsecsElapsed()) / 1e9;
}

// Reads one figure of this process from /proc. The field is given with its colon: for "VmRSS:" a
// line such as "VmRSS:   5120 kB" yields 5120. The result is 0 when the file cannot be opened or
// has no such line.
qint64 statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toLongLong();
    return 0;
}

// Child mode: read one list, print "seconds nodes baselineKiB peakKiB".
int readChild(const char *path)
{
    // Taken before anything is read, so that subtracting it leaves the memory the read itself
    // needed.
    const qint64 baseline = statusKiB("VmRSS:");
    QElapsedTimer t;
    t.start();
    // A plain list of millions of entries is larger than the 256 MiB any caller accepts as a
    // file; the plain-XML figures are for comparison, so the input cap is raised to the XML cap.
    DCFileListLimits limits = DCFileListLimits::standard();
    limits.inputBytes = limits.xmlBytes;
    const auto list = DCFileListReader::read(QUrl::fromLocalFile(QString::fromLocal8Bit(path)), limits);
    // The clock is read before the result is looked at, so error handling and printing are not
    // timed.
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (!list.ok()) {
        std::fprintf(stderr, "read failed: %s\n", qPrintable(list.error().errorDescription()));
        return 1;
    }
    // The four fields and their order must match the sscanf in readInChild. VmHWM is the kernel's
    // high-water mark, so it includes memory that was already released by now.
    std::printf("%.6f %lld %lld %lld\n", seconds, static_cast<long long>(list->nodeCount()),
                static_cast<long long>(baseline), static_cast<long long>(statusKiB("VmHWM:")));
    return 0;
}

struct ReadFigures {
    double seconds = 0;
    long long nodes = 0, baselineKiB = 0, peakKiB = 0;
};

// Starts this same program with --read-child and parses the one line it prints. The figures in out
// are complete only when this returns true.
bool readInChild(const QString &path, ReadFigures &out)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, then the read end it does
    // not use is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray file = QFile::encodeName(path);
    // posix_spawn takes non-const pointers, hence the casts; self and file own the text and must
    // live until the call returns.
    char *argv[] = {const_cast<char *>(self.constData()), const_cast<char *>("--read-child"),
                    const_cast<char *>(file.constData()), nullptr};
    pid_t pid = 0;
    // The child starts as a fresh program image, so the share this process holds does not show in
    // its memory figures. Errors come back as the return value, not through errno.
    const int rc = posix_spawn(&pid, self.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    std::string text;
    char buffer[256];
    // The loop ends when no write end is open any more, which is why the parent closed its own
    // above; the child's goes when it exits. Reading before waitpid also keeps a child from
    // blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Success needs a normal exit with code 0 and all four numbers parsed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
        && std::sscanf(text.c_str(), "%lf %lld %lld %lld", &out.seconds, &out.nodes, &out.baselineKiB, &out.peakKiB)
        == 4;
}

// Returns 1 when a step fails. Writing comes first because the reads use the two files it leaves
// in dir.
int timedTool(qint64 files, const QString &keep, int repeat)
{
    // Removed with its contents when the function returns; files written to a --keep directory
    // stay.
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    const QString xmlPath = dir + QStringLiteral("/files.xml");
    const QString bz2Path = dir + QStringLiteral("/files.xml.bz2");

    QElapsedTimer t;
    t.start();
    const auto share = makeShare(files);
    std::printf("generated %lld files in %.2f s\n", static_cast<long long>(files), double(t.nsecsElapsed()) / 1e9);

    // Timed without compression, to show how much of the compressed write below is spent on making
    // the text.
    t.restart();
    const auto xml = DCFileListWriter::xml(share, kCID, QStringLiteral("bench"));
    if (!xml.ok())
        return 1;
    std::printf("validation, folder tree and XML text alone: %.3f s\n", double(t.nsecsElapsed()) / 1e9);
    QFile xmlFile(xmlPath);
    xmlFile.open(QIODevice::WriteOnly);
    xmlFile.write(xml.value());
    xmlFile.close();

    // Each side runs `repeat` times, alternating with its bzip2 counterpart, and the fastest run
    // counts: on a shared machine the minimum is the figure least disturbed by other work.
    double writeSeconds = 1e300, bzip2Compress = 1e300, bzip2Decode = 1e300;
    // A starting value only: the loop replaces it, since main keeps repeat at 1 or more. The
    // minimums above depend on that as well.
    Result<qint64, DCFileListWriter::WriterError> written = qint64(0);
    for (int r = 0; r < repeat; ++r) {
        // Truncated each round, so the file is written from empty every time and the last round's
        // copy is the one read below.
        const int fd = ::open(QFile::encodeName(bz2Path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        t.restart();
        written = DCFileListWriter::writeCompressed(share, kCID, QStringLiteral("bench"), fd, 1LL << 40);
        writeSeconds = std::min(writeSeconds, double(t.nsecsElapsed()) / 1e9);
        ::close(fd);
        if (!written.ok())
            return 1;
        // The quotes keep a path with spaces as one argument for the shell.
        bzip2Compress = std::min(bzip2Compress, runCommand("bzip2 -9 -c '" + xmlPath.toStdString() + "' > /dev/null"));
    }
    ReadFigures bz, plain;
    for (int r = 0; r < repeat; ++r) {
        ReadFigures once;
        if (!readInChild(bz2Path, once)) {
            std::fprintf(stderr, "reading in a child process failed\n");
            return 1;
        }
        // The whole record is kept, so the memory figures belong to the same run as the fastest
        // time. The first round is always taken, because bz starts at 0 seconds and no run could
        // beat that.
        if (r == 0 || once.seconds < bz.seconds)
            bz = once;
        bzip2Decode = std::min(bzip2Decode, runCommand("bzip2 -dc '" + bz2Path.toStdString() + "' > /dev/null"));
    }
    // Read once only, as no target depends on the plain file.
    if (!readInChild(xmlPath, plain)) {
        std::fprintf(stderr, "reading in a child process failed\n");
        return 1;
    }
    const double mib = double(xml->size()) / (1 << 20);
    // Memory above the start, divided by the nodes: 150,000 KiB more for 1,024,000 nodes is 150
    // bytes each. Folders are nodes too, so this divides by more than the number of files.
    const auto perEntry = [](const ReadFigures &f) { return double(f.peakKiB - f.baselineKiB) * 1024.0 / double(f.nodes); };
    std::printf("list: %lld entries, XML %.1f MiB, bzip2 %.1f MiB\n", bz.nodes, mib,
                double(written.value()) / (1 << 20));
    std::printf("write .xml.bz2:  %.3f s (%.1f MiB/s of XML, %.0f entries/s); bzip2 -9: %.3f s; ratio %.2f (target <= 1.20)\n",
                writeSeconds, mib / writeSeconds, double(bz.nodes) / writeSeconds, bzip2Compress,
                writeSeconds / bzip2Compress);
    std::printf("read  .xml.bz2:  %.3f s (%.1f MiB/s of XML, %.0f entries/s); bzip2 -dc: %.3f s; ratio %.2f (target <= 1.30, "
                "goal <= 0.30)\n",
                bz.seconds, mib / bz.seconds, double(bz.nodes) / bz.seconds, bzip2Decode, bz.seconds / bzip2Decode);
    std::printf("                 peak RSS %.1f MiB above start, %.0f bytes per entry (target <= 200)\n",
                double(bz.peakKiB - bz.baselineKiB) / 1024, perEntry(bz));
    std::printf("read  .xml (input cap raised): %.3f s (%.1f MiB/s, %.0f entries/s); peak RSS %.1f MiB, %.0f bytes per entry\n",
                plain.seconds, mib / plain.seconds, double(plain.nodes) / plain.seconds,
                double(plain.peakKiB - plain.baselineKiB) / 1024, perEntry(plain));
    // Only these three decide the exit code; the 0.30 goal and the plain XML read are just
    // printed.
    const bool met = writeSeconds / bzip2Compress <= 1.2 && bz.seconds / bzip2Decode <= 1.3 && perEntry(bz) <= 200;
    std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
    // 3, apart from the failures above: everything worked and a target was missed.
    return met ? 0 : 3;
}

// Filled by main before the benchmarks run; BM_DecodeCompressed reads it without checking that it
// holds a list.
QByteArray g_list;

void BM_DecodeCompressed(benchmark::State &state)
{
    for (auto _ : state) {
        auto list = DCFileListReader::decode(g_list, DCFileListLimits::standard());
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(list);
    }
    // Counts compressed bytes, so the throughput shown is that of the .bz2 input, unlike the MiB/s
    // of XML that timedTool prints.
    state.SetBytesProcessed(state.iterations() * g_list.size());
}
// Registered before main starts, but run only by RunSpecifiedBenchmarks.
BENCHMARK(BM_DecodeCompressed)->Unit(benchmark::kMillisecond);

void BM_WriteXml(benchmark::State &state)
{
    // Built outside the timed loop, so generating the share does not count.
    const auto share = makeShare(100'000);
    for (auto _ : state) {
        auto xml = DCFileListWriter::xml(share, kCID, QStringLiteral("bench"));
        benchmark::DoNotOptimize(xml);
    }
}
BENCHMARK(BM_WriteXml)->Unit(benchmark::kMillisecond);

void BM_WriteCompressed(benchmark::State &state)
{
    const auto share = makeShare(100'000);
    // Writing to the null device leaves the disk out of the figure, and opening it once keeps the
    // open call out of the loop.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        auto written = DCFileListWriter::writeCompressed(share, kCID, QStringLiteral("bench"), fd, 1LL << 40);
        benchmark::DoNotOptimize(written);
    }
    ::close(fd);
}
BENCHMARK(BM_WriteCompressed)->Unit(benchmark::kMillisecond);
}

int main(int argc, char **argv)
{
    // Handled before the application object exists, so that Qt's start-up adds nothing to the
    // child's memory or its baseline.
    if (argc == 3 && std::strcmp(argv[1], "--read-child") == 0)
        return readChild(argv[2]);
    QCoreApplication app(argc, argv);
    qint64 files = 1'000'000;
    QString keep;
    int repeat = 3;
    bool gbench = false;
    // An option that needs a value is taken only when another argument follows, which keeps ++i
    // inside argv. Arguments that match nothing are skipped.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            files = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
        else if (std::strncmp(argv[i], "--benchmark", 11) == 0)
            gbench = true;
    }
    // The benchmark mode uses its own share of 100,000 files, so --files, --repeat and --keep have
    // no effect in it.
    if (gbench) {
        g_list = DCFileListWriter::compressed(makeShare(100'000), kCID, QStringLiteral("bench")).value();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    return timedTool(files, keep, repeat);
}
