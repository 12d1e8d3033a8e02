// Another client's Queue.xml: every carried file must be a safe local place with a checked TTH
// (read whole and in small chunks), and the begun-download reader must keep its ranges inside
// each file.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/import/LegacyProfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
using LP = LegacyProfile;

// Files arrive through the callback while the import runs, so those handed over before a failure
// are still returned and checked. On failure only the plan is emptied.
std::vector<LP::QueuedFile> read(const QByteArray &bytes, qsizetype chunk, std::optional<LP::Plan> &plan)
{
    std::vector<LP::QueuedFile> files;
    try {
        plan = LP::queueFrom(bytes, {}, {}, [](const QString &) { return false; }, chunk,
                             [&](const LP::QueuedFile &f) { files.push_back(f); });
    } catch (const LP::Trouble &) {
        plan.reset();
    }
    return files;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<LP::Plan> whole;
    // 4,194,304 bytes is 4 MiB, so an input up to that size fits in one chunk. The second read
    // uses 512, which makes elements and values of longer inputs straddle chunk borders.
    const auto files = read(bytes, 4'194'304, whole);
    std::optional<LP::Plan> chunked;
    auto all = read(bytes, 512, chunked);
    all.insert(all.end(), files.begin(), files.end());
    for (const auto &f : all) {
        // A size of zero is refused as well as a negative one: a carried file has at least one
        // byte.
        if (!f.directory.startsWith(QLatin1Char('/')) || !SingleDownloadDestination::validateFileName(f.fileName) ||
            f.size <= 0 || !TigerTreeRoot::validating(f.tth) || f.sources.size() > std::size_t(LP::sourceLimit))
            std::abort();
        for (const char32_t c : f.target().toUcs4())
            if (HubText::isControl(c))
                std::abort();
    }
    // One folder serves the whole run, and its file is rewritten for each input. Without
    // truncation a shorter input would keep the tail of a longer one.
    static QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("Queue.xml")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    out.write(bytes);
    // Closing flushes the bytes before the reader opens the file by name.
    out.close();
    for (const auto &[key, begun] : LP::readBegun(out.fileName(), 64)) {
        if (key != begun.target || !key.startsWith(QLatin1Char('/')) || begun.ranges.empty())
            std::abort();
        // The upper end is exclusive: for a size of 100, 0 to 100 passes, while 50 to 50 is empty
        // and aborts.
        for (const auto &r : begun.ranges)
            if (r.lower < 0 || r.upper <= r.lower || r.upper > begun.size)
                std::abort();
    }
    return 0;
}
