#include "platform/foundation/BlockList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

// Random insertions and removals, single and in runs, at the ends and
// between, on a list long enough to split and join blocks many times,
// checked at every step against a plain vector of the same objects.
TEST(BlockList, FollowsAPlainListThroughRandomChanges)
{
    using P = std::shared_ptr<int>;
    std::mt19937 random(107);
    BlockList<P> blocks;
    std::vector<P> plain;
    int next = 0;
    const auto check = [&](int step) {
        ASSERT_EQ(blocks.size(), qsizetype(plain.size())) << step;
        ASSERT_TRUE(std::equal(blocks.begin(), blocks.end(), plain.begin(), plain.end())) << step;
        if (!plain.empty()) {
            const auto i = std::uniform_int_distribution<std::size_t>(0, plain.size() - 1)(random);
            ASSERT_EQ(blocks.at(qsizetype(i)), plain[i]) << step;
            ASSERT_EQ(blocks.at(0), plain.front()) << step;
            ASSERT_EQ(blocks.at(blocks.size() - 1), plain.back()) << step;
        }
    };
    // Grows to a few thousand, shrinks to nothing, grows again.
    for (int phase = 0; phase < 3; ++phase) {
        const bool growing = phase % 2 == 0;
        for (int step = 0; step < 6000; ++step) {
            const std::size_t size = plain.size();
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            const bool insert = size == 0 || (growing ? kind < 7 : kind < 3);
            if (insert) {
                // Often at the ends, where appends and fronts hit block edges.
                const int where = std::uniform_int_distribution<int>(0, 3)(random);
                const std::size_t at = where == 0   ? 0
                                       : where == 1 ? size
                                                    : std::uniform_int_distribution<std::size_t>(0, size)(random);
                auto value = std::make_shared<int>(next++);
                blocks.insert(qsizetype(at), value);
                plain.insert(plain.begin() + std::ptrdiff_t(at), value);
            } else {
                const std::size_t at = std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
                // Runs up to a block and a half long cross block edges.
                const std::size_t n =
                    kind == 0 ? std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(size - at, 800))(random) : 1;
                blocks.remove(qsizetype(at), qsizetype(n));
                plain.erase(plain.begin() + std::ptrdiff_t(at), plain.begin() + std::ptrdiff_t(at + n));
            }
            check(step);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        while (!growing && !plain.empty()) {
            blocks.removeAt(0);
            plain.erase(plain.begin());
        }
        check(-1);
    }
    // Every object is held once by each side: no copy left behind, none lost.
    for (const auto& value : plain)
        EXPECT_EQ(value.use_count(), 2);
    EXPECT_EQ(blocks.toList(), QList<P>(plain.begin(), plain.end()));
    blocks.clear();
    EXPECT_TRUE(blocks.isEmpty());
    EXPECT_TRUE(blocks.begin() == blocks.end());
}
