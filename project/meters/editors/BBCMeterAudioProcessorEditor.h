#pragma once
// The BBC meter's editor: the reading as 20 log10(r) on the scale of marks 1 to 7.

#include "project/meters/editors/NeedleMeterAudioProcessorEditor.h"
#include "project/meters/editors/SummedChannelsMeterConfigureContent.h"

class BBCMeterAudioProcessorEditor : public NeedleMeterAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(BBCMeterAudioProcessorEditor)

    // The display value of a reading (minus infinity for 0).
    static float displayValue(float level);
    double radiansForValue(double value) const override;
    void update() override;
    void setEffect(const std::shared_ptr<EditedEffect>& effect) override;
};

class BBCMeterAudioProcessorEditorConfigureContent : public SummedChannelsMeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(BBCMeterAudioProcessorEditorConfigureContent)
};
