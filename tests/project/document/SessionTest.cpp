/*
 * Runs a workspace through model changes and compares its written property list, byte for byte,
 * before and after undo and redo. The fixture builds two filled layers, then change() draws one
 * mutation at a time from a seeded generator and ends the turn. Tests take written() as a
 * baseline, undo until nothing is left, and compare again. This works only if the setup leaves no
 * undo steps behind, so the setup code switches undo registration off around what it fills in.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "project/document/Label.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace DocumentTest;

namespace {

// A failed write is reported here but does not stop the test. Without that check two failed writes
// would both give empty data and compare as equal.
QByteArray written(const Workspace& workspace)
{
    PlatformError error;
    const QByteArray data = PropertyList::write(workspace.properties(), &error);
    EXPECT_FALSE(data.isEmpty());
    return data;
}

struct Session : WorkspaceFixture {
    QString key;
    std::mt19937 random{20261212};

    // The edits and the label go in with registration off. The tests undo until canUndo() is false
    // and expect the built state, so a recorded setup step would carry them past it. The disable
    // and enable calls must stay paired within the loop.
    Session()
    {
        document = documentWithAsset(48000, &key);
        workspace->setDocument(document);
        for (int l = 0; l < 2; ++l) {
            auto layer = addLayer(2, QStringLiteral("Layer %1").arg(l));
            undo().disableUndoRegistration();
            for (int c = 0; c < 2; ++c)
                for (int e = 0; e < 3; ++e) {
                    // In channel 1 the edits lie at 0.25, 2.25 and 4.25 and last 1.5, so the first
                    // ends at 1.75 and none overlap until change() moves them.
                    auto edit = makeEdit(e * 2.0 + c * 0.25, 1.5, 0.5);
                    edit->setAssetKey(key);
                    layer->objectInChannelsAtIndex(c)->insertObjectInEditsAtIndex(edit, e);
                }
            auto label = Label::labelOfType(QStringLiteral("marker"));
            label->setLocation(1.5);
            layer->insertLabels({label}, IndexSet(0));
            undo().enableUndoRegistration();
        }
        endTurn();
    }

    // Gives 0 to count - 1. The count must be at least 1, since the distribution needs a lower
    // bound no greater than its upper one; callers check for empty lists or add 1 first.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    // Whole thousandths from 0 to 4 inclusive: a draw of 1234 gives 1.234.
    double time() { return std::uniform_int_distribution<int>(0, 4000)(random) / 1000.0; }

    LayerPtr anyLayer() { return workspace->countOfLayers() ? workspace->objectInLayersAtIndex(pick(workspace->countOfLayers())) : nullptr; }
    ChannelPtr anyChannel()
    {
        auto layer = anyLayer();
        return layer && layer->countOfChannels() ? layer->objectInChannelsAtIndex(pick(layer->countOfChannels())) : nullptr;
    }
    // Null when the drawn channel is empty, even if another channel has edits. Callers must test
    // the result, and a change may then do nothing.
    EditPtr anyEdit()
    {
        auto channel = anyChannel();
        return channel && channel->countOfEdits() ? channel->editAt(pick(channel->countOfEdits())) : nullptr;
    }
    std::shared_ptr<Label> anyLabel()
    {
        auto layer = anyLayer();
        return layer && layer->countOfLabels() ? layer->objectInLabelsAtIndex(pick(layer->countOfLabels())) : nullptr;
    }

    // One random model change, as a command would make it.
    void change()
    {
        // The bound must equal the number of cases, here 0 to 21. A case added without raising it
        // would never be drawn.
        switch (pick(22)) {
        case 0: if (auto e = anyEdit()) e->setLocation(time()); break;
        case 1: if (auto e = anyEdit()) e->setLength(0.1 + time()); break;
        case 2: if (auto e = anyEdit()) e->setStart(time()); break;
        case 3: if (auto e = anyEdit()) e->setName(QStringLiteral("e%1").arg(pick(100))); break;
        case 4: if (auto e = anyEdit()) e->setGain(float(pick(10)) / 4); break;
        case 5: if (auto e = anyEdit()) { e->setEndFadeType(QStringLiteral("power")); e->setEndFadeLength(time() / 10); } break;
        case 6: if (auto e = anyEdit()) { e->setLocked(!e->isLocked()); e->setColorIndex(pick(7)); } break;
        // The index may equal the count, so with three edits a draw of 3 appends. It is drawn
        // apart from the edit's time, so list order and time order can differ.
        case 7: if (auto c = anyChannel()) { auto e = makeEdit(time(), 1); e->setAssetKey(key); c->insertObjectInEditsAtIndex(e, pick(int(c->countOfEdits()) + 1)); } break;
        case 8: if (auto c = anyChannel(); c && c->countOfEdits()) c->removeObjectFromEditsAtIndex(pick(int(c->countOfEdits()))); break;
        case 9: if (auto c = anyChannel()) { c->setName(QStringLiteral("c%1").arg(pick(50))); c->setOutputChannelIndexes({pick(4)}); } break;
        case 10: if (auto c = anyChannel()) c->deleteRange({time(), time() / 4}); break;
        case 11: if (auto c = anyChannel()) c->resetCrossfadesForEditsAtIndexes(IndexSet(IndexSet::Range{0, c->countOfEdits()})); break;
        case 12: if (auto l = anyLayer()) l->setName(QStringLiteral("L%1").arg(pick(50))); break;
        case 13: if (auto l = anyLayer()) l->setLayeringType(pick(2) ? QStringLiteral("ring") : QStringLiteral("subtract")); break;
        case 14: workspace->insertLayers({makeLayer(1 + pick(2), workspace->nameForNewLayer())}, IndexSet(pick(int(workspace->countOfLayers()) + 1))); break;
        // The guard keeps at least one layer, so later draws still have something to work on.
        case 15: if (workspace->countOfLayers() > 1) workspace->removeLayersAtIndexes(IndexSet(pick(int(workspace->countOfLayers())))); break;
        case 16: if (workspace->countOfLayers() > 1) workspace->moveLayers({workspace->objectInLayersAtIndex(0)}, IndexSet(workspace->countOfLayers() - 1)); break;
        case 17: if (auto l = anyLabel()) { l->setLocation(time()); l->setType(pick(2) ? QStringLiteral("region") : QStringLiteral("cue")); } break;
        // Two draws in three give a string with a space at each end, which undo and redo must
        // keep; the third gives an invalid QVariant.
        case 18: if (auto l = anyLabel()) l->setValueForUndefinedKey(pick(3) ? QVariant(QStringLiteral(" isrc%1 ").arg(pick(9))) : QVariant(), QStringLiteral("isrc")); break;
        case 19: workspace->setMetadataValue(QStringLiteral("Title %1").arg(pick(9)), QStringLiteral("title")); break;
        case 20: workspace->setNumberOfChannels(quint64(pick(8))); workspace->setRulerGridOffset(time()); break;
        case 21: if (auto l = anyLayer(); l && l->countOfChannels() > 1) l->removeChannelsAtIndexes(IndexSet(0)); break;
        }
        endTurn();
    }
};

}  // namespace

TEST(Session, FiftyRandomChangesUndoAndRedoByteForByte)
{
    for (int seed = 0; seed < 8; ++seed) {
        Session s;
        // The generator is reseeded after construction, so the seed in a failure message is enough
        // to repeat that run's draws.
        s.random.seed(seed);
        const QByteArray start = written(*s.workspace);
        for (int i = 0; i < 50; ++i)
            s.change();
        const QByteArray end = written(*s.workspace);
        // If the changes had cancelled out or done nothing, the undo comparison below would prove
        // nothing.
        ASSERT_NE(start, end) << seed;
        int steps = 0;
        // Undoes until the stack is empty instead of 50 times, because a change that found no
        // object to act on need not have left a step.
        while (s.undo().canUndo()) {
            s.undo().undo();
            ++steps;
        }
        EXPECT_EQ(written(*s.workspace), start) << "seed " << seed << " after " << steps << " undo steps";
        while (s.undo().canRedo())
            s.undo().redo();
        EXPECT_EQ(written(*s.workspace), end) << "seed " << seed;

    }
}

TEST(Session, SavedFormReadsBackAndObjectsOutsideAWorkspaceRecordNothing)
{
    Session s;
    for (int i = 0; i < 20; ++i)
        s.change();
    const QVariantMap saved = s.workspace->properties();
    auto read = Workspace::workspace();
    read->setProperties(saved);
    EXPECT_EQ(written(*read), written(*s.workspace));
    // A layer read from a dictionary but never inserted records nothing.
    auto loose = Layer::layer();
    // A missing layer would turn into an empty map here, and the channel count check below then
    // stops the test before index 0 is used.
    loose->setProperties(saved.value("layers").toList().value(0).toMap());
    ASSERT_GT(loose->countOfChannels(), 0);
    auto channel = loose->objectInChannelsAtIndex(0);
    // With no undo manager to record into, the changes below must still take effect, which the
    // location of 3 confirms.
    EXPECT_EQ(channel->undoManager(), nullptr);
    channel->setName(QStringLiteral("free"));
    channel->insertObjectInEditsAtIndex(makeEdit(0, 1), 0);
    channel->editAt(0)->setLocation(3);
    EXPECT_EQ(loose->objectInChannelsAtIndex(0)->editAt(0)->location(), 3.0);
    // Covers the reading too: setProperties() ran on this workspace with registration left on, and
    // still there is nothing to undo.
    EXPECT_FALSE(read->undoManager()->canUndo());
}

namespace {

// A workspace read from a saved form with one layer, as a document opens it.
WorkspacePtr readWorkspace(const QVariantMap& layer)
{
    auto workspace = Workspace::workspace();
    // Registration is off only during the read, so a later undo loop stops at the read form while
    // changes made afterwards are recorded.
    workspace->undoManager()->disableUndoRegistration();
    workspace->setProperties({{"layers", QVariantList{layer}}});
    workspace->undoManager()->enableUndoRegistration();
    return workspace;
}

// Wraps the item as the sole metadata entry of one marker, in a layer saved without a channels
// entry.
QVariantMap layerWithLabel(const QVariantMap& item)
{
    const QVariantMap label{{"class", "Label"}, {"type", "marker"}, {"location", 1.0}, {"length", 0.0},
                            {"metadata", QVariantList{item}}};
    return {{"name", "Read"}, {"labels", QVariantList{label}}};
}

}  // namespace

// Saved forms whose changes once undid to something else than was read.
TEST(Session, UndoGivesBackTheReadFormExactly)
{
    const auto firstLabel = [](Workspace& w) { return w.objectInLayersAtIndex(0)->objectInLabelsAtIndex(0); };
    const struct {
        const char* name;
        QVariantMap layer;
        std::function<void(Workspace&)> change;
    } cases[] = {
        {"label item of another class takes a value of another type",
         layerWithLabel({{"class", "QBLAudioLabelMetadataItem"}, {"key", "isrc"}, {"value", "ABC"}}),
         [&](Workspace& w) { firstLabel(w)->setValueForUndefinedKey(2.5, QStringLiteral("isrc")); }},
        {"bottom layer that does not add, and the destination, removed",
         {{"name", "Read"}, {"layeringType", "ring"}, {"destination", true}},
         [](Workspace& w) { w.removeLayersAtIndexes(IndexSet(0)); }},
    };
    for (const auto& c : cases) {
        auto workspace = readWorkspace(c.layer);
        // The baseline is what the workspace writes after reading, not the literal map, so
        // differences made by the reading itself do not count.
        const QByteArray read = written(*workspace);
        c.change(*workspace);
        endTurn();
        // Without a recorded step the loop below would not run, and the comparison could pass on a
        // change that was never undone.
        ASSERT_TRUE(workspace->undoManager()->canUndo()) << c.name;
        while (workspace->undoManager()->canUndo())
            workspace->undoManager()->undo();
        EXPECT_EQ(written(*workspace), read) << c.name;
    }
}
