#pragma once
// The result list of one search: an immutable sequence made of shared pages, so that a merged
// list of 20,000 results is copied and extended page by page without copying the results.
#include "BrindleApp/hublink/HubSearchResult.h"

#include <memory>
#include <vector>

class HubSearchResults {
public:
    HubSearchResults() = default;
    HubSearchResults(std::vector<HubSearchResult> page); // NOLINT: a page reads as a list

    qsizetype size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const HubSearchResult &at(qsizetype index) const;
    const HubSearchResult &operator[](qsizetype index) const { return at(index); }
    const HubSearchResult &front() const { return at(0); }
    const HubSearchResult &back() const { return at(m_size - 1); }

    // Appends the other list's pages; the results themselves are shared, not copied.
    void append(const HubSearchResults &other);

    class const_iterator {
    public:
        using value_type = HubSearchResult;
        using reference = const HubSearchResult &;
        using pointer = const HubSearchResult *;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        reference operator*() const { return (*m_list->m_pages[m_page])[m_offset]; }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_offset == m_list->m_pages[m_page]->size()) {
                ++m_page;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_page == b.m_page && a.m_offset == b.m_offset;
        }

    private:
        friend class HubSearchResults;
        const_iterator(const HubSearchResults *list, size_t page) : m_list(list), m_page(page) {}
        const HubSearchResults *m_list = nullptr;
        size_t m_page = 0;
        size_t m_offset = 0;
    };

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_pages.size()); }

    friend bool operator==(const HubSearchResults &a, const HubSearchResults &b);

private:
    using Page = std::shared_ptr<const std::vector<HubSearchResult>>;
    std::vector<Page> m_pages;   // never empty pages
    std::vector<qsizetype> m_starts; // index of each page's first result
    qsizetype m_size = 0;
};
