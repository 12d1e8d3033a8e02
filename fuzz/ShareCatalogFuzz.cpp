// The binary share catalog. Besides not crashing: whatever decodes encodes to a file that
// decodes to the same catalog, and encoding that again gives the same bytes; a refused file is
// refused as corrupt unless it starts with the magic, a full version word and another version.
#include "BrindleApp/share/ShareIndexBinary.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto decoded = ShareIndexBinary::decode(bytes);
    if (!decoded) {
        const bool versioned = size >= 8 && std::memcmp(data, "KHSI", 4) == 0 &&
                               !(data[4] == 3 && data[5] == 0 && data[6] == 0 && data[7] == 0);
        if (decoded.error().kind == ShareIndexError::Kind::incompatible && !versioned)
            std::abort();
        return 0;
    }
    for (const ShareIndex &folder : decoded->folders)
        for (auto it = folder.entries.begin(); it != folder.entries.end(); ++it)
            if (it.key() != it->path)
                std::abort();
    const QByteArray again = ShareIndexBinary::encode(*decoded);
    const auto back = ShareIndexBinary::decode(again);
    if (!back || !(*back == *decoded) || ShareIndexBinary::encode(*back) != again)
        std::abort();
    return 0;
}
