/*
 * Converts the VU processor's level to a display value and that to a needle angle.
 */
#include "project/meters/editors/VUMeterAudioProcessorEditor.h"

#include "project/meters/VUMeterAudioProcessor.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(VUMeterAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(VUMeterAudioProcessorEditorConfigureContent, MeterConfigureContent);

// A level of 0.2 reads about 0.02, and 1 reads 14, past the scale's end.
float VUMeterAudioProcessorEditor::displayValue(float level)
{
    return float(20 * std::log10(double(level)) + 14);
}

// The clamp also makes minus infinity usable. Angles fall as values rise: -20 gives 135 degrees, 0
// about 76 and +3 about 44.
double VUMeterAudioProcessorEditor::radiansForValue(double value) const
{
    // The scale's printed curve, fitted over -20 ... +3 in single precision.
    const float a = float(std::clamp(value, -20.74, 3.0465) + 20);
    const float a2 = a * a;
    const float a3 = a2 * a;
    const double p = -0.0849 * double(a2) + 0.7855 * double(a) + 0.0106 * double(a3);
    return double(float(p) / -101.0f) * M_PI / 2 + 3 * M_PI / 4;
}

void VUMeterAudioProcessorEditor::update()
{
    if (const auto meter = std::dynamic_pointer_cast<VUMeterAudioProcessor>(processor()))
        placeNeedles(displayValue(meter->level()));
    else
        placeNeedles(-INFINITY);
}

void VUMeterAudioProcessorEditor::setEffect(const std::shared_ptr<EditedEffect>& effect)
{
    // The base class goes first, because the pop-up takes its channel names from the editor's
    // effect.
    NeedleMeterAudioProcessorEditor::setEffect(effect);
    if (const auto content = std::dynamic_pointer_cast<SummedChannelsMeterConfigureContent>(configureContent()))
        content->update();
}
