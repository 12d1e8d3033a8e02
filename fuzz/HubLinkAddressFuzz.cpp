// Hub addresses as users type them and documents store them: parsing, the canonical URL's
// round trip, and keyprint texts.
#include "BrindleApp/hublink/HubAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (auto address = HubAddress::validating(text)) {
        // The canonical URL must parse back to the same address.
        auto again = HubAddress::validating(address->canonicalURL());
        if (!again || *again != *address)
            std::abort();
    }
    if (auto keyprint = HubKeyprint::fromText(text)) {
        if (keyprint->text() != text)
            std::abort();
    }
    (void)HubAddress::isUsableIPv4(text);
    return 0;
}
