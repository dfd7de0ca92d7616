#pragma once
// The waveform bar's time and amplitude rulers: the model-free rulers bound
// to a bar. Every notification they observe asks for a redraw; each draw
// copies the current values into the base's properties first. The time
// ruler also tells every workspace the width of the waveform area.

#include "project/waveform/WaveformModelBinding.h"
#include "project/waveform/layers/HorizontalRulerLayer.h"
#include "project/waveform/layers/VerticalRulerLayer.h"

#include <QPointer>

class WaveformBar;

class WaveformHorizontalRuler : public HorizontalRulerLayer, public WaveformModelBinding {
public:
    WaveformBar* bar() const;
    // Moves the observation to `bar`'s document; the same bar again does nothing.
    void setBar(WaveformBar* bar);
    // Also sets every workspace's waveformDisplayViewWidth to the new width.
    void setBounds(const QRectF& bounds) override;
    // The strip behind the ticks (light grey; the bar sets a darker one on a
    // dark palette).
    QColor stripColor() const { return m_stripColor; }
    void setStripColor(const QColor& color);
    void drawInContext(Painter& painter) override;

protected:
    void observeDocumentKeys(Document& document) override;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void workspaceInserted(Workspace& workspace) override;
    void modelChanged() override { setNeedsDisplay(); }

private:
    void setViewWidthOfEveryWorkspace();

    QPointer<QObject> m_bar;
    ObservationScope m_barObservations;
    QColor m_stripColor = QColor::fromRgbF(0.96f, 0.96f, 0.96f, 1.0f);
};

class WaveformVerticalRuler : public VerticalRulerLayer, public WaveformModelBinding {
public:
    WaveformBar* bar() const;
    void setBar(WaveformBar* bar);
    // The 14-point strip at the left edge, darker at the bottom (the bar sets
    // darker colours on a dark palette).
    void setStripColors(const QColor& bottom, const QColor& top);
    void drawInContext(Painter& painter) override;

protected:
    void observeDocumentKeys(Document& document) override;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void observeChannelKeys(Channel& channel) override;
    bool observesChannels() const override { return true; }
    void modelChanged() override { setNeedsDisplay(); }

private:
    QPointer<QObject> m_bar;
    ObservationScope m_barObservations;
    QColor m_stripBottom = QColor::fromRgbF(0.83f, 0.83f, 0.83f, 1.0f);
    QColor m_stripTop = QColor::fromRgbF(0.96f, 0.96f, 0.96f, 1.0f);
};
