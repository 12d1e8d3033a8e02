// The JSON forms of byte ranges and sources as older queue journals store them: decoding must
// never crash, and whatever decodes must be a normalised value that encodes back to the same.
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadSource.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (doc.isArray()) {
        if (const auto ranges = ByteRanges::fromJson(doc.array())) {
            const auto &list = ranges->ranges();
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i].lower < 0 || list[i].lower >= list[i].upper)
                    std::abort();
                if (i > 0 && list[i].lower <= list[i - 1].upper)
                    std::abort();
            }
            if (ranges->toJson() != doc.array())
                std::abort();
            // Gaps and the ranges together cover the file exactly once.
            const qint64 end = list.empty() ? 100 : list.back().upper;
            qint64 covered = 0;
            for (const auto &g : ranges->gaps(end))
                covered += g.upper - g.lower;
            for (const auto &r : list)
                covered += r.upper - r.lower;
            if (covered != end)
                std::abort();
        }
    }
    if (doc.isObject()) {
        if (const auto source = DownloadSource::fromJson(doc.object())) {
            const auto again = DownloadSource::fromJson(source->toJson());
            if (!again || !(*again == *source) || again->remotePath != source->remotePath)
                std::abort();
        }
    }
    return 0;
}
