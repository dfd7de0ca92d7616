// The "normal" and "shift" tools, the rubber band, moving layers in time and
// the playback head strip.

#include "project/waveform/WaveformBar.h"

#include "platform/ui/MouseEvent.h"

void WaveformBar::mouseDownInWaveform(const MouseEvent&) {}
void WaveformBar::mouseDownInPlaybackHeadArea(const MouseEvent&) {}
void WaveformBar::dragSelectionRange(const MouseEvent&) {}
void WaveformBar::dragLayer(const MouseEvent&) {}
