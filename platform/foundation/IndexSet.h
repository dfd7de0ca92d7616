#pragma once
// A set of indexes kept as sorted, merged ranges (the index-set value type,
// mutable). Indexes are qsizetype, like QList's: 0 to MaxIndex; negative
// indexes are never members, and NotFound (-1) answers "no such index".

#include <QList>
#include <QMetaType>

#include <initializer_list>
#include <iterator>
#include <limits>
#include <vector>

class IndexSet {
public:
    using Index = qsizetype;
    static constexpr Index NotFound = -1;
    static constexpr Index MaxIndex = std::numeric_limits<Index>::max() - 1;

    struct Range {
        Index location = 0;
        Index length = 0;
        Index end() const { return location + length; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    IndexSet() = default;
    explicit IndexSet(Index index) { addIndex(index); }
    explicit IndexSet(Range range) { addIndexesInRange(range); }
    IndexSet(std::initializer_list<Index> indexes);
    explicit IndexSet(const QList<Index>& indexes);

    void addIndex(Index index) { addIndexesInRange({index, 1}); }
    void addIndexesInRange(Range range);
    void addIndexes(const IndexSet& other);
    void removeIndex(Index index) { removeIndexesInRange({index, 1}); }
    void removeIndexesInRange(Range range);
    void removeIndexes(const IndexSet& other);
    void removeAllIndexes() { m_ranges.clear(); }

    // Moves every index from `index` on by `delta`. A positive delta opens a
    // gap at `index`; a negative one removes the indexes in
    // [index + delta, index) and closes the gap. Indexes leaving 0..MaxIndex
    // are dropped.
    void shiftIndexesStartingAtIndex(Index index, Index delta);

    bool containsIndex(Index index) const;
    bool containsIndexesInRange(Range range) const;
    bool containsIndexes(const IndexSet& other) const;
    bool intersectsIndexesInRange(Range range) const;

    Index count() const;
    bool isEmpty() const { return m_ranges.empty(); }
    Index firstIndex() const { return m_ranges.empty() ? NotFound : m_ranges.front().location; }
    Index lastIndex() const { return m_ranges.empty() ? NotFound : m_ranges.back().end() - 1; }
    Index indexGreaterThanIndex(Index index) const;
    Index indexGreaterThanOrEqualToIndex(Index index) const;
    Index indexLessThanIndex(Index index) const;
    Index indexLessThanOrEqualToIndex(Index index) const;

    // The ranges, sorted, none empty, none touching another.
    const std::vector<Range>& ranges() const { return m_ranges; }
    QList<Index> toList() const;

    friend bool operator==(const IndexSet&, const IndexSet&) = default;

    // Iteration over the indexes in ascending order: for (auto i : set).
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Index;
        using difference_type = std::ptrdiff_t;
        using pointer = const Index*;
        using reference = Index;

        const_iterator() = default;
        Index operator*() const { return m_index; }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.m_range == b.m_range && a.m_index == b.m_index;
        }

    private:
        friend class IndexSet;
        const_iterator(const std::vector<Range>* ranges, std::size_t range, Index index)
            : m_ranges(ranges), m_range(range), m_index(index) {}
        const std::vector<Range>* m_ranges = nullptr;
        std::size_t m_range = 0;
        Index m_index = 0;
    };
    const_iterator begin() const;
    const_iterator end() const { return {&m_ranges, m_ranges.size(), 0}; }

private:
    std::vector<Range> m_ranges;
};

Q_DECLARE_METATYPE(IndexSet)
