/*
 * Turns the meter's linear reading into decibels and then into a needle angle through a fitted
 * cubic. A tick sends the converted level to the needles, or minus infinity when the processor is
 * not a BBC meter.
 */
#include "project/meters/editors/BBCMeterAudioProcessorEditor.h"

#include "project/meters/BBCMeterAudioProcessor.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(BBCMeterAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(BBCMeterAudioProcessorEditorConfigureContent, MeterConfigureContent);

float BBCMeterAudioProcessorEditor::displayValue(float level)
{
    return float(20 * std::log10(double(level)));
}

double BBCMeterAudioProcessorEditor::radiansForValue(double value) const
{
    // The needle's tilt from vertical in degrees (positive to the right),
    // fitted over the marks 1 to 7 in single precision.
    const float a = float(std::clamp(value, -34.0, -3.3) + 32);
    const float a2 = a * a;
    const float a3 = a2 * a;
    // At -32, a is 0 and p is -37.5, so the result is 127.5 degrees in radians, left of vertical.
    // The clamp turns minus infinity into -34, which keeps the cubic finite.
    const float p = float(0.2127 * double(a2) + 0.6548 * double(a) - 0.005 * double(a3) - 37.5);
    return double((90 - p) / 180.0f) * M_PI;
}

void BBCMeterAudioProcessorEditor::update()
{
    if (const auto meter = std::dynamic_pointer_cast<BBCMeterAudioProcessor>(processor()))
        placeNeedles(displayValue(meter->level()));
    else
        placeNeedles(-INFINITY);
}

void BBCMeterAudioProcessorEditor::setEffect(const std::shared_ptr<EditedEffect>& effect)
{
    NeedleMeterAudioProcessorEditor::setEffect(effect);
    if (const auto content = std::dynamic_pointer_cast<SummedChannelsMeterConfigureContent>(configureContent()))
        content->update();
}
