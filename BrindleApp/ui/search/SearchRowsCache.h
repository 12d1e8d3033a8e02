#pragma once
// The rows of one search pane's results table, remade only as far as a change requires: a row is
// made again only for a new or changed group (or after a language switch), all rows are sorted
// again only after a rebuild, and a filter is applied once per build and filter. While the user
// drags or resizes a header column, the rows shown last are held still. Main thread only.
#include "AppLocalization/AppLanguage.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/search/center/SearchResultFilter.h"
#include "BrindleApp/search/center/SearchRow.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class TableHeaderInteraction;

class SearchRowsCache {
public:
    using MakeRow = std::function<SearchRow(const SearchGroup &)>;
    using Order = std::vector<SearchDocument::SortComparator>;

    explicit SearchRowsCache(MakeRow makeRow = [](const SearchGroup &g) { return SearchRow(g); });

    // Every row of the document, sorted by `order` and then by id, unfiltered.
    const std::vector<SearchRow> &rows(const SearchDocument &document, const Order &order);
    // The rows to show: sorted and filtered; the last shown rows while a header column of this
    // document's table is being tracked.
    std::vector<SearchRow> rows(const SearchDocument &document, const Order &order, const SearchResultFilter &filter,
                                TableHeaderInteraction *interaction);

    qint64 generation() const { return m_generation; }

    // Sorts rows by the order followed by ascending ids, texts in the order file browsers use.
    static void sort(std::vector<SearchRow> &rows, const Order &order);

private:
    struct Entry {
        SearchGroup input;
        SearchRow row;
    };
    struct Filtered {
        qint64 generation = 0;
        SearchResultFilter filter;
        std::vector<SearchRow> rows;
    };

    qint64 m_revision = -1;
    std::optional<QUuid> m_documentID;
    Order m_order;
    std::vector<SearchRow> m_rows;
    AppLanguage m_language;
    QHash<QString, Entry> m_groups;
    MakeRow m_makeRow;
    qint64 m_generation = 0;
    std::optional<Filtered> m_filtered;
    std::optional<std::vector<SearchRow>> m_presented;
};
