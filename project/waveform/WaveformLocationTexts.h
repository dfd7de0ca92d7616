#pragma once
// The footer's read-outs: the time (X) and level (Y) under the pointer, then
// the selection's start (S), end (E) and length (L). Each binds to the bar's
// document so that its time formatter follows the time format, the current
// layer's sample rate and the workspace's tempo and meter; a format change
// asks the bar to lay the footer out again.

#include "project/core/QBLBitDepthFormatter.h"
#include "project/waveform/WaveformModelBinding.h"
#include "project/waveform/layers/LocationTextLayer.h"

#include <QPointer>

class WaveformBar;

class WaveformLocationText : public LocationTextLayer, public WaveformModelBinding {
public:
    WaveformBar* bar() const;
    // Attaches to `bar` (none: detaches); the same bar again does nothing.
    virtual void setBar(WaveformBar* bar);

protected:
    void observeDocumentKeys(Document& document) override;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void observeChannelKeys(Channel& channel) override;
    bool observesChannels() const override { return true; }
    void layerChanged(Layer& layer) override;
    void modelChanged() override { update(); }
    void layoutFooter();
    void storeBar(WaveformBar* bar);

private:
    QPointer<QObject> m_bar;
};

class XLocationText : public WaveformLocationText {
public:
    XLocationText();
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    double location() const { return m_location; }
    void setLocation(double location);
    void update() override;

private:
    bool m_enabled = false;
    double m_location = 0;
};

// Formats levels, not times: it observes only the document's level format.
class YLocationText : public WaveformLocationText {
public:
    YLocationText();
    void setBar(WaveformBar* bar) override;
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    float value() const { return m_value; }
    // Kept between -1 and 1.
    void setValue(float value);
    void update() override;
    // "Y: " and the text of a long level of the format.
    double maximumWidth() const override;

private:
    bool m_enabled = false;
    float m_value = 0;
    QBLBitDepthFormatter m_depthFormatter;
    ObservationScope m_documentObservation;
};

class WaveformSelectionText : public WaveformLocationText {
protected:
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    // The current workspace's selection; empty without one.
    std::pair<double, double> selection() const;
};

class WaveformSelectionStartText : public WaveformSelectionText {
public:
    WaveformSelectionStartText() { update(); }
    void update() override;
};

class WaveformSelectionEndText : public WaveformSelectionText {
public:
    WaveformSelectionEndText() { update(); }
    void update() override;
};

class WaveformSelectionLengthText : public WaveformSelectionText {
public:
    WaveformSelectionLengthText() { update(); }
    void update() override;
};
