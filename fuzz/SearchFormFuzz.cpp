// Typed search forms: any amount text and query must give a request whose invariants hold, or
// one of the form's errors.
#include "BrindleApp/search/HubSearchDraft.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    const qsizetype cut = text.size() / 2;
    HubSearchDraft draft;
    draft.type = HubSearchFileType(data[0] % 8);
    draft.sizeMode = HubSearchSizeMode(data[1] % 3);
    draft.unit = HubSearchSizeUnit((data[1] / 3) % 4);
    draft.query = text.left(cut);
    draft.amount = text.mid(cut);
    const auto request = draft.request();
    if (request) {
        const qint64 bytes = request->filter.sizeBytes;
        if (bytes < 0 || bytes > HubSearchFilter::maximumBytes || request->query.isEmpty() ||
            request->query.toUtf8().size() > HubSearchRequest::maximumQueryBytes)
            std::abort();
    }
    return 0;
}
