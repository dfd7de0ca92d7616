#pragma once
// A sequence kept in blocks of a few hundred entries, for lists of a hundred
// thousand that change one entry at a time: an insertion or a removal moves
// the entries of one block and the starts of the blocks after it, not half
// the list. Entries move as objects (a shared_ptr is not moved by its bytes).
// Reads by index find the block by binary search; iteration walks the blocks.

#include <QList>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

template <class T>
class BlockList {
public:
    using value_type = T;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return (*m_blocks)[m_block][m_offset]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++m_offset == qsizetype((*m_blocks)[m_block].size())) {
                ++m_block;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            auto before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.m_block == b.m_block && a.m_offset == b.m_offset;
        }

    private:
        friend class BlockList;
        const_iterator(const std::vector<std::vector<T>>* blocks, std::size_t block)
            : m_blocks(blocks), m_block(block)
        {
        }
        const std::vector<std::vector<T>>* m_blocks = nullptr;
        std::size_t m_block = 0;
        qsizetype m_offset = 0;
    };

    BlockList() = default;
    template <class It>
    BlockList(It first, It last)
    {
        for (; first != last; ++first)
            append(*first);
    }
    explicit BlockList(const QList<T>& list) : BlockList(list.cbegin(), list.cend()) {}

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const T& at(qsizetype i) const
    {
        const std::size_t b = blockOf(i);
        return m_blocks[b][std::size_t(i - m_starts[b])];
    }
    const T& operator[](qsizetype i) const { return at(i); }
    T& operator[](qsizetype i)
    {
        const std::size_t b = blockOf(i);
        return m_blocks[b][std::size_t(i - m_starts[b])];
    }
    bool empty() const { return m_size == 0; }
    // Calls f on the entries [from, to) in order while it answers true, a
    // block at a time rather than a search per entry; answers the index it
    // stopped at.
    template <class F>
    qsizetype visit(qsizetype from, qsizetype to, F&& f) const
    {
        return visitBlocks(*this, from, to, f);
    }
    template <class F>
    qsizetype visit(qsizetype from, qsizetype to, F&& f)
    {
        return visitBlocks(*this, from, to, f);
    }
    const_iterator begin() const { return const_iterator(&m_blocks, 0); }
    const_iterator end() const { return const_iterator(&m_blocks, m_blocks.size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void append(T value)
    {
        if (m_blocks.empty() || qsizetype(m_blocks.back().size()) >= Fill) {
            m_starts.push_back(m_size);
            m_blocks.emplace_back();
        }
        m_blocks.back().push_back(std::move(value));
        ++m_size;
    }
    void push_back(T value) { append(std::move(value)); }
    // 0 <= i <= size().
    void insert(qsizetype i, T value)
    {
        if (i == m_size) {
            append(std::move(value));
            return;
        }
        const std::size_t b = blockOf(i);
        auto& block = m_blocks[b];
        block.insert(block.begin() + (i - m_starts[b]), std::move(value));
        ++m_size;
        shiftStarts(b + 1, 1);
        if (qsizetype(block.size()) > Split)
            split(b);
    }
    void removeAt(qsizetype i) { remove(i, 1); }
    // The n entries from i; each block they touch loses its part at once.
    void remove(qsizetype i, qsizetype n)
    {
        while (n > 0) {
            const std::size_t b = blockOf(i);
            auto& block = m_blocks[b];
            const qsizetype offset = i - m_starts[b];
            const qsizetype here = std::min(n, qsizetype(block.size()) - offset);
            block.erase(block.begin() + offset, block.begin() + offset + here);
            m_size -= here;
            n -= here;
            shiftStarts(b + 1, -here);
            settle(b);
        }
    }
    void clear()
    {
        m_blocks.clear();
        m_starts.clear();
        m_size = 0;
    }
    QList<T> toList() const
    {
        QList<T> list;
        list.reserve(m_size);
        for (const auto& block : m_blocks)
            for (const auto& value : block)
                list.append(value);
        return list;
    }

    friend bool operator==(const BlockList& a, const BlockList& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const BlockList& a, const QList<T>& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.cbegin());
    }

private:
    // A block splits past Split; a full list is filled Fill to a block, so
    // that insertions have room before the first split.
    static constexpr qsizetype Split = 512;
    static constexpr qsizetype Fill = Split / 2;
    // A block this small joins a neighbour, so removals cannot leave
    // thousands of tiny blocks behind.
    static constexpr qsizetype Sparse = Split / 8;

    template <class Self, class F>
    static qsizetype visitBlocks(Self& self, qsizetype from, qsizetype to, F& f)
    {
        to = std::min(to, self.m_size);
        if (from >= to)
            return from;
        qsizetype i = from;
        for (std::size_t b = self.blockOf(from); i < to; ++b) {
            auto& block = self.m_blocks[b];
            const qsizetype end = std::min(to - self.m_starts[b], qsizetype(block.size()));
            for (qsizetype k = i - self.m_starts[b]; k < end; ++k, ++i)
                if (!f(block[std::size_t(k)]))
                    return i;
        }
        return i;
    }
    std::size_t blockOf(qsizetype i) const
    {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), i);
        return std::size_t(it - m_starts.begin()) - 1;
    }
    void shiftStarts(std::size_t from, qsizetype by)
    {
        for (std::size_t k = from; k < m_starts.size(); ++k)
            m_starts[k] += by;
    }
    void split(std::size_t b)
    {
        auto& block = m_blocks[b];
        const auto half = block.begin() + qsizetype(block.size()) / 2;
        std::vector<T> tail;
        tail.insert(tail.end(), std::make_move_iterator(half), std::make_move_iterator(block.end()));
        block.erase(half, block.end());
        const qsizetype start = m_starts[b] + qsizetype(block.size());
        m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(b) + 1, std::move(tail));
        m_starts.insert(m_starts.begin() + std::ptrdiff_t(b) + 1, start);
    }
    // Drops an empty block; joins a sparse one to its neighbour when both fit.
    void settle(std::size_t b)
    {
        if (m_blocks[b].empty()) {
            m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(b));
            m_starts.erase(m_starts.begin() + std::ptrdiff_t(b));
            return;
        }
        if (qsizetype(m_blocks[b].size()) >= Sparse || m_blocks.size() < 2)
            return;
        const std::size_t first = b > 0 ? b - 1 : b;
        auto& into = m_blocks[first];
        auto& from = m_blocks[first + 1];
        if (qsizetype(into.size() + from.size()) > Split)
            return;
        into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
        m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(first) + 1);
        m_starts.erase(m_starts.begin() + std::ptrdiff_t(first) + 1);
    }

    std::vector<std::vector<T>> m_blocks;
    std::vector<qsizetype> m_starts;  // the index of each block's first entry
    qsizetype m_size = 0;
};
