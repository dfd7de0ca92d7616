/*
 * Keeps a set of integers as half-open ranges that stay sorted, non-empty and separated by at
 * least one missing index. Adding and removing clip their argument first, find the affected ranges
 * by binary search and replace them with the merged or cut result. Because stored ranges never
 * touch, one binary search settles a membership or neighbour question. Shifting builds a second
 * set and takes over its ranges.
 */
#include "platform/foundation/IndexSet.h"

#include <algorithm>

namespace {

using Index = IndexSet::Index;
using Range = IndexSet::Range;

// The part of `range` within 0..MaxIndex; empty when none.
Range clamped(Range range)
{
    if (range.length <= 0)
        return {0, 0};
    Index start = range.location;
    // Computed so that nothing overflows.
    Index end = range.location > IndexSet::MaxIndex + 1 - range.length ? IndexSet::MaxIndex + 1
                                                                        : range.location + range.length;
    // A range that starts below 0 loses only its negative part: {-3, 5} ends at 2 and becomes {0,
    // 2}.
    start = std::max<Index>(start, 0);
    if (end <= start)
        return {0, 0};
    return {start, end - start};
}

}  // namespace

IndexSet::IndexSet(std::initializer_list<Index> indexes)
{
    for (Index i : indexes)
        addIndex(i);
}

IndexSet::IndexSet(const QList<Index>& indexes)
{
    for (Index i : indexes)
        addIndex(i);
}

void IndexSet::addIndexesInRange(Range range)
{
    range = clamped(range);
    if (range.length == 0)
        return;
    Index start = range.location;
    Index end = range.end();
    // First range that touches or follows the new one, last that touches or precedes it.
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), start,
                                  [](const Range& r, Index value) { return r.end() < value; });
    auto last = first;
    // The <= also takes in a range that begins right at the end, which keeps neighbours merged:
    // with 2..4 and 8..9 stored, adding {5, 3} replaces both by {2, 8}.
    while (last != m_ranges.end() && last->location <= end) {
        start = std::min(start, last->location);
        end = std::max(end, last->end());
        ++last;
    }
    first = m_ranges.erase(first, last);
    m_ranges.insert(first, Range{start, end - start});
}

void IndexSet::addIndexes(const IndexSet& other)
{
    for (const Range& r : other.m_ranges)
        addIndexesInRange(r);
}

void IndexSet::removeIndexesInRange(Range range)
{
    range = clamped(range);
    if (range.length == 0)
        return;
    const Index start = range.location;
    const Index end = range.end();
    // Here <= passes over a range that merely ends at start, since it loses nothing.
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), start,
                                  [](const Range& r, Index value) { return r.end() <= value; });
    std::vector<Range> kept;
    auto last = first;
    // Only the first and last ranges met can leave a remainder, and one range can leave both:
    // removing {3, 4} from 0..9 keeps {0, 3} and {7, 3}.
    while (last != m_ranges.end() && last->location < end) {
        if (last->location < start)
            kept.push_back({last->location, start - last->location});
        if (last->end() > end)
            kept.push_back({end, last->end() - end});
        ++last;
    }
    first = m_ranges.erase(first, last);
    m_ranges.insert(first, kept.begin(), kept.end());
}

void IndexSet::removeIndexes(const IndexSet& other)
{
    for (const Range& r : other.m_ranges)
        removeIndexesInRange(r);
}

