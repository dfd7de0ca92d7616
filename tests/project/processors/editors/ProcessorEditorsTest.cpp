/*
 * Checks that an editor looked up from its processor shows that processor's state and writes
 * changes back. Four processors share one switch editor class, which is tested through its enabled
 * button. The channel summing editor gets a longer path: it takes channel names from a fake
 * effect, and edits to its controls are followed through the processor's notifications to its
 * getters.
 */
#include "platform/foundation/NotificationCenter.h"
#include "project/processors/EditedEffect.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/processors/SumChannelsAudioProcessor.h"
#include "project/processors/editors/QBLEnabledSwitchEditors.h"
#include "project/processors/editors/SumChannelsAudioProcessorEditor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

class FakeEffect : public EditedEffect {
public:
    QStringList names;
    QString layerChannelName(uint64_t index) const override
    {
        // An index past the list gives an empty string, the same answer as a channel without a
        // name.
        return index < uint64_t(names.size()) ? names[qsizetype(index)] : QString();
    }
};

}  // namespace

TEST(ProcessorEditors, FileOnlyEditorsSwitchTheirProcessor)
{
    for (const QString name : {"RemoveDCAudioProcessor", "InvertPhaseAudioProcessor", "MSEncoderAudioProcessor",
                               "MSDecoderAudioProcessor"}) {
        auto processor = QBLAudioProcessor::processorOfClass(name);
        // The cast gives null both for a missing editor and for one of another class, so the
        // assertion below catches either.
        auto editor = std::dynamic_pointer_cast<QBLEnabledSwitchEditor>(QBLAudioProcessorEditor::editorForProcessor(processor));
        ASSERT_TRUE(editor) << name.toStdString();
        EXPECT_EQ(editor->className(), name + "Editor");
        ASSERT_TRUE(editor->view());
        EXPECT_TRUE(editor->enabledButton()->isChecked());
        editor->enabledButton()->setChecked(false);
        EXPECT_EQ(processor->settings().value("enabled"), false) << name.toStdString();
    }
}

TEST(ProcessorEditors, SumChannelsEditorListsTheLayerChannelsAndWritesThroughSetValue)
{
    auto sum = QBLAudioProcessor::create<SumChannelsAudioProcessor>();
    ProcessorChain chain = makeProcessorChain(sum, 48000, 3, 64);
    ASSERT_TRUE(chain.stream->initialize());
    // Set before the editor exists, so the output popup has to pick up index 1 from the processor.
    sum->setOutputChannelIndex(1);

    auto effect = std::make_shared<FakeEffect>();
    // The blank second name forces the numbered fallback, which counts from one: index 1 reads
    // "Channel 2".
    effect->names = {"Left", "", "Centre"};
    auto editor = std::dynamic_pointer_cast<SumChannelsAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(sum));
    ASSERT_TRUE(editor);
    editor->setEffect(effect);  // before the view exists: the view's loading fills it
    editor->view();
    ASSERT_EQ(editor->inputChannelPopup()->count(), 3);
    EXPECT_EQ(editor->inputChannelPopup()->itemText(1), "Channel 2");
    EXPECT_EQ(editor->outputChannelPopup()->itemText(2), "Centre");
    EXPECT_EQ(editor->outputChannelPopup()->currentIndex(), 1);
    EXPECT_TRUE(editor->autoLevelButton()->isChecked());
    EXPECT_FALSE(editor->levelSlider()->isEnabled());

    QStringList posted;
    ScopedObserver observer("QBLAudioProcessorParameterDidChange", sum.get(),
                            [&](const Notification& n) { posted << n.userInfo.value("parameterKey").toString(); });
    editor->autoLevelButton()->setChecked(false);
    EXPECT_TRUE(editor->levelSlider()->isEnabled());  // followed the processor's change
    editor->inputChannelPopup()->setCurrentIndex(2);
    editor->levelSlider()->setValue(SumChannelsAudioProcessorEditor::levelSteps / 4);
    editor->invertPhaseButton()->setChecked(true);
    editor->outputChannelPopup()->setCurrentIndex(0);
    // Moving the input popup to index 2 posts nothing itself; it decides the channel number inside
    // the next two keys.
    EXPECT_EQ(posted, (QStringList{"autoLevel", "inputChannel.2.scalar", "inputChannel.2.invertPhase",
                                   "outputChannelIndex"}));
    EXPECT_FALSE(sum->autoLevel());
    EXPECT_EQ(sum->inputChannelScalar(2), 0.25f);
    EXPECT_TRUE(sum->inputChannelInvertPhase(2));
    EXPECT_EQ(sum->outputChannelIndex(), 0u);

    // Picking another input channel shows its settings and writes nothing.
    posted.clear();
    // Channel 0 was not edited, so it still has full level and no inversion. Refreshing the slider
    // and checkbox emits Qt change signals as well, and the editor must not write those back as
    // edits.
    editor->inputChannelPopup()->setCurrentIndex(0);
    EXPECT_EQ(editor->levelSlider()->value(), SumChannelsAudioProcessorEditor::levelSteps);
    EXPECT_FALSE(editor->invertPhaseButton()->isChecked());
    EXPECT_TRUE(posted.isEmpty());
}
