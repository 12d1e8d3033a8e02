// The tree-hash helper's answer lines of a folder-indexing run, for three files. Besides not
// crashing: files are accepted in request order, each at most once, with the walk's identity
// and a well-formed root; the bytes reported for a file never pass its size; every finished
// event belongs to the next file in order.
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/share/ShareHashReport.h"

#include <cstdint>
#include <cstdlib>

namespace {
const std::vector<ShareHashCandidate> kFiles{
    {QStringLiteral("a/b"), {100, 1700000000, 5, 2049, 11}},
    {QStringLiteral("caf\u00E9"), {70000, 1, 0, 2049, 12}},
    {QStringLiteral("z"), {1, 0, 0, 0, 0}},
};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t current = 0;
    qint64 reported = 0;
    int kept = 0;
    ShareHashReport report(
        kFiles,
        [&](const ShareHashEvent &e) {
            if (current >= kFiles.size() || e.bytes < 0)
                std::abort();
            const qint64 size = kFiles[current].identity.size;
            if (e.kind == ShareHashEvent::Kind::advanced) {
                reported += e.bytes;
                if (reported > size)
                    std::abort();
                return;
            }
            // A hashed file has had all its bytes reported; a failed one reports the rest.
            if (e.hashed ? (e.bytes != size || reported != size) : reported + e.bytes != size)
                std::abort();
            ++current;
            reported = 0;
        },
        [&](const QString &, qint64, const QString &) { ++kept; });
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &line : input.split('\n'))
        report.take(line);
    const auto &entries = report.entries();
    if (entries.size() > kFiles.size() || kept > int(entries.size()))
        std::abort();
    std::size_t next = 0;
    for (const auto &e : entries) {
        while (next < kFiles.size() && kFiles[next].path != e.path)
            ++next;
        if (next == kFiles.size() || !(e.identity == kFiles[next].identity) || !TigerTreeRoot::validating(e.tth))
            std::abort();
        ++next;
    }
    return 0;
}
