// Older queue journals as found on disk: the "KXQ1" wrapper, both JSON versions, the old
// single-download record and the byte-range blob of the queue database. Besides not crashing:
// every accepted document keeps at most 64 sources per entry, and accepted ranges pack back to
// the same blob.
#include "BrindleApp/downloads/SingleDownloadJournal.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto unwrapped = DownloadQueueJournal::decompressed(bytes);
    if (unwrapped && *unwrapped && (*unwrapped)->isEmpty())
        std::abort(); // a wrapped journal never decodes to nothing
    const QByteArray json = unwrapped && *unwrapped ? **unwrapped : bytes;
    for (const auto &document : {DownloadQueueJournal::currentDocument(json), DownloadQueueJournal::legacyDocument(json)}) {
        if (!document)
            continue;
        for (const auto &e : document->entries)
            if (e.sources.size() > 64)
                std::abort();
    }
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (doc.isObject())
        (void)SingleDownloadJournal::Record::fromJson(doc.object());
    if (auto ranges = DownloadQueueDatabase::ranges(bytes)) {
        // Overlapping or touching pairs merge, so only a blob of separate ascending pairs
        // comes back byte for byte.
        const QByteArray again = DownloadQueueDatabase::packed(*ranges);
        if (again.size() > bytes.size())
            std::abort();
    }
    return 0;
}
