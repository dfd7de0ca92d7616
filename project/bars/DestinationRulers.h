#pragma once
// The destination bar's time and level rulers and its three selection
// read-outs. Each follows the bar's document (every workspace and layer,
// since the destination may move to any of them) and redraws or rewrites
// itself; each draw copies the destination workspace's values into the
// base's properties first. The time ruler writes no workspace's view width:
// that width belongs to the waveform bar.

#include "project/bars/DestinationBinding.h"
#include "project/timeline/TimelineRulers.h"
#include "project/waveform/layers/LocationTextLayer.h"

#include <QPointer>

class DestinationBar;

class DestinationHorizontalRuler : public TimelineHorizontalRuler, public DestinationBinding {
public:
    // The strip behind the ticks: grey 0.94.
    DestinationHorizontalRuler() : TimelineHorizontalRuler(QColor::fromRgbF(0.94f, 0.94f, 0.94f, 1.0f)) {}
    DestinationBar* bar() const;
    // Moves the observation to `bar` and its document; the same bar again
    // does nothing.
    void setBar(DestinationBar* bar);
    void setBounds(const QRectF& bounds) override;

protected:
    QRectF stripRect() const override;
    void observeDocumentKeys(Document& document) override;
    void observeWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;
    void modelChanged() override { setNeedsDisplay(); }
};

class DestinationVerticalRuler : public TimelineVerticalRuler, public DestinationBinding {
public:
    DestinationVerticalRuler();
    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);
    // The strip at the left edge (0.83 at the bottom to 0.92 at the top;
    // darker on a dark palette), one pair for every instance.
    static void setStripColors(const QColor& bottom, const QColor& top);

protected:
    std::pair<QColor, QColor> stripGradient() const override;
    void observeDocumentKeys(Document& document) override;
    void observeWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;
    void observeChannelKeys(Channel& channel) override;
    bool observesChannels() const override { return true; }
    void modelChanged() override { setNeedsDisplay(); }
};

// A read-out of the destination workspace's selection. Its formatter takes
// the format of the document and the tempo, meter and sample rate of the
// current workspace and its current layer.
class DestinationLocationText : public LocationTextLayer, public DestinationBinding {
public:
    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);
    // The destination workspace's selection; (0, 0) without one.
    std::pair<double, double> selection() const;
    QBLTimeFormatter* timeFormatter() const { return formatter(); }

protected:
    void observeDocumentKeys(Document& document) override;
    void observeWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;
    void observeChannelKeys(Channel& channel) override;
    bool observesChannels() const override { return true; }
    void channelsChanged(Layer& layer) override;
    void modelChanged() override { update(); }

private:
    QPointer<QObject> m_bar;
};

class DestinationSelectionStartText : public DestinationLocationText {
public:
    DestinationSelectionStartText() { update(); }
    void update() override;
};

class DestinationSelectionEndText : public DestinationLocationText {
public:
    DestinationSelectionEndText() { update(); }
    void update() override;
};

class DestinationSelectionLengthText : public DestinationLocationText {
public:
    DestinationSelectionLengthText() { update(); }
    void update() override;
};
