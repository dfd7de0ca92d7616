/*
 * Tests how observations are grouped by sender and how list changes turn into objects removed and
 * inserted. The first test ties functions to an object's signals through one set, then ends them
 * per object or by destroying the sender. The second feeds before and after lists to both mirror
 * types, which must report the same difference and end up holding the after list.
 */
#include "platform/foundation/ObservationSet.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

// The setters store nothing and only emit, one signal without an argument and one with, so both
// kinds can be observed by key.
class Item : public QObject {
    Q_OBJECT
public:
    void setName(const QString&) { emit nameChanged(); }
    void setLevel(double level) { emit levelChanged(level); }
signals:
    void nameChanged();
    void levelChanged(double);
    void other();
};

}  // namespace

TEST(ObservationSet, ScopesPerObjectEndTheirObservationsOnly)
{
    // Held by pointer so that the test can destroy this sender while the set is still alive.
    auto a = std::make_unique<Item>();
    Item b;
    ObservationSet set;
    int fromA = 0, fromB = 0, levels = 0;
    EXPECT_TRUE(set.observeKey(a.get(), "name", [&] { ++fromA; }));
    // Keys of one object, with and without arguments, reach their own functions.
    EXPECT_TRUE(set.observeKey(a.get(), "level", [&] { ++levels; }));
    set.connect(a.get(), &Item::other, [&] { ++fromA; });
    EXPECT_TRUE(set.observeKey(&b, "name", [&] { ++fromB; }));
    EXPECT_FALSE(set.observeKey(&b, "missing", [] {}));
    // The key without a matching signal was refused and adds nothing: three observations on a and
    // one on b remain.
    EXPECT_EQ(set.count(), 4u);

    a->setLevel(0.5);
    EXPECT_EQ(levels, 1);
    EXPECT_EQ(fromA, 0);
    a->setName({});
    b.setName({});
    set.removeAll(&b);
    b.setName({});
    EXPECT_EQ(fromA, 1);
    EXPECT_EQ(fromB, 1);
    EXPECT_EQ(set.count(), 3u);
    EXPECT_FALSE(set.isObserving(&b));

    // A sender that goes away takes its connections along.
    a.reset();
    EXPECT_EQ(set.count(), 0u);
}

TEST(ToManyMirror, HandsBackTheObjectsEachChangeRemovedAndInserted)
{
    using P = std::shared_ptr<int>;
    const P x = std::make_shared<int>(1), y = std::make_shared<int>(2), z = std::make_shared<int>(3),
            w = std::make_shared<int>(4);
    using K = ToManyChange::Kind;
    // Builds sets with gaps, such as 0 and 2, which a single range cannot express.
    const auto indexes = [](std::initializer_list<IndexSet::Index> list) {
        IndexSet set;
        for (const IndexSet::Index i : list)
            set.addIndex(i);
        return set;
    };
    struct Case {
        const char* name;
        QList<P> before;
        ToManyChange change;
        QList<P> after;
        QList<P> removed;
        QList<P> inserted;
    };
    // Insertion indexes count in the after list, removal indexes in the before list: removing 0
    // and 2 from x, y, z, w takes out x and z. A range of 0 and 2 is a start and a length, so it
    // covers positions 0 and 1. Where the indexes do not lead from one list to the other, the
    // difference comes from comparing the lists: from x, z to w, y, z that is x out, w and y in.
    // Objects that merely change place are not reported.
    const Case cases[] = {
        {"insertion", {x, z}, {K::Insertion, IndexSet(1)}, {x, y, z}, {}, {y}},
        {"removal", {x, y, z}, {K::Removal, IndexSet(IndexSet::Range{0, 2})}, {z}, {x, y}, {}},
        {"replacement keeps what stayed", {x, y}, {K::Replacement, IndexSet(IndexSet::Range{0, 2})}, {y, w}, {x}, {w}},
        {"setting by identity", {x, y, z}, {K::Setting, {}}, {z, x}, {y}, {}},
        {"indexes that do not match resync", {x}, {K::Insertion, IndexSet(5)}, {x, w}, {}, {w}},
        {"removal past the end resyncs", {x}, {K::Removal, IndexSet(3)}, {}, {x}, {}},
        {"insertions at two places", {x, z}, {K::Insertion, indexes({0, 2})}, {y, x, w, z}, {}, {y, w}},
        {"removals at two places", {x, y, z, w}, {K::Removal, indexes({0, 2})}, {y, w}, {x, z}, {}},
        {"an insertion beside other objects resyncs", {x, z}, {K::Insertion, IndexSet(1)}, {w, y, z}, {x}, {w, y}},
        {"a removal beside other objects resyncs", {x, y, z}, {K::Removal, IndexSet(1)}, {z, x}, {y}, {}},
    };
    for (const Case& c : cases) {
        ToManyMirror<int> mirror;
        // The mirror needs its starting objects first, because apply reports the difference
        // against what it holds.
        mirror.reset(c.before);
        const auto delta = mirror.apply(c.change, c.after);
        EXPECT_EQ(delta.removed, c.removed) << c.name;
        EXPECT_EQ(delta.inserted, c.inserted) << c.name;
        EXPECT_EQ(mirror.objects(), c.after) << c.name;
        // Kept in blocks and shown the model's own block list: the same.
        ToManyBlockMirror<int> blocks;
        blocks.reset(BlockList<P>(c.before));
        const auto blockDelta = blocks.apply(c.change, BlockList<P>(c.after));
        EXPECT_EQ(blockDelta.removed, c.removed) << c.name;
        EXPECT_EQ(blockDelta.inserted, c.inserted) << c.name;
        EXPECT_EQ(blocks.objects().toList(), c.after) << c.name;
    }
}

#include "ObservationSetTest.moc"
