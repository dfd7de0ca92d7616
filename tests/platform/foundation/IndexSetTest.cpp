/*
 * Checks a set of non-negative indexes that is kept as sorted, separate ranges, each a start and a
 * length. Sets are changed by adding, removing and shifting, and the resulting ranges or lists are
 * compared with expected ones; other tests query the edges and walk the contents. Each test builds
 * its own sets, but the main set of the first test carries over from step to step, so the order of
 * its steps matters.
 */
#include "platform/foundation/IndexSet.h"

#include <gtest/gtest.h>

using Range = IndexSet::Range;

namespace {

std::vector<Range> rangesOf(const IndexSet& set)
{
    return set.ranges();
}

}  // namespace

TEST(IndexSet, AddingAndRemovingKeepsRangesSortedAndMerged)
{
    IndexSet set{7, 1, 2, 3, 9};
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{1, 3}, {7, 1}, {9, 1}}));
    set.addIndex(8);  // bridges two ranges
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{1, 3}, {7, 3}}));
    set.addIndexesInRange({0, 20});  // swallows all
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{0, 20}}));
    // Removing 5 to 7 splits 0 to 19 into 0 to 4 and 8 to 19. Dropping 0 and 19 then leaves 1 to 4
    // and 8 to 18, which is 4 + 11 = 15 indexes.
    set.removeIndexesInRange({5, 3});
    set.removeIndex(0);
    set.removeIndex(19);
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{1, 4}, {8, 11}}));
    EXPECT_EQ(set.count(), 15);
    set.removeIndexesInRange({3, 10});  // trims both ends of two ranges
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{1, 2}, {13, 6}}));
    // Adds 3 to 12, exactly the gap between the two ranges, so touching both sides must merge
    // everything into one.
    set.addIndexes(IndexSet(Range{3, 10}));
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{1, 18}}));
    // Braces with plain numbers list single indexes: this removes just 1 and 18, not a range of
    // 18.
    set.removeIndexes(IndexSet{1, 18});
    EXPECT_EQ(rangesOf(set), (std::vector<Range>{{2, 16}}));

    // Nothing outside 0..MaxIndex gets in, and empty ranges change nothing.
    IndexSet bounds;
    bounds.addIndex(-1);
    bounds.addIndexesInRange({5, 0});
    // Covers -3 and -2, wholly below zero.
    bounds.addIndexesInRange({-3, 2});
    EXPECT_TRUE(bounds.isEmpty());
    // Only the part that fits is kept: of ten indexes, MaxIndex - 1 and MaxIndex.
    bounds.addIndexesInRange({IndexSet::MaxIndex - 1, 10});
    EXPECT_EQ(bounds.count(), 2);
    EXPECT_EQ(bounds.lastIndex(), IndexSet::MaxIndex);
}

TEST(IndexSet, QueriesAnswerNotFoundAtTheEdges)
{
    const IndexSet empty;
    EXPECT_EQ(empty.firstIndex(), IndexSet::NotFound);
    EXPECT_EQ(empty.lastIndex(), IndexSet::NotFound);
    EXPECT_EQ(empty.indexGreaterThanIndex(0), IndexSet::NotFound);
    EXPECT_EQ(empty.begin(), empty.end());

    const IndexSet set{0, 4, 5, 6, 10};
    EXPECT_EQ(set.firstIndex(), 0);
    EXPECT_EQ(set.lastIndex(), 10);
    EXPECT_EQ(set.indexGreaterThanIndex(0), 4);
    EXPECT_EQ(set.indexGreaterThanIndex(4), 5);
    EXPECT_EQ(set.indexGreaterThanIndex(6), 10);
    EXPECT_EQ(set.indexGreaterThanIndex(10), IndexSet::NotFound);
    EXPECT_EQ(set.indexGreaterThanIndex(-5), 0);
    EXPECT_EQ(set.indexGreaterThanOrEqualToIndex(5), 5);
    EXPECT_EQ(set.indexLessThanIndex(0), IndexSet::NotFound);
    EXPECT_EQ(set.indexLessThanIndex(4), 0);
    EXPECT_EQ(set.indexLessThanIndex(100), 10);
    EXPECT_EQ(set.indexLessThanOrEqualToIndex(8), 6);
    EXPECT_EQ(set.indexLessThanOrEqualToIndex(-1), IndexSet::NotFound);
    EXPECT_TRUE(set.containsIndex(5));
    EXPECT_FALSE(set.containsIndex(7));
    EXPECT_FALSE(set.containsIndex(-1));
    EXPECT_TRUE(set.containsIndexesInRange({4, 3}));
    EXPECT_FALSE(set.containsIndexesInRange({4, 4}));
    EXPECT_TRUE(set.containsIndexes(IndexSet{0, 5, 10}));
    EXPECT_FALSE(set.containsIndexes(IndexSet{0, 3}));
    // Length 4 from 7 ends at 10, which is in the set; length 3 ends at 9 and meets nothing.
    EXPECT_TRUE(set.intersectsIndexesInRange({7, 4}));
    EXPECT_FALSE(set.intersectsIndexesInRange({7, 3}));
}

TEST(IndexSet, IteratesIndexesAndRanges)
{
    const IndexSet set{2, 3, 4, 9, 11, 12};
    QList<IndexSet::Index> seen;
    for (IndexSet::Index i : set)
        seen.append(i);
    EXPECT_EQ(seen, (QList<IndexSet::Index>{2, 3, 4, 9, 11, 12}));
    EXPECT_EQ(set.toList(), seen);
    EXPECT_EQ(IndexSet(seen), set);
    IndexSet::Index covered = 0;
    for (const Range& r : set.ranges())
        covered += r.length;
    EXPECT_EQ(covered, set.count());
}

TEST(IndexSet, ShiftsAsTheMutableIndexSetDoes)
{
    struct Case {
        IndexSet before;
        IndexSet::Index index;
        IndexSet::Index delta;
        IndexSet after;
    };
    // Indexes at or above the given one move by delta. With a negative delta, those in the stretch
    // just below it are removed first: for {0, 3, 4, 6} at 5 by -2, 3 and 4 go and 6 becomes 4. In
    // {0, 1, 2, 3} at 1 by -3, the 0 that remains is the former 3.
    const Case cases[] = {
        // Opening a gap splits the range that holds the index.
        {IndexSet(Range{3, 5}), 5, 2, IndexSet{3, 4, 7, 8, 9}},
        {IndexSet{1, 6}, 6, 10, IndexSet{1, 16}},
        {IndexSet{1, 6}, 7, 10, IndexSet{1, 6}},
        // Closing a gap removes the indexes it lands on and merges.
        {IndexSet{0, 1, 2, 5}, 5, -2, IndexSet{0, 1, 2, 3}},
        {IndexSet{0, 3, 4, 6}, 5, -2, IndexSet{0, 4}},
        {IndexSet{1, 2, 5, 6}, 3, -1, IndexSet{1, 4, 5}},
        // Indexes pushed below zero or past MaxIndex are dropped.
        {IndexSet{0, 1, 2, 3}, 1, -3, IndexSet{0}},
        {IndexSet{1, IndexSet::MaxIndex - 1, IndexSet::MaxIndex}, 5, 1, IndexSet{1, IndexSet::MaxIndex}},
    };
    for (const Case& c : cases) {
        IndexSet set = c.before;
        set.shiftIndexesStartingAtIndex(c.index, c.delta);
        EXPECT_EQ(set.toList(), c.after.toList()) << "shift at " << c.index << " by " << c.delta;
        EXPECT_EQ(set, c.after);
    }
}
