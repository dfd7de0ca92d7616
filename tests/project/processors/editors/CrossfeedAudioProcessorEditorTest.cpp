/*
 * Checks the crossfeed editor against its processor in both directions: stored settings appear in
 * the controls, and moved controls change the settings. editorFor makes the editor with its view
 * already built, and the tests then read the widgets and the processor directly. Changes made on
 * the processor must show without the editor being told. The slider tips come from the editor as
 * well, which acts as the sliders' delegate.
 */
#include "project/processors/CrossfeedAudioProcessor.h"
#include "project/processors/editors/CrossfeedAudioProcessorEditor.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

namespace {

// Builds the view before returning, so the controls can be used at once. When the cast fails the
// null pointer is passed on, for the caller to assert.
std::shared_ptr<CrossfeedAudioProcessorEditor> editorFor(const std::shared_ptr<CrossfeedAudioProcessor>& crossfeed)
{
    auto editor = std::dynamic_pointer_cast<CrossfeedAudioProcessorEditor>(
        QBLAudioProcessorEditor::editorForProcessor(crossfeed));
    if (editor)
        editor->view();
    return editor;
}

}  // namespace

// The settings are stored before the editor exists, so the first half checks what the controls
// pick up when the view is built. The second half moves each control and reads the processor.
TEST(CrossfeedEditor, ShowsAndWritesEveryControl)
{
    auto crossfeed = QBLAudioProcessor::create<CrossfeedAudioProcessor>();
    crossfeed->setSpeakerAngle(30);
    crossfeed->setCrossfeedAmount(0.75f);
    crossfeed->setCrossfeedType(2);
    crossfeed->setCrossfeedClipProtectionEnabled(false);
    crossfeed->setTrebleGain(-2.5f);
    crossfeed->setBassGain(3);
    crossfeed->setTrebleFrequency(8000.6f);  // shown by its integer part
    crossfeed->setMono(true);
    crossfeed->setOutOfPhase(true);
    crossfeed->setBalance(-0.5f);
    auto editor = editorFor(crossfeed);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->view());

    EXPECT_EQ(editor->speakerAngleSlider()->doubleValue(), 30);
    EXPECT_EQ(editor->crossfeedAmountSlider()->doubleValue(), 0.75);
    EXPECT_EQ(editor->trebleSlider()->doubleValue(), -2.5);
    EXPECT_EQ(editor->bassSlider()->doubleValue(), 3);
    EXPECT_EQ(editor->balanceSlider()->doubleValue(), -0.5);
    // The popups keep the setting itself as item data. Comparing the data and not the index leaves
    // the order of the entries free.
    EXPECT_EQ(editor->crossfeedTypePopup()->currentData().toULongLong(), 2u);
    EXPECT_EQ(editor->trebleFrequencyPopup()->currentData().toInt(), 8000);
    EXPECT_EQ(editor->trebleFrequencyPopup()->currentText(), "8 kHz");
    // The bass frequency was not set above, so this is the processor's default; the same goes for
    // the equalizer's clip protection, which starts switched on.
    EXPECT_EQ(editor->bassFrequencyPopup()->currentData().toInt(), 250);
    EXPECT_EQ(editor->bassFrequencyPopup()->currentText(), "250 Hz");
    EXPECT_FALSE(editor->crossfeedPreventClippingButton()->isChecked());
    EXPECT_TRUE(editor->eqPreventClippingButton()->isChecked());
    EXPECT_TRUE(editor->monoButton()->isChecked());
    EXPECT_FALSE(editor->swapChannelsButton()->isChecked());
    // In this button group id 1 means out of phase and id 0 in phase.
    EXPECT_EQ(editor->phaseControl()->checkedId(), 1);
    EXPECT_GE(editor->trebleFrequencyPopup()->findData(5000), 0);
    // findData gives -1 for a missing entry, so 0 or more means that the type is offered.
    for (qulonglong type : {1u, 2u, 3u})
        EXPECT_GE(editor->crossfeedTypePopup()->findData(type), 0);

    // Positions are given in slider steps, from 0 to QBLSlider::steps, and not in units. The ends
    // show the ranges: the top gives 1.5 for the crossfeed amount and 6 dB for treble, the bottom
    // gives -6 dB for bass. Three quarters of the balance travel is 0.5, half way from the centre
    // to the right end.
    editor->speakerAngleSlider()->setValue(QBLSlider::steps / 2);
    editor->crossfeedAmountSlider()->setValue(QBLSlider::steps);
    editor->trebleSlider()->setValue(QBLSlider::steps);
    editor->bassSlider()->setValue(0);
    editor->balanceSlider()->setValue(QBLSlider::steps * 3 / 4);
    editor->crossfeedTypePopup()->setCurrentIndex(editor->crossfeedTypePopup()->findData(qulonglong(3)));
    editor->trebleFrequencyPopup()->setCurrentIndex(editor->trebleFrequencyPopup()->findData(3000));
    editor->bassFrequencyPopup()->setCurrentIndex(editor->bassFrequencyPopup()->findData(100));
    editor->crossfeedPreventClippingButton()->setChecked(true);
    editor->eqPreventClippingButton()->setChecked(false);
    editor->monoButton()->setChecked(false);
    editor->swapChannelsButton()->setChecked(true);
    editor->phaseControl()->button(0)->click();
    EXPECT_EQ(crossfeed->speakerAngle(), 30);
    EXPECT_EQ(crossfeed->crossfeedAmount(), 1.5f);
    EXPECT_EQ(crossfeed->trebleGain(), 6);
    EXPECT_EQ(crossfeed->bassGain(), -6);
    EXPECT_EQ(crossfeed->balance(), 0.5f);
    EXPECT_EQ(crossfeed->crossfeedType(), 3u);
    EXPECT_EQ(crossfeed->trebleFrequency(), 3000);
    EXPECT_EQ(crossfeed->bassFrequency(), 100);
    EXPECT_TRUE(crossfeed->isCrossfeedClipProtectionEnabled());
    EXPECT_FALSE(crossfeed->isEqClipProtectionEnabled());
    EXPECT_FALSE(crossfeed->isMono());
    EXPECT_TRUE(crossfeed->isSwapped());
    EXPECT_FALSE(crossfeed->isOutOfPhase());
}

