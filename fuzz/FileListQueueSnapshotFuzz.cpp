// Feeds arbitrary bytes to the queue snapshot reader through an in-memory file. Every accepted
// snapshot must hold normalized, unique targets and downloaded counts within the sizes.
#include "QueueCore/QueueSnapshotXML.h"

#include <QCoreApplication>
#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

// The input is written to an anonymous memory file, whose /proc/self/fd path lets a reader that
// takes a URL open it without a file on disk. Entries of an accepted snapshot are then checked in
// order, with the set of earlier targets exposing a repeat. A broken rule aborts, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_filelist_queuesnapshot";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const int fd = ::memfd_create("snapshot", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    const auto result =
        QueueSnapshotXML::read(QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(fd)), false);
    ::close(fd);
    if (result.ok()) {
        QSet<QString> targets;
        for (const auto &r : result.value()) {
            // A size of -1 goes only with zero downloaded bytes. With size 10, a count of 10
            // passes and 11 aborts.
            if (!r.target.startsWith(u'/') || r.target.endsWith(u'/') || r.target.contains(QStringLiteral("//"))
                || targets.contains(r.target) || r.size < -1 || r.downloaded < 0
                || (r.size >= 0 && r.downloaded > r.size) || (r.size == -1 && r.downloaded != 0))
                std::abort();
            targets.insert(r.target);
        }
    }
    return 0;
}
