// Our LZFSE decoder on arbitrary bytes: it must never read or write out of bounds, never pass
// its limit, and a smaller limit must give a prefix of what a larger one gives.
#include "BrindleApp/platform/LzfseDecoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes pick the limit, up to 64 KiB.
    const qsizetype limit = qsizetype(data[0]) << 8 | data[1];
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const auto out = LzfseDecoder::decode(stream, limit);
    if (out.bytes.size() > limit)
        std::abort();
    if (out.status == LzfseDecoder::Status::full && out.bytes.size() != limit)
        std::abort();
    const auto shorter = LzfseDecoder::decode(stream, limit / 2);
    if (shorter.bytes != out.bytes.left(shorter.bytes.size()) || shorter.bytes.size() > limit / 2)
        std::abort();
    return 0;
}
