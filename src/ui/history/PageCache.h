#pragma once
// Rows read a page at a time, as a view asks for them: a row's page is read
// when first wanted, and only the pages most recently wanted are kept.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace tallyfix::ui {

template <typename Row>
class PageCache {
public:
    // read(offset, limit): the rows from `offset` on, at most `limit`.
    using Reader = std::function<std::vector<Row>(int64_t offset, int64_t limit)>;

    PageCache(int64_t pageSize, size_t pagesKept) : m_pageSize(pageSize), m_pagesKept(pagesKept) {}

    void setReader(Reader read)
    {
        m_read = std::move(read);
        clear();
    }
    void clear()
    {
        m_pages.clear();
        m_recent.clear();
    }

    // The row at `index`, or nullptr past the last row read.
    const Row* row(int64_t index)
    {
        const int64_t page = index / m_pageSize;
        const std::vector<Row>& rows = pageAt(page);
        const auto at = static_cast<size_t>(index - page * m_pageSize);
        return at < rows.size() ? &rows[at] : nullptr;
    }

    // How many pages were read since it was made: what a test checks.
    int64_t pagesRead() const noexcept { return m_pagesRead; }

private:
    const std::vector<Row>& pageAt(int64_t page)
    {
        if (auto found = m_pages.find(page); found != m_pages.end()) {
            m_recent.splice(m_recent.begin(), m_recent, found->second.second);
            return found->second.first;
        }
        ++m_pagesRead;
        m_recent.push_front(page);
        auto& kept = m_pages[page];
        kept = {m_read ? m_read(page * m_pageSize, m_pageSize) : std::vector<Row>{}, m_recent.begin()};
        if (m_pages.size() > m_pagesKept) {
            m_pages.erase(m_recent.back());
            m_recent.pop_back();
        }
        return m_pages.find(page)->second.first;
    }

    int64_t m_pageSize;
    size_t m_pagesKept;
    Reader m_read;
    std::list<int64_t> m_recent; // most recently wanted first
    std::map<int64_t, std::pair<std::vector<Row>, std::list<int64_t>::iterator>> m_pages;
    int64_t m_pagesRead = 0;
};

} // namespace tallyfix::ui
