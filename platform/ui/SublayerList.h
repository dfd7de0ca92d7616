#pragma once
// A layer's sublayers in stacking order. A long list is held in blocks of
// kBlock entries, each a ring: an insertion, removal or restack shifts the
// entries of the one or two blocks it lands in and passes one entry across
// each block between, where one array would shift every entry after the
// place (a box restacked among thousands). Indexing stays constant time.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

class GraphicsLayer;

class SublayerList {
public:
    using value_type = std::shared_ptr<GraphicsLayer>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = SublayerList::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        const_iterator(const SublayerList* list, std::size_t index) : m_list(list), m_index(index) {}
        reference operator*() const { return (*m_list)[m_index]; }
        pointer operator->() const { return &(*m_list)[m_index]; }
        reference operator[](difference_type n) const { return (*m_list)[std::size_t(difference_type(m_index) + n)]; }
        const_iterator& operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { auto was = *this; ++m_index; return was; }
        const_iterator& operator--() { --m_index; return *this; }
        const_iterator operator--(int) { auto was = *this; --m_index; return was; }
        const_iterator& operator+=(difference_type n) { m_index = std::size_t(difference_type(m_index) + n); return *this; }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_index == b.m_index; }
        friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b)
        {
            return a.m_index <=> b.m_index;
        }

    private:
        const SublayerList* m_list = nullptr;
        std::size_t m_index = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using const_reference = const value_type&;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const value_type& operator[](std::size_t i) const { return m_slots[slotOf(i)]; }
    const value_type& front() const { return (*this)[0]; }
    const value_type& back() const { return (*this)[m_size - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    std::vector<value_type> toVector() const { return std::vector<value_type>(begin(), end()); }
    operator std::vector<value_type>() const { return toVector(); }
    friend bool operator==(const SublayerList& a, const SublayerList& b);

    void insert(std::size_t index, value_type layer);
    value_type take(std::size_t index);
    // Puts the entry at `from` at `to` (counted without it); those between
    // move one place.
    void move(std::size_t from, std::size_t to);
    void assign(std::vector<value_type> layers);
    // Empties the list, handing its entries over in order.
    std::vector<value_type> release();

private:
    static constexpr std::size_t kBlock = 64, kMask = kBlock - 1;

    // While m_heads is empty the list is short and m_slots holds it as it
    // is; else block b is m_slots[b * kBlock, (b + 1) * kBlock), its entry
    // k at slot (m_heads[b] + k) mod kBlock, every block but the last full.
    std::size_t slotOf(std::size_t i) const
    {
        return m_heads.empty() ? i : (i & ~kMask) + ((m_heads[i / kBlock] + i) & kMask);
    }
    value_type& at(std::size_t block, std::size_t k) { return m_slots[block * kBlock + ((m_heads[block] + k) & kMask)]; }
    std::size_t countIn(std::size_t block) const
    {
        return block + 1 < m_heads.size() ? kBlock : m_size - block * kBlock;
    }
    void turn(std::size_t block, std::size_t by) { m_heads[block] = std::uint8_t((m_heads[block] + by) & kMask); }
    void closeGap(std::size_t block, std::size_t k, std::size_t count);
    void openGap(std::size_t block, std::size_t k, std::size_t count);
    void flatten();

    std::vector<value_type> m_slots;
    std::vector<std::uint8_t> m_heads;
    std::size_t m_size = 0;
};

inline bool operator==(const SublayerList& a, const SublayerList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A hole at `k` among the `count` slots in use becomes the last of them,
// by shifting the shorter side (the front side turns the ring after).
inline void SublayerList::closeGap(std::size_t block, std::size_t k, std::size_t count)
{
    if (k < count - 1 - k) {
        for (std::size_t j = k; j > 0; --j)
            at(block, j) = std::move(at(block, j - 1));
        turn(block, 1);
    } else {
        for (std::size_t j = k; j + 1 < count; ++j)
            at(block, j) = std::move(at(block, j + 1));
    }
}

// A block of `count` (fewer than kBlock) entries makes a hole at `k`.
inline void SublayerList::openGap(std::size_t block, std::size_t k, std::size_t count)
{
    if (k < count - k) {
        turn(block, kMask);  // one back: the free slot after the last comes first
        for (std::size_t j = 0; j < k; ++j)
            at(block, j) = std::move(at(block, j + 1));
    } else {
        for (std::size_t j = count; j > k; --j)
            at(block, j) = std::move(at(block, j - 1));
    }
}

inline void SublayerList::insert(std::size_t index, value_type layer)
{
    if (m_heads.empty()) {
        if (m_size < kBlock) {
            m_slots.insert(m_slots.begin() + std::ptrdiff_t(index), std::move(layer));
            ++m_size;
            return;
        }
        m_heads.assign(1, 0);  // the list as it is: one full block
    }
    if (m_size % kBlock == 0) {
        m_slots.resize(m_slots.size() + kBlock);
        m_heads.push_back(0);
    }
    const std::size_t block = index / kBlock;
    // Each later block takes the last entry of the one before at its front.
    for (std::size_t b = m_heads.size() - 1; b > block; --b) {
        turn(b, kMask);
        at(b, 0) = std::move(at(b - 1, kBlock - 1));
    }
    const std::size_t count = block + 1 < m_heads.size() ? kBlock - 1 : m_size - block * kBlock;
    openGap(block, index % kBlock, count);
    at(block, index % kBlock) = std::move(layer);
    ++m_size;
}

inline SublayerList::value_type SublayerList::take(std::size_t index)
{
    if (m_heads.empty()) {
        value_type taken = std::move(m_slots[index]);
        m_slots.erase(m_slots.begin() + std::ptrdiff_t(index));
        --m_size;
        return taken;
    }
    const std::size_t block = index / kBlock;
    value_type taken = std::move(at(block, index % kBlock));
    closeGap(block, index % kBlock, countIn(block));
    // Each later block gives its first entry to the end of the one before.
    for (std::size_t b = block + 1; b < m_heads.size(); ++b) {
        at(b - 1, kBlock - 1) = std::move(at(b, 0));
        turn(b, 1);
    }
    --m_size;
    if (m_size % kBlock == 0) {
        m_slots.resize(m_slots.size() - kBlock);
        m_heads.pop_back();
    }
    if (m_size <= kBlock / 2)
        flatten();
    return taken;
}

inline void SublayerList::move(std::size_t from, std::size_t to)
{
    if (from == to)
        return;
    if (m_heads.empty()) {
        // One move per entry between the places (a rotation swaps each,
        // three moves).
        const auto f = m_slots.begin() + std::ptrdiff_t(from), t = m_slots.begin() + std::ptrdiff_t(to);
        value_type moved = std::move(*f);
        if (to < from)
            std::move_backward(t, f, f + 1);
        else
            std::move(f + 1, t + 1, f);
        *t = std::move(moved);
        return;
    }
    const std::size_t fromBlock = from / kBlock, toBlock = to / kBlock, k = to % kBlock;
    value_type moved = std::move(at(fromBlock, from % kBlock));
    if (fromBlock == toBlock) {
        if (from < to)
            for (std::size_t j = from % kBlock; j < k; ++j)
                at(toBlock, j) = std::move(at(toBlock, j + 1));
        else
            for (std::size_t j = from % kBlock; j > k; --j)
                at(toBlock, j) = std::move(at(toBlock, j - 1));
    } else if (from < to) {
        // The hole goes to the end of its block; every block up to the
        // target's passes its first entry back.
        closeGap(fromBlock, from % kBlock, kBlock);
        for (std::size_t b = fromBlock + 1; b <= toBlock; ++b) {
            at(b - 1, kBlock - 1) = std::move(at(b, 0));
            turn(b, 1);
        }
        openGap(toBlock, k, countIn(toBlock) - 1);
    } else {
        // The hole goes to the front of its block; every block down to the
        // target's passes its last entry on.
        const std::size_t count = countIn(fromBlock);
        closeGap(fromBlock, from % kBlock, count);
        openGap(fromBlock, 0, count - 1);
        for (std::size_t b = fromBlock; b-- > toBlock;) {
            at(b + 1, 0) = std::move(at(b, kBlock - 1));
            if (b > toBlock)
                turn(b, kMask);
        }
        openGap(toBlock, k, kBlock - 1);
    }
    at(toBlock, k) = std::move(moved);
}

inline void SublayerList::assign(std::vector<value_type> layers)
{
    m_size = layers.size();
    m_slots = std::move(layers);
    m_heads.clear();
    if (m_size <= kBlock)
        return;
    m_heads.assign((m_size + kMask) / kBlock, 0);
    m_slots.resize(m_heads.size() * kBlock);
}

inline std::vector<SublayerList::value_type> SublayerList::release()
{
    flatten();
    std::vector<value_type> out = std::move(m_slots);
    m_slots.clear();
    m_size = 0;
    return out;
}

// Back to one plain list, in order.
inline void SublayerList::flatten()
{
    if (m_heads.empty())
        return;
    std::vector<value_type> flat;
    flat.reserve(m_size);
    for (std::size_t i = 0; i < m_size; ++i)
        flat.push_back(std::move(m_slots[slotOf(i)]));
    m_slots = std::move(flat);
    m_heads.clear();
}
