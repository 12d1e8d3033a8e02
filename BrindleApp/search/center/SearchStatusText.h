#pragma once
// The short status lines the search views show for a multi-hub search: a state word, a progress
// line, the results line with its limits, one line per hub and the block of hub details. Reads
// the document at the moment of the call; holds nothing. Main thread only.
#include "BrindleApp/search/center/SearchDocument.h"

#include <optional>

namespace SearchStatusText {
QString state(const SearchDocument &document);
QString progress(const SearchDocument &document);
QString found(const SearchDocument &document, std::optional<int> shown = std::nullopt);
QString leg(const SearchDocument::Leg &leg);
QString hubDetails(const SearchDocument &document);
} // namespace SearchStatusText
