// Timed tool: the hostile file lists and queue snapshots that used to exhaust memory or CPU,
// at their full sizes, each read in a fresh child process that reports its CPU time and how
// far its peak resident size rose above where it stood with the input in memory.
//
//   bench_hostile_markup [--full]
//
// Target for each: refused within 2 s of CPU, with at most 64 MiB of extra memory. --full adds
// the bzip2 list of 350 million nested elements (about 1 GiB of XML, slow to make), whose time
// is that of decompressing 1 GiB: the reader must see the whole stream to rank its errors.
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/QueueSnapshotXML.h"
#include "tests/support/HostileXml.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
constexpr qint64 kMiB = 1 << 20;
constexpr double kCpuTarget = 2.0;
constexpr qint64 kMemoryTarget = 64 * kMiB;

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Child mode: read one input ("list" or "snapshot"), print "cpuSeconds extraBytes refused error".
int child(const char *kind, const char *path)
{
    QByteArray bytes;
    if (std::strcmp(kind, "list") == 0) {
        QFile f(QString::fromLocal8Bit(path));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        bytes = f.readAll();
    }
    bool refused = false;
    QString error;
    const double start = cpuSeconds();
    const auto growth = kxtest::peakMemoryGrowth([&] {
        if (std::strcmp(kind, "list") == 0) {
            const auto result = DCFileListReader::decode(bytes, DCFileListLimits::standard());
            refused = !result.ok();
            if (refused)
                error = result.error().errorDescription();
        } else {
            const auto result = QueueSnapshotXML::read(QUrl::fromLocalFile(QString::fromLocal8Bit(path)), false);
            refused = !result.ok();
            if (refused)
                error = result.error().errorDescription();
        }
    });
    std::printf("%.3f %lld %d %s\n", cpuSeconds() - start, static_cast<long long>(growth.value_or(-1)),
                refused ? 1 : 0, qPrintable(error));
    return 0;
}

bool runChild(const char *kind, const QString &path, std::string &out)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray file = QFile::encodeName(path);
    char *argv[] = {const_cast<char *>(self.constData()), const_cast<char *>("--child"), const_cast<char *>(kind),
                    const_cast<char *>(file.constData()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    QTemporaryDir dir;
    const QByteArray root = "<FileListing Version=\"1\">";
    struct Case {
        const char *name;
        const char *kind;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    std::printf("making the inputs...\n");
    cases.push_back({"4 million nested <a>, plain", "list", kxtest::repeatedXml(root, "<a>", 4'000'000)});
    cases.push_back({"20 million nested <a>, bzip2", "list", kxtest::repeatedXmlBzip2(root, "<a>", 20'000'000)});
    if (full)
        cases.push_back({"350 million nested <a>, bzip2", "list", kxtest::repeatedXmlBzip2(root, "<a>", 350'000'000)});
    cases.push_back({"64 MB attribute, plain", "list",
                     kxtest::repeatedXml("<FileListing Version=\"1\" Generator=\"", "a", 64'000'000, "\"/>")});
    cases.push_back({"64 MB comment, plain", "list",
                     kxtest::repeatedXml(root + "<!--", "a", 64'000'000, "--></FileListing>")});
    cases.push_back({"256 MB attribute, bzip2", "list",
                     kxtest::repeatedXmlBzip2("<FileListing Version=\"1\" Generator=\"", "a", 256'000'000, "\"/>")});
    cases.push_back({"32 MB comment, queue snapshot", "snapshot",
                     kxtest::repeatedXml("<Downloads><!--", "a", 32'000'000, "--></Downloads>")});

    bool met = true;
    bool failed = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const QString path = dir.path() + QStringLiteral("/input%1").arg(i);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(c.bytes) != c.bytes.size())
            return 1;
        f.close();
        std::string out;
        double cpu = 0;
        long long extra = 0;
        int refused = 0;
        char error[400] = {};
        if (!runChild(c.kind, path, out) || std::sscanf(out.c_str(), "%lf %lld %d %399[^\n]", &cpu, &extra, &refused, error) < 3) {
            std::printf("%-34s child failed\n", c.name);
            failed = true;
            continue;
        }
        // An input read to its end is a failure of the reader; too much CPU or memory misses a target.
        failed = failed || !refused;
        const bool ok = refused && cpu <= kCpuTarget && extra >= 0 && extra <= kMemoryTarget;
        met = met && ok;
        std::printf("%-34s %9lld bytes in: %6.3f s CPU, %7.1f MiB extra peak  %s  (%s)\n", c.name,
                    static_cast<long long>(c.bytes.size()), cpu, double(extra) / double(kMiB),
                    ok ? "ok" : "MISSED", refused ? error : "accepted");
    }
    std::printf("%s (targets: refused, <= %.0f s CPU, <= %lld MiB extra)\n", met ? "all targets met" : "TARGET MISSED",
                kCpuTarget, static_cast<long long>(kMemoryTarget / kMiB));
    // 1: a child failed or an input was accepted; 3: every input refused, a target missed.
    return failed ? 1 : met ? 0 : 3;
}
