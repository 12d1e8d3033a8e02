#pragma once
// What the download benches share: the size argument in MiB, a file of random bytes with its
// Tiger tree computed by the tree helper, as a source would offer it, and one timed run of the
// download runner.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/foundation/HashTreeChecker.h"

#include "BrindleApp/downloads/runner/LocalSources.h"
#include "support/SyncWait.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <optional>

namespace kxbench {

// The file size in MiB from the first argument (1024 without one); none, after printing the
// usage of `program`, when it is not a count from 1 MiB to 1 TiB.
inline std::optional<qint64> sizeArgument(int argc, char **argv, const char *program)
{
    if (argc <= 1)
        return 1024;
    bool ok = false;
    const qint64 mib = QByteArray(argv[1]).toLongLong(&ok);
    if (ok && mib >= 1 && mib <= (qint64(1) << 20))
        return mib;
    std::fprintf(stderr, "usage: %s [MiB]   (the size of the file downloaded, 1024 by default)\n", program);
    return std::nullopt;
}

// `size` random bytes (from `seed`) written to `file` and their tree at the block size a source
// would use; none, after saying why, when either fails.
inline std::optional<HashTree> randomFileWithTree(const QString &file, qint64 size, quint32 seed)
{
    if (!kxtest::writeRandomFile(file, size, seed)) {
        std::fprintf(stderr, "could not write the file\n");
        return std::nullopt;
    }
    HashTreeChecker checker;
    const qint64 block = HashTreeChecker::derivedBlockSize(HashTree::kMaximumLeaves, size);
    auto leaves = syncwait::wait(checker.leaves(file, size, block));
    if (!leaves) {
        std::fprintf(stderr, "the tree helper could not hash the file\n");
        return std::nullopt;
    }
    return HashTree{leaves->root, size, block, leaves->leaves};
}

inline double threadCPU()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct TimedDownload {
    SingleDownloadJob end;
    double seconds = 0;        // from the start until the runner ended (the file in place)
    double toVerification = 0; // from the start until the whole-file check began
    double mainCpu = 0;        // this thread's CPU seconds meanwhile
};

// Runs `job` with `deps` to its end on this thread.
inline TimedDownload timedDownload(const SingleDownloadJob &job, const SingleDownloadRunner::Dependencies &deps)
{
    QElapsedTimer wall;
    qint64 verifyingAt = 0;
    SingleDownloadRunner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, [&](const SingleDownloadJob &j) {
        if (j.state.kind() == SingleDownloadState::Kind::verifying && verifyingAt == 0)
            verifyingAt = wall.nsecsElapsed();
    });
    const double cpu0 = threadCPU();
    wall.start();
    SingleDownloadJob end = syncwait::wait(runner.run());
    return {std::move(end), double(wall.nsecsElapsed()) / 1e9, double(verifyingAt) / 1e9, threadCPU() - cpu0};
}

} // namespace kxbench
