// UDP search results as anyone on the network may send them. Checked besides "no crash": a named
// endpoint is 7 to 21 characters of digits, dots and colons, with at least one dot and one colon.
#include "BrindleApp/hubs/SearchDatagramRoute.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto endpoint = SearchDatagramRoute::endpoint(input);
    if (endpoint) {
        if (endpoint->size() < 7 || endpoint->size() > 21 || !endpoint->contains(QLatin1Char('.')) ||
            !endpoint->contains(QLatin1Char(':')))
            std::abort();
        for (const QChar c : *endpoint)
            if (!c.isDigit() && c != QLatin1Char('.') && c != QLatin1Char(':'))
                std::abort();
    }
    return 0;
}
