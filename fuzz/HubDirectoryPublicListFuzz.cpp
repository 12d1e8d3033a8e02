// Public hub lists as servers send them: whatever comes back must hold to the list's limits.
#include "BrindleApp/hubdirectory/PublicHubListParser.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubText.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The raw bytes go to the decoder, and a refusal ends the run quietly. An accepted list is checked
// as a whole first, then entry by entry: address, text lengths, text content, numbers and finally
// the JSON round trip. A mismatch aborts, so the fuzzer reports the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto decoded = PublicHubListParser::decode(body);
    if (!decoded)
        return 0;
    using P = PublicHubListParser;
    // A list without entries has to come back as a refusal, not as an accepted empty list.
    if (decoded->empty() || decoded->size() > std::size_t(P::maximumEntries))
        std::abort();
    QSet<QString> seen;
    for (const PublicHubEntry &e : *decoded) {
        // Every address is canonical and listed once.
        const auto address = HubAddress::validating(e.address);
        // Because the text must equal its own canonical form, comparing plain strings is enough to
        // find a hub listed twice under different spellings.
        if (!address || address->canonicalURL() != e.address || seen.contains(e.address))
            std::abort();
        seen.insert(e.address);
        if (HubText::utf8Length(e.name) > P::maximumNameBytes ||
            HubText::utf8Length(e.description) > P::maximumDescriptionBytes ||
            HubText::utf8Length(e.country) > P::maximumCountryBytes)
            std::abort();
        if (!HubText::bounded(e.name, P::maximumNameBytes, true) ||
            !HubText::bounded(e.description, P::maximumDescriptionBytes, true) ||
            !HubText::bounded(e.country, P::maximumCountryBytes, true))
            std::abort();
        if (e.users < 0 || e.users > P::maximumUsers || e.sharedBytes < 0 || e.sharedBytes > P::maximumSharedBytes)
            std::abort();
        // The cache's JSON form reads back as the same entry.
        const auto again = PublicHubEntry::fromJson(e.toJson());
        if (!again || !(*again == e))
            std::abort();
    }
    return 0;
}
