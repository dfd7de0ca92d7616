// Geometry of the layer tree: frames, anchors, autoresizing, hit testing and
// conversions, all in y-up points.
#include "platform/ui/GraphicsLayer.h"

#include <gtest/gtest.h>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// The tolerance absorbs rounding: a turn by M_PI / 2 leaves tiny residues where the exact sine or
// cosine would be 0 or 1.
void expectNear(QPointF actual, QPointF expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

void expectNear(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

} // namespace

TEST(GraphicsLayerGeometry, FrameAndAnchorRoundTrips)
{
    struct Case {
        const char* name;
        std::optional<QPointF> anchorBefore;
        QRectF bounds;  // before the frame is set
        std::optional<QPointF> anchorAfter;
        QPointF position;
        QRectF frame;
        QRectF boundsAfter;
    };
    // Position is the frame's origin plus the anchor times its size. The default anchor is the
    // middle, so x is 10 + 0.5 * 40 = 30 and y is 20 + 0.5 * 30 = 35; with anchor (1, 1) it is
    // (50, 50).
    const QRectF f(10, 20, 40, 30);
    const Case cases[] = {
        {"default anchor", {}, {}, {}, {30, 35}, f, {0, 0, 40, 30}},
        {"anchor after frame keeps the position", {}, {}, QPointF(0, 0), {30, 35}, {30, 35, 40, 30}, {0, 0, 40, 30}},
        {"anchor (0, 0) before frame", QPointF(0, 0), {}, {}, {10, 20}, f, {0, 0, 40, 30}},
        {"anchor (1, 1) before frame", QPointF(1, 1), {}, {}, {50, 50}, f, {0, 0, 40, 30}},
        {"bounds origin kept", {}, {5, -5, 1, 1}, {}, {30, 35}, f, {5, -5, 40, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = GraphicsLayer::layer();
        layer->setBounds(c.bounds);
        // The order around setFrame matters. An anchor set before it decides which position the
        // frame yields, while one set afterwards leaves the position alone and moves the frame
        // instead: anchor (0, 0) puts the frame's origin at (30, 35).
        if (c.anchorBefore)
            layer->setAnchorPoint(*c.anchorBefore);
        layer->setFrame(f);
        if (c.anchorAfter)
            layer->setAnchorPoint(*c.anchorAfter);
        expectNear(layer->position(), c.position);
        expectNear(layer->frame(), c.frame);
        // Setting the frame changes only the size of the bounds, so an origin of (5, -5) survives
        // it.
        expectNear(layer->bounds(), c.boundsAfter);
    }
}

TEST(GraphicsLayerGeometry, TransformTurnsAboutTheAnchor)
{
    auto layer = GraphicsLayer::layer();
    layer->setBounds(QRectF(0, 0, 40, 10));
    layer->setPosition(QPointF(100, 50));
    layer->setTransform(QTransform().rotateRadians(M_PI / 2));
    // Counter-clockwise in y-up points: the long side now stands upright.
    expectNear(layer->frame(), QRectF(95, 30, 10, 40));
    // The point (40, 5) lies 20 to the right of the anchor at (20, 5). The quarter turn makes that
    // 20 upwards, and adding the position (100, 50) gives (100, 70). A null target means the space
    // outside the topmost layer.
    expectNear(layer->convertPointToLayer(QPointF(40, 5), nullptr), QPointF(100, 70));
}

// The width grows by 50 and the height by 20, and each axis splits its change equally among its
// flexible parts, not in proportion to their sizes. Width with the right margin takes 25 each, so
// 30 becomes 55; three flexible vertical parts take 20 / 3 each, moving y from 20 to 26.67 and the
// height from 40 to 46.67.
TEST(GraphicsLayerGeometry, AutoresizingSharesTheChangeAmongFlexibleParts)
{
    struct Case {
        unsigned mask;
        QRectF frame;
    };
    // Superlayer 100 x 100 -> 150 x 120; the child starts at {10, 20, 30, 40}.
    const Case cases[] = {
        {kCALayerNotSizable, {10, 20, 30, 40}},
        {kCALayerMinXMargin, {60, 20, 30, 40}},
        {kCALayerWidthSizable, {10, 20, 80, 40}},
        {kCALayerMaxXMargin, {10, 20, 30, 40}},
        {kCALayerMinYMargin, {10, 40, 30, 40}},
        {kCALayerHeightSizable, {10, 20, 30, 60}},
        {kCALayerMaxYMargin, {10, 20, 30, 40}},
        {kCALayerWidthSizable | kCALayerMaxXMargin, {10, 20, 55, 40}},
        {kCALayerMinXMargin | kCALayerMaxXMargin, {35, 20, 30, 40}},
        {kCALayerMinYMargin | kCALayerHeightSizable | kCALayerMaxYMargin, {10, 26.666666666666668, 30, 46.666666666666664}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        auto parent = GraphicsLayer::layer();
        parent->setFrame(QRectF(0, 0, 100, 100));
        auto child = GraphicsLayer::layer();
        child->setFrame(QRectF(10, 20, 30, 40));
        child->setAutoresizingMask(c.mask);
        parent->addSublayer(child);
        // The child must already be attached with its mask set, because the resize is worked out
        // from the change between the parent's old and new bounds at this call.
        parent->setBounds(QRectF(0, 0, 150, 120));
        expectNear(child->frame(), c.frame);
    }
}

namespace {

// A container that only its sublayers answer for.
class ContainerLayer final : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF point) override
    {
        GraphicsLayer* hit = GraphicsLayer::hitTest(point);
        // Returning null for itself lets the superlayer's search go on to whatever lies behind the
        // container, while a hit on a sublayer passes through unchanged.
        return hit == this ? nullptr : hit;
    }
};

} // namespace

TEST(GraphicsLayerGeometry, HitTesting)
{
    // Keys are raw pointers, valid for the whole test because the tree under root holds the
    // layers, including those whose shared pointer is only a temporary here.
    QHash<const GraphicsLayer*, QString> names;
    auto make = [&](std::shared_ptr<GraphicsLayer> l, const char* name, QRectF frame) {
        l->setFrame(frame);
        names[l.get()] = QString::fromLatin1(name);
        return l;
    };
    auto root = make(GraphicsLayer::layer(), "root", {0, 0, 400, 200});
    auto under = make(GraphicsLayer::layer(), "under", {0, 0, 100, 100});
    auto hidden = make(GraphicsLayer::layer(), "hidden", {0, 0, 100, 100});
    hidden->setHidden(true);
    hidden->addSublayer(make(GraphicsLayer::layer(), "childOfHidden", {0, 0, 100, 100}));
    root->addSublayer(under);
    // Added after "under" and with the same frame, the hidden layer lies in front of it, so a hit
    // on "under" shows that it was skipped.
    root->addSublayer(hidden);

    auto container = make(std::make_shared<ContainerLayer>(), "container", {100, 0, 100, 100});
    container->addSublayer(make(GraphicsLayer::layer(), "box", {10, 10, 20, 20}));
    root->addSublayer(container);

    auto clip = make(GraphicsLayer::layer(), "clip", {200, 0, 50, 50});
    clip->setMasksToBounds(true);
    // In root's coordinates the overhang covers 225 to 275 on both axes, but the clip ends at 250.
    // So (230, 30) hits it and (260, 60) lies in its frame yet falls through to root.
    clip->addSublayer(make(GraphicsLayer::layer(), "overhang", {25, 25, 50, 50}));
    root->addSublayer(clip);
    auto loose = make(GraphicsLayer::layer(), "loose", {200, 100, 50, 50});
    // The same overhang without clipping: it covers x 225 to 275 and y 125 to 175, so (260, 160)
    // still hits it although it is outside "loose" itself.
    loose->addSublayer(make(GraphicsLayer::layer(), "looseOverhang", {25, 25, 50, 50}));
    root->addSublayer(loose);

    auto turned = make(GraphicsLayer::layer(), "turned", {0, 0, 40, 10});
    // This follows the frame, which had put the position at (20, 5). The turned layer now covers x
    // 315 to 325 and y 30 to 70; unturned it would reach from x 300 to 340, which is why (335, 50)
    // tells the two apart.
    turned->setPosition(QPointF(320, 50));
    turned->setTransform(QTransform().rotateRadians(M_PI / 2));
    root->addSublayer(turned);

    const std::pair<QPointF, const char*> cases[] = {
        {{50, 50}, "under"},            // past a hidden layer and its sublayers
        {{115, 15}, "box"},             // the container's sublayer
        {{150, 50}, "root"},            // the container itself answers nothing
        {{230, 30}, "overhang"},        // inside the clipping layer
        {{260, 60}, "root"},            // the overhang outside the clip
        {{260, 160}, "looseOverhang"},  // not clipped
        {{320, 65}, "turned"},          // inside the turned layer
        {{335, 50}, "root"},            // where it would be unturned
        {{500, 50}, ""},                // outside everything
    };
    for (const auto& [point, expected] : cases) {
        SCOPED_TRACE(expected);
        const GraphicsLayer* hit = root->hitTest(point);
        // An empty expected name stands for no hit at all, as for a point beyond root's width of
        // 400.
        EXPECT_EQ(hit ? names.value(hit) : QString(), QString::fromLatin1(expected));
    }
}

TEST(GraphicsLayerGeometry, ConversionsAcrossThreeLevels)
{
    auto root = GraphicsLayer::layer();
    root->setFrame(QRectF(0, 0, 200, 200));
    auto a = GraphicsLayer::layer();
    a->setAnchorPoint(QPointF(0, 0));
    a->setBounds(QRectF(0, 0, 100, 100));
    a->setPosition(QPointF(10, 20));
    auto b = GraphicsLayer::layer();
    b->setAnchorPoint(QPointF(0, 0));
    // A point in b therefore maps to a by subtracting (5, 5) and adding (30, 40), and to root by
    // adding (10, 20) as well: in all, (35, 55) is added.
    b->setBounds(QRectF(5, 5, 50, 50));  // b's (5, 5) sits at its position
    b->setPosition(QPointF(30, 40));
    auto c = GraphicsLayer::layer();
    c->setBounds(QRectF(0, 0, 10, 10));
    c->setPosition(QPointF(15, 15));
    c->setTransform(QTransform().rotateRadians(M_PI / 2));
    auto d = GraphicsLayer::layer();  // another branch
    d->setFrame(QRectF(150, 150, 20, 20));
    root->addSublayer(a);
    a->addSublayer(b);
    b->addSublayer(c);
    root->addSublayer(d);

    // This is c's anchor, so the turn leaves it in place: its position (15, 15) in b plus (35, 55)
    // gives (50, 70).
    expectNear(c->convertPointToLayer(QPointF(5, 5), root.get()), QPointF(50, 70));
    expectNear(c->convertPointToLayer(QPointF(10, 5), root.get()), QPointF(50, 75));  // right middle turned up
    expectNear(c->convertPointToLayer(QPointF(10, 5), nullptr), QPointF(50, 75));
    // Between branches the point goes up to the common ancestor and down again: (50, 75) in root
    // less d's origin (150, 150).
    expectNear(c->convertPointToLayer(QPointF(10, 5), d.get()), QPointF(-100, -75));
    expectNear(a->convertPointFromLayer(QPointF(10, 5), c.get()), QPointF(40, 55));
    // Round trips in both directions.
    const QPointF p(3, 7);
    expectNear(c->convertPointFromLayer(c->convertPointToLayer(p, d.get()), d.get()), p);
    expectNear(d->convertPointToLayer(c->convertPointToLayer(p, d.get()), c.get()), p);
    // The square turns onto itself about its centre, which is (40, 50) in a, so its corner lands
    // at (35, 45).
    expectNear(c->convertRectToLayer(QRectF(0, 0, 10, 10), a.get()), QRectF(35, 45, 10, 10));
    expectNear(c->convertRectToLayer(c->convertRectFromLayer(QRectF(35, 45, 10, 10), a.get()), a.get()), QRectF(35, 45, 10, 10));
}

TEST(GraphicsLayerGeometry, MovingInTheSuperlayerKeepsEveryOtherLayerInOrder)
{
    // Moves shift the entries between the two places: every layer stays held
    // exactly once, with its owner and index.
    const struct {
        std::size_t from, to;
        std::vector<int> order;
    } cases[] = {
        {1, 4, {0, 2, 3, 4, 1, 5}}, {4, 1, {0, 4, 1, 2, 3, 5}}, {0, 5, {1, 2, 3, 4, 5, 0}},
        {5, 0, {5, 0, 1, 2, 3, 4}}, {2, 2, {0, 1, 2, 3, 4, 5}}, {3, 99, {0, 1, 2, 4, 5, 3}},
    };
    for (const auto& c : cases) {
        auto parent = GraphicsLayer::layer();
        std::vector<std::shared_ptr<GraphicsLayer>> children;
        for (int i = 0; i < 6; ++i) {
            children.push_back(GraphicsLayer::layer());
            parent->addSublayer(children.back());
        }
        children[c.from]->moveInSuperlayer(c.to);
        ASSERT_EQ(parent->sublayers().size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const auto& child = children[std::size_t(c.order[i])];
            EXPECT_EQ(parent->sublayers()[i], child) << c.from << " to " << c.to << " at " << i;
            EXPECT_EQ(child->superlayer(), parent.get());
            EXPECT_EQ(child->indexInSuperlayer(), i);
            // One reference is held by the children vector and one by the parent. The loop binds
            // child by reference so that it does not add a third.
            EXPECT_EQ(child.use_count(), 2);
        }
    }
}

TEST(GraphicsLayerGeometry, LongListsKeepTheirOrderThroughEveryChange)
{
    // Lists long enough to be held in blocks, grown and shrunk across the
    // block boundaries, against a plain vector doing the same.
    auto parent = GraphicsLayer::layer();
    parent->setFrame(QRectF(0, 0, 10, 10));
    std::vector<std::shared_ptr<GraphicsLayer>> expected;
    // A fixed seed repeats the same sequence of changes on each run, so a failing step number can
    // be reproduced.
    std::minstd_rand random(7);
    // The count must not be zero, since it is the divisor.
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    const auto made = [] {
        auto l = GraphicsLayer::layer();
        // The frame fills the parent, so each layer covers (5, 5) and the hit test in the check
        // depends on order alone.
        l->setFrame(QRectF(0, 0, 10, 10));
        return l;
    };
    const auto check = [&](int step) {
        // The sizes must agree before the comparison below, which walks the sublayers for as many
        // entries as are expected. A failed assertion leaves only this lambda, not the test.
        ASSERT_EQ(parent->sublayers().size(), expected.size()) << step;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), parent->sublayers().begin())) << step;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(expected[i]->indexInSuperlayer(), i) << step;
        // Hit tests go front to back: the last one takes the click.
        EXPECT_EQ(parent->hitTest(QPointF(5, 5)), expected.empty() ? parent.get() : expected.back().get()) << step;
    };
    // Grows to about 300, moves, then shrinks to a few and grows again.
    for (int step = 0; step < 3000; ++step) {
        const int phase = step / 600;  // 0, 2, 4 grow; 1 moves; 3 shrinks
        const std::size_t n = expected.size();
        // Below 300 entries a growing phase inserts on each step; from there on only about one
        // step in three does, and the others remove or move.
        const bool grow = phase % 2 == 0 && (n < 300 || random() % 3 == 0);
        const bool shrink = phase == 3 && n > 3 && random() % 4 != 0;
        // An empty list always takes an insertion, because the other branches pick from n entries.
        if (n == 0 || grow) {
            // One more place than there are entries, so that appending at the end is covered too.
            const std::size_t at = pick(n + 1);
            auto l = made();
            parent->insertSublayer(l, at);
            expected.insert(expected.begin() + std::ptrdiff_t(at), l);
        } else if (shrink || random() % 5 == 0) {
            const std::size_t at = pick(n);
            // The layer leaves the parent first, while the vector still provides the pointer and
            // keeps it alive.
            expected[at]->removeFromSuperlayer();
            expected.erase(expected.begin() + std::ptrdiff_t(at));
        } else {
            const std::size_t from = pick(n), to = pick(n);
            expected[from]->moveInSuperlayer(to);
            auto l = expected[from];
            // Erasing before inserting gives the index the same meaning as in the move: the place
            // in the finished list. The largest pick, n - 1, is then the end of the shortened
            // vector and still valid.
            expected.erase(expected.begin() + std::ptrdiff_t(from));
            expected.insert(expected.begin() + std::ptrdiff_t(to), l);
        }
        // Checking walks the whole list, so it runs on every 97th step and on the last step of
        // each phase, such as 599.
        if (step % 97 == 0 || step % 600 == 599)
            check(step);
    }
    check(-1);
    // Bulk changes of a long list.
    std::vector<GraphicsLayer*> leaving;
    // Raw pointers suffice because the expected list still owns these layers during the bulk
    // removal.
    for (std::size_t i = 0; i < expected.size(); i += 3)
        leaving.push_back(expected[i].get());
    GraphicsLayer::removeFromSuperlayers(leaving);
    // Layers that lost their superlayer are dropped from the model, which keeps the survivors in
    // their old order for the check.
    std::erase_if(expected, [&](const auto& l) { return l->superlayer() == nullptr; });
    check(-2);
    std::reverse(expected.begin(), expected.end());
    for (int i = 0; i < 100; ++i)
        expected.push_back(made());
    // The new list mixes layers the parent already holds, now reversed, with 100 that have no
    // superlayer yet.
    parent->setSublayers(expected);
    check(-3);
    // After replacement each layer is again held just twice, by the vector and by the parent, so
    // neither the bulk changes nor the earlier moves left a reference behind.
    for (const auto& l : expected)
        EXPECT_EQ(l.use_count(), 2);
}
