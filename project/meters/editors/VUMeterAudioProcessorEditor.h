#pragma once
// The VU meter's editor: the reading as 20 log10(r) + 14 on a scale from -20 to +3.

#include "project/meters/editors/NeedleMeterAudioProcessorEditor.h"
#include "project/meters/editors/SummedChannelsMeterConfigureContent.h"

class VUMeterAudioProcessorEditor : public NeedleMeterAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(VUMeterAudioProcessorEditor)

    // The display value of a reading (minus infinity for 0).
    static float displayValue(float level);
    double radiansForValue(double value) const override;
    void update() override;
    void setEffect(const std::shared_ptr<EditedEffect>& effect) override;
};

class VUMeterAudioProcessorEditorConfigureContent : public SummedChannelsMeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(VUMeterAudioProcessorEditorConfigureContent)
};
