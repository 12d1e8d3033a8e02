#pragma once
// The filter of the user's own search: what the `search` command accepts, and the second look
// every answer gets before it is kept (hubs and answering clients cannot be trusted to filter).
#include <cstdint>
#include <string>
#include <string_view>

namespace hubbrowser {

struct Filter {
    std::string type = "any";    // any audio archives documents images video directory tth
    std::string sizeMode = "any"; // any atLeast atMost
    std::string query;            // normalised words separated by single blanks, or the TTH root
    std::uint64_t sizeBytes = 0;
    bool onlyFree = false;

    static constexpr std::uint64_t kMaxBytes = 8796093022208ULL; // 2^43

    // The NMDC type code; throws Invalid("Unsupported search type").
    std::uint32_t wireType() const;
    // Checks type, size mode, size and a TTH query; returns the wire type code.
    std::uint32_t validate() const;
    bool accepts(std::string_view path, std::uint64_t size, bool isDirectory, std::string_view tth,
                 std::uint32_t freeSlots) const;
    // " mp3 flac ... " with a blank before and after every word; empty for types without a list.
    static std::string_view extensions(std::string_view type);
};

// Collapses blanks of a search text; throws Invalid("Invalid search text") or
// Invalid("Search text is empty").
std::string normalizeQuery(std::string_view text);

}
