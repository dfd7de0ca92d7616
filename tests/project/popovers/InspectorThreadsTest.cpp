// For the thread sanitizer: the layer plays on the null device while its
// level slider is dragged in the layer popover and its fade is edited in
// the fade popover; every change waits for the device to render after it,
// so the interface's writes and the render thread's reads overlap however
// slow the machine.

#include "InspectorTestSupport.h"
#include "PopoverTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/QBLSlider.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/popovers/FadePopoverContent.h"
#include "project/popovers/LayerPopoverContent.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

TEST(InspectorThreads, ALayerPlaysWhileItsLevelIsDraggedAndItsFadeEdited)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 128;
    config.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        cycles.fetch_add(1, std::memory_order_relaxed);
    });
    {
        InspectorFixture f;
        ASSERT_TRUE(f.fade);
        // The edits from the start, so the layer sounds from the first cycle.
        for (const auto& edit : f.edits)
            edit->setLocation(0);
        // And the asset again after them, long enough to play through
        // however slow the machine (the thread sanitizer slows the interface
        // far more than the device's clock).
        for (qsizetype c = 0; c < f.edits.size(); ++c) {
            QList<EditPtr> more;
            for (int k = 1; k < 200; ++k) {
                auto edit = Edit::edit();
                edit->setAssetKey(f.edits[c]->assetKey());
                edit->setLocation(2.0 * k);
                edit->setLength(2);
                more.append(edit);
            }
            f.layer->objectInChannelsAtIndex(c)->insertEdits(more, IndexSet(IndexSet::Range{1, more.size()}));
        }
        const auto curve = std::dynamic_pointer_cast<Automation>(f.fade->objectInAutomationsAtIndex(0));
        ASSERT_TRUE(curve);

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        stream->playWithInstructions(PlaybackInstructions());
        ASSERT_TRUE(stream->isPlaying());
        const auto rendered = [&] {
            const int seen = cycles.load();
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen; }));
        };

        // The level dragged from its knob to the left end and halfway back,
        // one move per rendered cycle.
        auto layerContent = std::dynamic_pointer_cast<LayerPopoverContent>(f.opener->open(
            QStringLiteral("LayerPopoverContent"),
            [&](ViewController& c) {
                auto& content = static_cast<LayerPopoverContent&>(c);
                content.setDocument(f.document);
                content.setWorkspace(f.workspace);
                content.setLayer(f.layer);
            },
            [](ViewController& c) {
                auto& content = static_cast<LayerPopoverContent&>(c);
                content.setLayer(nullptr);
                content.setWorkspace(nullptr);
                content.setDocument(nullptr);
            }));
        ASSERT_TRUE(layerContent);
        QBLSlider* slider = layerContent->levelSlider();
        const QPoint start = slider->knobRect().center();
        sendMouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
        constexpr int kMoves = 30;
        for (int i = 1; i <= kMoves; ++i) {
            const int x = i <= kMoves / 2 ? start.x() - start.x() * i * 2 / kMoves
                                          : start.x() * (i - kMoves / 2) / kMoves;
            sendMouse(slider, QEvent::MouseMove, QPoint(x, start.y()), Qt::LeftButton);
            f.endTurn();
            rendered();
        }
        sendMouse(slider, QEvent::MouseButtonRelease, QPoint(start.x() / 2, start.y()), Qt::NoButton);
        f.endTurn();
        EXPECT_FALSE(f.layer->suspendUndo());
        EXPECT_LT(f.layer->level(), 1.0f);
        f.popover().close();

        // The fade: -∞ off and on, its gain, its shape, its length.
        auto fadeContent = std::dynamic_pointer_cast<FadePopoverContent>(f.opener->open(
            QStringLiteral("FadePopoverContent"),
            [&](ViewController& c) {
                auto& content = static_cast<FadePopoverContent&>(c);
                content.setFade(f.fade);
                content.setWorkspace(f.workspace);
            },
            [](ViewController& c) {
                auto& content = static_cast<FadePopoverContent&>(c);
                content.setWorkspace(nullptr);
                content.setFade(nullptr);
            }));
        ASSERT_TRUE(fadeContent);
        FadePopoverContent& c = *fadeContent;
        f.document->setTimeFormat(QBLTimeFormatter::Seconds);
        const QStringList types = QBLValueMap::types();
        for (int round = 0; round < 4; ++round) {
            c.negativeInfinityButton()->click();
            f.endTurn();
            rendered();
            typeInto(c.maximumText(), QString::number(-round * 3));
            f.endTurn();
            rendered();
            const int type = round % int(types.size());
            c.typePopup()->setCurrentIndex(type);
            emit c.typePopup()->activated(type);
            f.endTurn();
            rendered();
            typeInto(c.lengthText(), QString::number(0.25 + 0.25 * round));
            f.endTurn();
            rendered();
        }
        EXPECT_FLOAT_EQ(curve->maximum(), float(std::pow(10.0, -9.0 / 20)));
        EXPECT_EQ(curve->valueMap()->type(), types.at(3 % types.size()));
        EXPECT_TRUE(stream->isPlaying());
        EXPECT_GT(stream->location(), 0);
        stream->stopPlayback();
    }
    AudioHardware::setNullDeviceHooks(device, {}, {});
    AudioHardware::configureNullDevice(device, {});
}