// Sets values by key on the processor, as code outside the editor would, and expects the controls
// to have followed when setValue returns.
TEST(CrossfeedEditor, FollowsParameterChangesMadeElsewhere)
{
    auto crossfeed = QBLAudioProcessor::create<CrossfeedAudioProcessor>();
    auto editor = editorFor(crossfeed);
    ASSERT_TRUE(editor);
    crossfeed->setValue(false, QStringLiteral("eqClipProtectionEnabled"));
    crossfeed->setValue(0.25, QStringLiteral("balance"));
    crossfeed->setValue(true, QStringLiteral("outOfPhase"));
    EXPECT_FALSE(editor->eqPreventClippingButton()->isChecked());
    EXPECT_EQ(editor->balanceSlider()->doubleValue(), 0.25);
    EXPECT_EQ(editor->phaseControl()->checkedId(), 1);
    // Showing a value writes nothing back: a clamped setting stays as stored.
    crossfeed->setSettings({{"speakerAngle", 75.0}});
    // Reads the stored settings into the controls again. 75 lies beyond the end of the slider,
    // which therefore stops at 60; if that movement were written back, the stored 75 would be
    // lost.
    editor->update();
    EXPECT_EQ(editor->speakerAngleSlider()->doubleValue(), 60);
    EXPECT_EQ(crossfeed->speakerAngle(), 75);
}

TEST(CrossfeedEditor, SliderTips)
{
    auto crossfeed = QBLAudioProcessor::create<CrossfeedAudioProcessor>();
    auto editor = editorFor(crossfeed);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->balanceSlider()->delegate(), editor.get());
    EXPECT_TRUE(editor->balanceSlider()->usesTip());
    // The cases cover both sides and the centre of the balance, where 0.25 becomes "25 >", as well
    // as rounding: 29.6 gives "30°" and 2.34 gives "+2.3dB". Gains carry their sign even when
    // positive.
    const struct {
        QBLSlider* slider;
        double value;
        const char* tip;
    } cases[] = {
        {editor->balanceSlider(), 0.25, "25 >"},
        {editor->balanceSlider(), -0.5, "< 50"},
        {editor->balanceSlider(), 0, "0"},
        {editor->speakerAngleSlider(), 29.6, "30°"},
        {editor->crossfeedAmountSlider(), 0.45, "45%"},
        {editor->trebleSlider(), 2.34, "+2.3dB"},
        {editor->bassSlider(), -3, "-3.0dB"},
    };
    for (const auto& c : cases) {
        c.slider->setDoubleValue(c.value);
        // The expected text is decoded as UTF-8 because the degree sign is not ASCII.
        EXPECT_EQ(editor->tipTextForSlider(c.slider), QString::fromUtf8(c.tip)) << c.tip;
    }
    // A slider that is not one of the editor's own gets an empty tip.
    QBLSlider stranger;
    EXPECT_EQ(editor->tipTextForSlider(&stranger), QString());
}
