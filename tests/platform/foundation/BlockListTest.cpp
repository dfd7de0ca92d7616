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

// Changes at a block's edges, on a list filled 256 to a block (blocks start
// at 0, 256, 512): each case checked against a plain vector by index, by
// iteration, and by visits that start and stop on either side of an edge.
TEST(BlockList, ChangesAtBlockEdgesKeepEveryIndex)
{
    enum class Op { Insert, Remove, Write };
    struct Case {
        const char* name;
        Op op;
        qsizetype at;
        qsizetype count;  // inserted or removed
    };
    const std::vector<Case> cases = {
        {"insert before a block's first", Op::Insert, 256, 1},
        {"insert after a block's last", Op::Insert, 255, 1},
        {"insert at the very front", Op::Insert, 0, 3},
        {"insert at the end", Op::Insert, 768, 2},
        {"insert until a block splits", Op::Insert, 300, 300},
        {"remove a block's first", Op::Remove, 256, 1},
        {"remove a block's last", Op::Remove, 511, 1},
        {"remove the very first", Op::Remove, 0, 1},
        {"remove the very last", Op::Remove, 767, 1},
        {"remove across an edge", Op::Remove, 250, 20},
        {"empty a whole block", Op::Remove, 256, 256},
        {"leave a block sparse", Op::Remove, 260, 250},
        {"remove all but the ends", Op::Remove, 1, 766},
        {"write across an edge", Op::Write, 250, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> plain(768);
        for (int i = 0; i < 768; ++i)
            plain[std::size_t(i)] = i;
        BlockList<int> blocks(plain.begin(), plain.end());
        switch (c.op) {
        case Op::Insert:
            for (qsizetype k = 0; k < c.count; ++k) {
                blocks.insert(c.at + k, -1 - int(k));
                plain.insert(plain.begin() + c.at + k, -1 - int(k));
            }
            break;
        case Op::Remove:
            blocks.remove(c.at, c.count);
            plain.erase(plain.begin() + c.at, plain.begin() + c.at + c.count);
            break;
        case Op::Write:
            for (qsizetype k = c.at; k < c.at + c.count; ++k) {
                blocks[k] = -int(k);
                plain[std::size_t(k)] = -int(k);
            }
            break;
        }
        ASSERT_EQ(blocks.size(), qsizetype(plain.size()));
        for (qsizetype i = 0; i < blocks.size(); ++i)
            ASSERT_EQ(blocks.at(i), plain[std::size_t(i)]) << "index " << i;
        EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), plain.begin(), plain.end()));
        const qsizetype size = blocks.size();
        for (const qsizetype from : {qsizetype(0), qsizetype(255), qsizetype(256), size - 1, size}) {
            for (const qsizetype to : {from, from + 1, qsizetype(257), size, size + 5}) {
                std::vector<int> seen;
                const qsizetype end = blocks.visit(from, to, [&](int value) {
                    seen.push_back(value);
                    return true;
                });
                ASSERT_EQ(end, std::max(from, std::min(to, size))) << from << " to " << to;
                const qsizetype first = std::min(from, size);
                const qsizetype last = std::max(first, std::min(to, size));
                ASSERT_TRUE(std::equal(seen.begin(), seen.end(), plain.begin() + first, plain.begin() + last))
                    << from << " to " << to;
            }
        }
        // A visit stops where asked, the entry it stopped at not passed.
        if (size > 300) {
            qsizetype visited = 0;
            EXPECT_EQ(blocks.visit(250, size, [&](int) { return ++visited <= 10; }), 260);
        }
    }
}
