#pragma once
// The search form's current criteria applied on the client to the rows of a search: the user may
// narrow the answers after they arrived, and text conditions on name, path, user or hub never go
// to the hubs at all.
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/search/HubSearchDraft.h"
#include "BrindleApp/search/center/SearchRow.h"

#include <QSet>

#include <map>
#include <optional>
#include <vector>

struct SearchResultFilter {
    std::optional<HubSearchFileType> kind;
    std::optional<HubSearchFilter> size;
    bool onlyFree = false;
    std::map<HubSearchCriterion, HubSearchTextCondition> conditions; // blank texts left out

    SearchResultFilter() = default;
    // The kind test is left out when the last request already asked the hubs for that kind.
    SearchResultFilter(const HubSearchDraft &draft, const std::optional<HubSearchRequest> &request);

    bool isEmpty() const { return !kind && !size && !onlyFree && conditions.empty(); }
    // The rows that pass, in their order; an empty filter gives the rows back as they are.
    std::vector<SearchRow> apply(const std::vector<SearchRow> &rows) const;
    bool accepts(const SearchRow &row) const;

    // The texts of a row a condition on this criterion looks in.
    static QStringList fields(const SearchRow &row, HubSearchCriterion criterion);
    // NMDC file-type codes by the name's extension: 2 audio, 3 archive, 4 document, 5 executable,
    // 6 picture, 7 video, 10 disc image.
    static QSet<int> kinds(QStringView name);

    friend bool operator==(const SearchResultFilter &, const SearchResultFilter &) = default;

    // A condition with its text folded once per pass rather than once per row.
    struct Prepared;
    bool accepts(const SearchRow &row, const std::vector<Prepared> &prepared) const;
};
