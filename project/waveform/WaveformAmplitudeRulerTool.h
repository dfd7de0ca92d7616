#pragma once
// The waveform bar's amplitude ruler: with separate channel selection
// allowed, a press on a lane's part of the ruler selects that channel of
// the current layer (Shift adds it, Command toggles it but keeps one).

class WaveformBar;
struct MouseEvent;

class WaveformAmplitudeRulerTool {
public:
    explicit WaveformAmplitudeRulerTool(WaveformBar& bar) : m_bar(bar) {}
    void mouseDown(const MouseEvent& event);

private:
    WaveformBar& m_bar;
};
