// One history row's JSON: decoding never fails badly, and an accepted record, once encoded,
// reads back to a record that encodes to the very same bytes.
#include "BrindleApp/history/FinishedTransferJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto record = finishedjson::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!record)
        return 0;
    const auto encoded = finishedjson::encode(*record);
    if (!encoded)
        return 0;
    const auto again = finishedjson::decode(*encoded);
    if (!again || finishedjson::encode(*again) != encoded)
        std::abort();
    return 0;
}