void IndexSet::shiftIndexesStartingAtIndex(Index index, Index delta)
{
    if (delta == 0 || index < 0 || m_ranges.empty())
        return;
    if (delta < 0) {
        // The indexes the shifted group lands on are overwritten.
        const Index gapStart = index + delta < 0 ? 0 : index + delta;
        // Afterwards no range reaches across index, so the split below matters only for a positive
        // delta.
        removeIndexesInRange({gapStart, index - gapStart});
    }
    IndexSet shifted;
    for (const Range& r : m_ranges) {
        if (r.end() <= index) {
            shifted.m_ranges.push_back(r);
            continue;
        }
        const Index start = std::max(r.location, index);
        if (start > r.location)
            shifted.m_ranges.push_back({r.location, start - r.location});
        // Bounds checked before adding so that nothing overflows.
        Index newStart;
        Index length = r.end() - start;
        if (delta > 0) {
            // Such a range would start beyond MaxIndex + 1, so all of it is dropped; one that only
            // partly leaves is clipped when it is added below.
            if (start > MaxIndex - delta + 1)
                continue;
            newStart = start + delta;
        } else {
            newStart = start + delta;
            // The part pushed below 0 is cut off: 2..7 moved by -5 would start at -3, so its
            // length of 6 becomes 3 and 0..2 remains.
            if (newStart < 0) {
                length += newStart;
                newStart = 0;
            }
        }
        // Added rather than appended, because closing a gap can make it touch the range before:
        // 0..9 shifted from 5 by -2 leaves 0..2 and 3..7, which merge into {0, 8}.
        shifted.addIndexesInRange({newStart, length});
    }
    m_ranges = std::move(shifted.m_ranges);
}

bool IndexSet::containsIndex(Index index) const
{
    return containsIndexesInRange({index, 1});
}

bool IndexSet::containsIndexesInRange(Range range) const
{
    if (range.length <= 0 || range.location < 0 || range.location > MaxIndex + 1 - range.length)
        return false;
    // Only the last range starting at or before the location can hold it, and a run without gaps
    // always lies within a single stored range.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), range.location,
                               [](Index value, const Range& r) { return value < r.location; });
    if (it == m_ranges.begin())
        return false;
    --it;
    return range.end() <= it->end();
}

// True for an empty other set, whereas containsIndexesInRange() is false for an empty range.
bool IndexSet::containsIndexes(const IndexSet& other) const
{
    return std::all_of(other.m_ranges.begin(), other.m_ranges.end(),
                       [this](const Range& r) { return containsIndexesInRange(r); });
}

bool IndexSet::intersectsIndexesInRange(Range range) const
{
    range = clamped(range);
    if (range.length == 0)
        return false;
    const Index next = indexGreaterThanOrEqualToIndex(range.location);
    return next != NotFound && next < range.end();
}

IndexSet::Index IndexSet::count() const
{
    Index n = 0;
    for (const Range& r : m_ranges)
        n += r.length;
    return n;
}

IndexSet::Index IndexSet::indexGreaterThanOrEqualToIndex(Index index) const
{
    index = std::max<Index>(index, 0);
    // Finds the first range ending after index, which either holds index or follows it: with 2..4
    // and 8..9 stored, 3 gives 3 and 5 gives 8.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](Index value, const Range& r) { return value < r.end(); });
    if (it == m_ranges.end())
        return NotFound;
    return std::max(it->location, index);
}

IndexSet::Index IndexSet::indexGreaterThanIndex(Index index) const
{
    // Checked first so that index + 1 cannot overflow. A negative index, NotFound included, gives
    // the first member.
    if (index >= MaxIndex)
        return NotFound;
    return indexGreaterThanOrEqualToIndex(index + 1);
}

IndexSet::Index IndexSet::indexLessThanOrEqualToIndex(Index index) const
{
    if (index < 0)
        return NotFound;
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](Index value, const Range& r) { return value < r.location; });
    if (it == m_ranges.begin())
        return NotFound;
    --it;
    // The range may end before index, in which case its last member is the answer.
    return std::min(it->end() - 1, index);
}

IndexSet::Index IndexSet::indexLessThanIndex(Index index) const
{
    if (index <= 0)
        return NotFound;
    return indexLessThanOrEqualToIndex(index - 1);
}

QList<IndexSet::Index> IndexSet::toList() const
{
    QList<Index> list;
    list.reserve(count());
    for (Index i : *this)
        list.append(i);
    return list;
}

IndexSet::const_iterator IndexSet::begin() const
{
    if (m_ranges.empty())
        return end();
    return {&m_ranges, 0, m_ranges.front().location};
}

IndexSet::const_iterator& IndexSet::const_iterator::operator++()
{
    ++m_index;
    if (m_index >= (*m_ranges)[m_range].end()) {
        ++m_range;
        // Past the last range the index goes back to 0, the value end() holds; otherwise the
        // comparison that stops a loop would fail.
        m_index = m_range < m_ranges->size() ? (*m_ranges)[m_range].location : 0;
    }
    return *this;
}
