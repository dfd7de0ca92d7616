// The layer mixer renders 1,000 blocks without allocating, while its layers
// change type and switch on and off between blocks.

#include "project/document/Layer.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

// Six layers are mixed from six sources, and the whole graph is pulled on the test's own thread.
// The counter is on during a pull only, so building the graph and changing the layers may allocate
// freely.
TEST(LayerMixerRendering, ThousandBlocksAllocateNothing)
{
    constexpr int Layers = 6;
    QVariantList buses;
    QVariantList processors{processorEntry(
        "GraphTestOfflineHead", "head", {{"isRenderHead", true}, {"numberOfChannels", quint64(2)}, {"maxFrames", quint64(512)}})};
    QVariantList connections{connectionEntry("out", "mixer", "head")};
    QList<std::shared_ptr<Layer>> layers;
    for (int i = 0; i < Layers; ++i) {
        const QString n = QString::number(i);
        buses.append(QVariantMap{{"identifier", "in" + n}});
        processors.append(processorEntry("GraphTestSource", "s" + n));
        // The connection names its destination by the identifier of a mixer bus, so "in" + n here
        // has to match the identifier put in `buses` for the same n.
        connections.append(connectionEntry("c" + n, "s" + n, "in" + n));
        layers.append(Layer::layer());
    }
    processors.append(processorEntry("LayerMixerAudioProcessor", "mixer", {{"inputBuses", buses}}));
    auto stream = QBLAudioStream::withDescription(description(processors, connections));
    ASSERT_TRUE(stream);
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    auto mixer = std::dynamic_pointer_cast<LayerMixerAudioProcessor>(stream->processorWithIdentifier("mixer"));
    ASSERT_TRUE(head && mixer);
    mixer->setLayerCollection(LayerCollection::ofLayers(layers));
    ASSERT_TRUE(stream->initialize());

    const QString types[] = {"add", "subtract", "ring", "other"};
    long counted = 0;
    for (int block = 0; block < 1000; ++block) {
        // Model changes happen on the owner's side, outside the count.
        if (block % 7 == 0) {
            // Seven has no factor in common with 6 or 4, so the changes go through all the layers
            // and all the types: block 7 gives layer 1 the type "other", block 14 gives layer 2
            // "ring".
            auto& layer = *layers[block % Layers];
            layer.setLayeringType(types[block % 4]);
            layer.setEnabled(block % 3 != 0);
        }
        const long before = CountingAllocator::allocations();
        CountingAllocator::setCounting(true);
        // The 512 is the head's maxFrames, so full blocks take turns with shorter ones.
        head->pull(block % 2 ? 512 : 300);
        CountingAllocator::setCounting(false);
        counted += CountingAllocator::allocations() - before;
    }
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(stream->uninitialize());
}
