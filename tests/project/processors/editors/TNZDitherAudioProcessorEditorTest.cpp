/*
 * Checks the dither editor in both directions: processor values set beforehand must appear in its
 * controls, and changes to the controls must reach the processor.
 */
#include "project/processors/TNZDitherAudioProcessor.h"
#include "project/processors/editors/TNZDitherAudioProcessorEditor.h"

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

TEST(DitherEditor, ShowsAndWritesEveryControl)
{
    auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
    dither->setBitDepth(24);
    dither->setNoiseShaping("medium");
    dither->setAutoBlankingEnabled(true);
    auto editor = std::dynamic_pointer_cast<TNZDitherAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(dither));
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->view());
    EXPECT_EQ(editor->depthPopup()->currentData().toULongLong(), 24u);
    EXPECT_EQ(editor->depthPopup()->currentText(), "24 bits");
    EXPECT_EQ(editor->shapingPopup()->currentData().toString(), "medium");
    // The amount was not set above, so this is the processor's own default.
    EXPECT_EQ(editor->amountPopup()->currentData().toString(), "optimal");
    EXPECT_TRUE(editor->autoBlankingButton()->isChecked());

    // Entries are found by their data, not by position or title. Every new value differs from the
    // one shown, for example 24 to 12, because Qt emits no change signal when the index stays the
    // same.
    editor->depthPopup()->setCurrentIndex(editor->depthPopup()->findData(qulonglong(12)));
    editor->shapingPopup()->setCurrentIndex(editor->shapingPopup()->findData(QString("none")));
    editor->amountPopup()->setCurrentIndex(editor->amountPopup()->findData(QString("high")));
    editor->autoBlankingButton()->setChecked(false);
    EXPECT_EQ(dither->bitDepth(), 12u);
    EXPECT_EQ(dither->noiseShaping(), "none");
    EXPECT_EQ(dither->amount(), "high");
    EXPECT_FALSE(dither->isAutoBlankingEnabled());
}
