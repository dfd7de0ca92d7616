#pragma once
// The waveform bar's time and amplitude rulers: the model-free rulers bound
// to a bar. Every notification they observe asks for a redraw; each draw
// copies the current values into the base's properties first. The time
// ruler also tells every workspace the width of the waveform area.

#include "project/waveform/WaveformModelBinding.h"
#include "project/timeline/TimelineRulers.h"

class WaveformBar;

class WaveformHorizontalRuler : public TimelineHorizontalRuler, public WaveformModelBinding {
public:
    WaveformHorizontalRuler() : TimelineHorizontalRuler(QColor::fromRgbF(0.96f, 0.96f, 0.96f, 1.0f)) {}
    WaveformBar* bar() const;
    // Moves the observation to `bar`'s document; the same bar again does nothing.
    void setBar(WaveformBar* bar);
    // Also sets every workspace's waveformDisplayViewWidth to the new width.
    void setBounds(const QRectF& bounds) override;

protected:
    QRectF stripRect() const override;
    void observeDocumentKeys(Document& document) override;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void workspaceInserted(Workspace& workspace) override;
    void modelChanged() override { setNeedsDisplay(); }

private:
    void setViewWidthOfEveryWorkspace();
};

class WaveformVerticalRuler : public TimelineVerticalRuler, public WaveformModelBinding {
public:
    WaveformBar* bar() const;
    void setBar(WaveformBar* bar);
    // The 14-point strip at the left edge, darker at the bottom (the bar sets
    // darker colours on a dark palette).
    void setStripColors(const QColor& bottom, const QColor& top);

protected:
    std::pair<QColor, QColor> stripGradient() const override { return {m_stripBottom, m_stripTop}; }
    void observeDocumentKeys(Document& document) override;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void observeChannelKeys(Channel& channel) override;
    bool observesChannels() const override { return true; }
    void modelChanged() override { setNeedsDisplay(); }

private:
    QColor m_stripBottom = QColor::fromRgbF(0.83f, 0.83f, 0.83f, 1.0f);
    QColor m_stripTop = QColor::fromRgbF(0.96f, 0.96f, 0.96f, 1.0f);
};
