// The "$ADCGET" payload reader: whatever a peer sends, an accepted request names a valid root
// or our list, starts at 0 or later, asks for at least one byte, and writes back as the very
// header the same request would get; refused frames always log as printable text.
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto text = PeerUploadProtocol::refusalText(payload);
    if (text.size() > 120)
        std::abort();
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            std::abort();
    const auto request = PeerUploadProtocol::parse(payload);
    if (!request)
        return 0;
    using Kind = PeerUploadProtocol::Target::Kind;
    if (request->start < 0 || (request->length && *request->length < 1))
        std::abort();
    if (request->target.kind != Kind::fileList && !TigerTreeRoot::validating(request->target.root))
        std::abort();
    // An accepted payload is its own canonical form: reading the header back gives it again.
    QByteArray again = PeerUploadProtocol::header(*request, request->length.value_or(-1));
    again = again.sliced(8, again.size() - 9);
    if (PeerUploadProtocol::parse(again) != request || again != payload)
        std::abort();
    return 0;
}
