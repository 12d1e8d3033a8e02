/*
 * Holds results as shared, read-only pages plus a table of where each page starts, so an index is
 * found by binary search and appending copies only page pointers.
 */
#include "BrindleApp/hublink/HubSearchResults.h"

#include <algorithm>
#include <stdexcept>

HubSearchResults::HubSearchResults(std::vector<HubSearchResult> page)
{
    // An empty page is not stored: the iterator reads the first element of a page without testing
    // for one.
    if (page.empty())
        return;
    m_size = qsizetype(page.size());
    m_starts.push_back(0);
    m_pages.push_back(std::make_shared<const std::vector<HubSearchResult>>(std::move(page)));
}

const HubSearchResult &HubSearchResults::at(qsizetype index) const
{
    if (index < 0 || index >= m_size)
        throw std::out_of_range("HubSearchResults index");
    // Finds the first page that starts after the index, then steps back one. With starts 0 and
    // 100, index 100 gives page 1, offset 0.
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), index);
    const size_t page = size_t(it - m_starts.begin()) - 1;
    return (*m_pages[page])[size_t(index - m_starts[page])];
}

void HubSearchResults::append(const HubSearchResults &other)
{
    for (size_t i = 0; i < other.m_pages.size(); ++i) {
        m_starts.push_back(m_size);
        m_pages.push_back(other.m_pages[i]);
        m_size += qsizetype(other.m_pages[i]->size());
    }
}

bool operator==(const HubSearchResults &a, const HubSearchResults &b)
{
    if (a.m_size != b.m_size)
        return false;
    if (a.m_pages == b.m_pages)
        return true; // the same shared pages
    return std::equal(a.begin(), a.end(), b.begin());
}
