/*
 * Tests the workspace's master layer, which shares the Layer interface but has no channels,
 * arrangement or fader. The first test sets its fixed values by several routes and checks that
 * they hold while the level is taken. The second follows its range from the workspace and its rate
 * from the output connection of a stream, found through a lookup installed by StreamLookupScope.
 * The last checks how scripts refer to it and what a copy carries over.
 */
#include "DocumentTestSupport.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

// Installs a stream lookup for the length of a test.
struct StreamLookupScope : ScopedSetting<MasterLayer::StreamLookup> {
    explicit StreamLookupScope(MasterLayer::StreamLookup lookup)
        : ScopedSetting(&MasterLayer::setStreamLookup, std::move(lookup))
    {
    }
};

}  // namespace

TEST(MasterLayer, NameColourAndDestinationStayFixedWhateverSetsThem)
{
    WorkspaceFixture f;
    const auto master = f.workspace->masterLayer();
    const QString name = QBLLocalizedString(QStringLiteral("Layer_masterLayer"));
    ASSERT_NE(name, QStringLiteral("Layer_masterLayer"));  // the text is in the strings table
    EXPECT_EQ(master->name(), name);

    // Through the layer's interface, as the workspace, pasteboard and
    // pane code holding a plain layer reach it.
    Layer& layer = *master;
    layer.setName(QStringLiteral("Other"));
    layer.setColorIndex(3);
    layer.setColorTitle(QBLLocalizedString(QStringLiteral("Color_red")));
    layer.setDestination(true);
    // The same map holds refused and accepted keys: name, colour and destination are ignored, but
    // level must still be taken.
    layer.setProperties({{"name", "Other"}, {"colorIndex", 3}, {"destination", true}, {"level", 0.5}});
    // The way scripts set them.
    EXPECT_TRUE(master->setProperty("name", QStringLiteral("Other")));
    master->setProperty("destination", true);
    master->setProperty("colorIndex", 3);

    EXPECT_EQ(layer.name(), name);
    EXPECT_EQ(layer.colorIndex(), 0u);
    EXPECT_FALSE(layer.isDestination());
    EXPECT_EQ(layer.level(), 0.5f);  // the layer-wide keys are taken
    const QVariantMap p = layer.properties();
    EXPECT_EQ(p.value("name"), name);
    EXPECT_FALSE(p.value("destination").toBool());
    // Checked first because a missing key would also read as 0 on the next line.
    ASSERT_TRUE(p.contains("colorIndex"));
    EXPECT_EQ(p.value("colorIndex").toULongLong(), 0u);
    EXPECT_FALSE(p.contains("arrangement"));
    EXPECT_EQ(master->countOfChannels(), 0);
    // With no audio of its own the master layer returns null here, so code holding a plain Layer
    // has to allow for it.
    EXPECT_EQ(master->arrangement(), nullptr);
    EXPECT_EQ(master->faderProcessor(), nullptr);
    EXPECT_EQ(master->hingeOutputConnection(), nullptr);
}

TEST(MasterLayer, RangeIsTheWorkspaceAndRateTheOutputs)
{
    WorkspaceFixture f;
    const std::shared_ptr<Layer> master = f.workspace->masterLayer();
    EXPECT_EQ(master->location(), 0);
    EXPECT_EQ(master->length(), 0);
    auto layer = f.addLayer(1);
    // The edit runs from 2 to 5, which makes the workspace 5 long. The master layer covers it from
    // 0, not from the first edit.
    layer->objectInChannelsAtIndex(0)->insertEdits({makeEdit(2, 3)}, IndexSet(0));
    endTurn();
    ASSERT_EQ(f.workspace->length(), 5);
    EXPECT_EQ(master->location(), 0);
    EXPECT_EQ(master->length(), 5);

    // No stream yet: no rate.
    EXPECT_EQ(master->sampleRate(), 0);
    auto stream = std::make_shared<QBLAudioStream>();
    auto output = std::make_shared<QBLAudioConnection>();
    // The rate is taken from the connection with this identifier; once it is removed from the
    // stream, the rate is 0 again.
    output->setIdentifier(QStringLiteral("routerToOutput"));
    output->setSampleRate(44100);
    stream->addConnectionsObject(output);
    const WorkspaceDocument* asked = nullptr;
    // Noting the document that was passed in shows that the master layer asks for its own
    // workspace's stream.
    StreamLookupScope scope([&](const WorkspaceDocument& document) {
        asked = &document;
        return stream;
    });
    EXPECT_EQ(master->sampleRate(), 44100);
    EXPECT_EQ(asked, f.document.get());
    // The new rate must show at once, so the value is read from the connection on each call and
    // not kept.
    output->setSampleRate(96000);
    EXPECT_EQ(master->sampleRate(), 96000);
    stream->removeConnectionsObject(output);
    EXPECT_EQ(master->sampleRate(), 0);
    // Without a document there is no stream to ask.
    f.workspace->setDocument(nullptr);
    // The connection is back and the lookup still installed, so the 0 can only come from the
    // missing document.
    stream->addConnectionsObject(output);
    EXPECT_EQ(master->sampleRate(), 0);
}

TEST(MasterLayer, SpecifierIsTheWorkspacesKeyAndCopyStaysAMasterLayer)
{
    WorkspaceFixture f;
    const auto master = f.workspace->masterLayer();
    const auto specifier = master->objectSpecifier();
    ASSERT_TRUE(specifier);
    EXPECT_EQ(specifier->key(), QStringLiteral("masterLayer"));
    EXPECT_EQ(specifier->form(), ScriptSpecifier::Form::Property);
    EXPECT_EQ(specifier->container()->key(), f.workspace->objectSpecifier()->key());
    // A master layer that its workspace does not hold names nothing.
    EXPECT_EQ(MasterLayer::masterLayer()->objectSpecifier(), nullptr);

    auto label = Label::labelOfType(QStringLiteral("marker"));
    label->setLocation(1.5);
    master->insertLabels({label}, IndexSet(0));
    master->setLevel(0.25f);
    const auto copy = master->copy();
    ASSERT_TRUE(std::dynamic_pointer_cast<MasterLayer>(copy));
    EXPECT_EQ(copy->countOfLabels(), 1);
    // The label is copied, not shared: a different object at the same location.
    EXPECT_NE(copy->objectInLabelsAtIndex(0), label);
    EXPECT_EQ(copy->objectInLabelsAtIndex(0)->location(), 1.5);
    EXPECT_EQ(copy->level(), 0.25f);
    // The copy matches in all its saved properties except current, which is expected to be false
    // in the copy whatever the original has.
    QVariantMap expected = master->properties();
    expected.insert(QStringLiteral("current"), false);
    EXPECT_EQ(copy->properties(), expected);
}
