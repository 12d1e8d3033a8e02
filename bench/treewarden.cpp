// Times Treewarden's verify job against `rhash --tth` on the same file, both reading it from
// the page cache on one core, and prints the throughput ratio (Treewarden / rhash; the target
// is at least 0.9). The file is made in the temporary folder and removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Writes a file of pseudo-random bytes, reads it once with cat, then times three command lines
// through best, which keeps the shortest of several calls to run. The order matters: rhash goes
// first because the root it prints is handed to both Treewarden runs and then searched for in
// their output. The exit status is 0 when both runs report that root, 1 when either does not, and
// 2 when a setup step fails.
extern char **environ;

namespace {
// Returns the child's standard output; seconds spans spawn to waitpid, so process start and exit
// count too.
std::string run(const std::vector<std::string> &args, double &seconds)
{
    int out[2];
    if (::pipe(out) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // posix_spawnp needs the closing null; the other pointers borrow from args, which outlives the
    // call.
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reading to the end before waitpid keeps a child that fills the pipe from blocking forever.
    // The end arrives only because the parent closed its own write end first.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return text;
}

// Takes the minimum because other load only adds time. output keeps the last round's text, not the
// fastest round's.
double best(const std::vector<std::string> &args, int rounds, std::string &output)
{
    double fastest = 1e30;
    for (int i = 0; i < rounds; ++i) {
        double s = 0;
        output = run(args, s);
        fastest = std::min(fastest, s);
    }
    return fastest;
}

// "build/bench" gives "build/Treewarden"; a name without a slash gives "./Treewarden", in the
// current directory.
std::string helperPath(const char *self)
{
    std::string dir(self);
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/Treewarden";
}
}

int main(int argc, char **argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const unsigned long long size = (unsigned long long)mib << 20;
    const char *tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp ? tmp : "/tmp") + "/kx-treewarden-bench-" + std::to_string(::getpid());

    {
        // O_EXCL refuses a name that already exists, so no other file is overwritten.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            std::perror("create");
            return 2;
        }
        // The fixed seed gives the same bytes on every run.
        std::mt19937_64 gen(1);
        std::vector<unsigned long long> chunk((1 << 20) / 8);
        for (unsigned long long done = 0; done < size; done += 1 << 20) {
            for (auto &w : chunk)
                w = gen();
            if (::write(fd, chunk.data(), 1 << 20) != 1 << 20) {
                std::perror("write");
                return 2;
            }
        }
        ::close(fd);
    }

    std::string rhashOut;
    double warm = 0;
    run({"cat", file}, warm); // into the page cache
    const double rhashSeconds = best({"taskset", "-c", "0", "rhash", "--tth", "-p", "%{tth}", file}, 3, rhashOut);
    // Keeps the text before the first space or newline. It is uppercased so that the argument and
    // the later case-sensitive searches share one spelling.
    std::string root = rhashOut.substr(0, rhashOut.find_first_of(" \n"));
    for (auto &c : root)
        c = char(std::toupper(static_cast<unsigned char>(c)));

    std::string helperOut;
    const double helperSeconds = best({"taskset", "-c", "0", helperPath(argv[0]), "--file", file, "--size",
                                       std::to_string(size), "--root", root},
                                      3, helperOut);
    // The same check as a download's end pause runs it: on every core the helper may use.
    std::string everyCoreOut;
    const double everyCoreSeconds = best({helperPath(argv[0]), "--file", file, "--size", std::to_string(size), "--root", root},
                                         3, everyCoreOut);
    ::unlink(file.c_str());

    const bool matched = helperOut.find("result match " + root) != std::string::npos;
    // Decimal megabytes: 1024 MiB counts as about 1073.7 MB.
    const double mb = double(size) / 1e6;
    std::printf("file: %lld MiB from the page cache, one core (taskset -c 0), best of 3\n", mib);
    std::printf("rhash --tth:       %.3f s  %.0f MB/s\n", rhashSeconds, mb / rhashSeconds);
    std::printf("Treewarden verify: %.3f s  %.0f MB/s  (%s)\n", helperSeconds, mb / helperSeconds,
                matched ? "root matches" : "ROOT DIFFERS");
    // Both read the same bytes, so throughput is the inverse of time: 2.0 s against 1.6 s gives
    // 1.25.
    std::printf("throughput ratio Treewarden/rhash: %.3f (target >= 0.9)\n", rhashSeconds / helperSeconds);
    const bool everyCoreMatched = everyCoreOut.find("result match " + root) != std::string::npos;
    std::printf("Treewarden verify on every core: %.3f s  %.0f MB/s  (%s)\n", everyCoreSeconds, mb / everyCoreSeconds,
                everyCoreMatched ? "root matches" : "ROOT DIFFERS");
    // Only the roots decide the status; a ratio below the target still exits with 0.
    return matched && everyCoreMatched ? 0 : 1;
}
