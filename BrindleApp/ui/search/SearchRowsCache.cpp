/*
 * Turns a document's result groups into sorted table rows and reuses earlier work at three levels:
 * the whole list while document, revision, order and language hold, a single row while its group
 * is equal, and the filtered list while its generation and filter match. The filtering overload
 * builds on the unfiltered one, whose rebuilds raise the generation and so make an older filtered
 * list stale. The result is also kept, to be shown again while a header is tracked.
 */
#include "BrindleApp/ui/search/SearchRowsCache.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NameOrder.h"
#include "BrindleApp/ui/app/TableHeaderInteraction.h"

#include <QCollator>

#include <algorithm>

SearchRowsCache::SearchRowsCache(MakeRow makeRow) : m_language(L10n::language()), m_makeRow(std::move(makeRow)) {}

void SearchRowsCache::sort(std::vector<SearchRow> &rows, const Order &order)
{
    const QCollator &collator = NameOrder::collator();
    const auto text = [&collator](const QString &a, const QString &b) { return collator.compare(a, b); };
    std::stable_sort(rows.begin(), rows.end(), [&](const SearchRow &a, const SearchRow &b) {
        for (const auto &comparator : order) {
            const auto number = [](qint64 x, qint64 y) { return x < y ? -1 : x > y ? 1 : 0; };
            int c = 0;
            switch (comparator.key) {
            case SearchDocument::SortKey::folder:
                c = text(a.folder(), b.folder());
                break;
            case SearchDocument::SortKey::name:
                c = text(a.name, b.name);
                break;
            case SearchDocument::SortKey::size:
                c = number(a.size, b.size);
                break;
            case SearchDocument::SortKey::sources:
                c = number(a.sources, b.sources);
                break;
            case SearchDocument::SortKey::user:
                c = text(a.user, b.user);
                break;
            case SearchDocument::SortKey::userShare:
                c = number(a.userShare, b.userShare);
                break;
            case SearchDocument::SortKey::hub:
                c = text(a.hub, b.hub);
                break;
            case SearchDocument::SortKey::freeSlots:
                c = number(a.freeSlots, b.freeSlots);
                break;
            }
            // The first comparator that tells the rows apart decides, and a descending one flips
            // just its own result. Sizes 5 and 5 give 0 and fall through to the next key; sizes 3
            // and 7 give -1, which puts 3 first ascending and 7 first descending.
            if (c != 0)
                return comparator.ascending ? c < 0 : c > 0;
        }
        const int byID = text(a.id, b.id);
        // Different ids the collator takes as equal are still told apart here, so their order
        // doesn't depend on the order of the groups.
        return byID != 0 ? byID < 0 : a.id < b.id;
    });
}

const std::vector<SearchRow> &SearchRowsCache::rows(const SearchDocument &document, const Order &order)
{
    const AppLanguage language = L10n::language();
    const bool sameDocument = m_documentID == document.id();
    if (sameDocument && document.revision() == m_revision && order == m_order && language == m_language)
        return m_rows;
    // Made rows hold for one document and one language; a new order or revision keeps them for
    // reuse below.
    if (!sameDocument || language != m_language)
        m_groups.clear();
    m_language = language;
    ++m_generation;
    m_documentID = document.id();
    m_revision = document.revision();
    m_order = order;

    const auto &groups = document.results().groups;
    // Only groups still in the results enter the new map, so rows of vanished groups go with the
    // old one.
    QHash<QString, Entry> made;
    made.reserve(qsizetype(groups.size()));
    std::vector<SearchRow> rows;
    rows.reserve(groups.size());
    for (const SearchGroup &group : groups) {
        const auto known = m_groups.constFind(group.id);
        SearchRow row = known != m_groups.cend() && known->input == group ? known->row : m_makeRow(group);
        rows.push_back(row);
        made.insert(group.id, Entry{group, std::move(row)});
    }
    sort(rows, order);
    m_rows = std::move(rows);
    m_groups = std::move(made);
    return m_rows;
}

std::vector<SearchRow> SearchRowsCache::rows(const SearchDocument &document, const Order &order,
                                             const SearchResultFilter &filter, TableHeaderInteraction *interaction)
{
    // Asked only when everything else holds, since a yes also books one catch-up redraw.
    if (m_documentID == document.id() && m_presented && interaction && interaction->deferRowsWhileTracking())
        return *m_presented;
    // Must run before the generation is compared below, since it may rebuild the rows and raise
    // it.
    const std::vector<SearchRow> &all = rows(document, order);
    std::vector<SearchRow> result;
    if (filter.isEmpty()) {
        result = all;
    } else if (m_filtered && m_filtered->generation == m_generation && m_filtered->filter == filter) {
        result = m_filtered->rows;
    } else {
        result = filter.apply(all);
        m_filtered = Filtered{m_generation, filter, result};
    }
    m_presented = result;
    return result;
}
