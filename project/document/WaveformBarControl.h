#pragma once
// The waveform editing bar as the document's commands reach it: the zooms
// that keep the bar's point of interest in place, and the settings the bar
// writes into its layout. A window without a bar answers none, and then the
// commands do nothing.

#include <QString>

class WaveformBarControl {
public:
    virtual ~WaveformBarControl() = default;

    // Display length ÷ 1.5, × 1.5, and 0.001 s, through the bar's own setter.
    virtual void zoomInIncrementHorizontal() = 0;
    virtual void zoomOutIncrementHorizontal() = 0;
    virtual void zoomInMaximumHorizontal() = 0;

    // Not part of the layout.
    virtual QString cursorMode() const = 0;
    virtual void setCursorMode(const QString& mode) = 0;
    // Layout keys "snap" and "autoscroll".
    virtual QString snap() const = 0;
    virtual void setSnap(const QString& snap) = 0;
    virtual QString autoscroll() const = 0;
    virtual void setAutoscroll(const QString& autoscroll) = 0;

    // The seven view flags, by their layout key: "showRuler", "showGrid",
    // "showEdits", "showCrosshairs", "showBackgroundLayers",
    // "allowSeparateChannelSelection", "allowSeparateChannelEditing".
    virtual bool flag(const QString& layoutKey) const = 0;
    virtual void setFlag(const QString& layoutKey, bool on) = 0;
};
