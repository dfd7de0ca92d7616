#pragma once
// The overview bar's layers, back to front: the summed waveform, the
// selection, the shade outside the waveform bar's visible range, the label
// lines, the playhead and the drop position marker. Each maps time to x as
// t / L x W (L the workspace's length, W the layer's width). All but the
// drop bar hold the bar weakly, get it only through setBar, and follow the
// bar's document's current workspace on their own.

#include "platform/ui/UiClock.h"
#include "project/bars/ModelFollower.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QBrush>
#include <QPointer>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class Layer;
class OverviewBar;
class Workspace;

// What the five observing layers share: the weak bar, the observation of
// its document (ended through the follower alone, so the old document is
// still reached when the bar leaves its content area) and of the bar.
class OverviewAttachment {
public:
    OverviewAttachment(GraphicsLayer& layer, ModelFollower::Keys keys);
    virtual ~OverviewAttachment();
    OverviewAttachment(const OverviewAttachment&) = delete;
    OverviewAttachment& operator=(const OverviewAttachment&) = delete;

    OverviewBar* bar() const;
    // Nothing for the bar already held; otherwise moves every observation
    // from the old bar and document to the new ones and redraws.
    void setBar(OverviewBar* bar);
    std::shared_ptr<Workspace> currentWorkspace() const { return m_follower.currentWorkspace(); }
    std::size_t observationCount() const { return m_follower.observationCount() + m_barScope.count(); }

protected:
    // The bar's own keys (and the stream's) in `scope`.
    virtual void observeBar(OverviewBar& bar, ObservationScope& scope);
    // Every notification of the model (and a new bar) ends here.
    virtual void modelChanged() { redisplay(); }
    ModelFollower& follower() { return m_follower; }
    void redisplay() { m_layer.setNeedsDisplay(); }

private:
    GraphicsLayer& m_layer;
    QPointer<QObject> m_bar;
    ModelFollower m_follower;
    ObservationScope m_barScope;
};

class OverviewWaveform : public WaveformLayer, public OverviewAttachment {
public:
    OverviewWaveform();
    ~OverviewWaveform() override;
    const std::shared_ptr<QBLWaveformBuffer>& layerBuffer() const { return m_layerBuffer; }
    void drawInContext(Painter& painter) override;

    // Fills the buffers for `columns` columns of `workspace` as the bar's
    // options say (what a draw does before drawing).
    void computeBuffers(const Workspace& workspace, uint64_t columns);
    // How many layers the last computeBuffers summed, not taking a block's
    // sum kept from before.
    std::size_t layersSummed() const { return m_layersSummed; }
    // Whether a block of the sum ends after `layer` (about one in 64).
    static bool endsSumBlock(const Layer* layer);

protected:
    void observeBar(OverviewBar& bar, ObservationScope& scope) override;
    void modelChanged() override;

private:
    std::shared_ptr<QBLWaveformBuffer> m_layerBuffer;
    std::vector<float> m_tempBuffer;
    // Whether each layer gives the waveform of the one summed before it, as
    // last found: kept while layers only come or go, so one coming or going
    // among thousands asks only its neighbours again.
    struct Sameness {
        std::weak_ptr<Layer> layer, previous;
        bool same = false;
    };
    std::unordered_map<const Layer*, Sameness> m_sameness;
    bool m_samenessKept = false;
    bool m_samenessSeparate = false;
    bool m_onlyLayersCameOrWent = false;
    // The sum is made of blocks of layers, each summed from zero in order,
    // then added in order; a block ends after a layer that endsSumBlock
    // picks by its identity alone, so a layer coming or going changes only
    // the block it joins or leaves, and a sum kept while layers only come
    // or go sums only that block again (the same floats as a fresh sum).
    // Each block keeps its layers, the layer summed before it (whose
    // reading its first may add again), its sum and its last reading.
    struct SumBlock {
        std::vector<std::weak_ptr<Layer>> layers;
        std::weak_ptr<Layer> before, last;
        std::vector<float> sum, reading;
    };
    std::vector<SumBlock> m_blocks;
    std::size_t m_layersSummed = 0;
    struct SumKey {
        uint64_t columns = 0, rows = 0;
        double length = 0;
        QString type;
        bool separate = false;
        bool operator==(const SumKey&) const = default;
    };
    std::optional<SumKey> m_summedFor;
};

class OverviewSelectionArea : public GraphicsLayer, public OverviewAttachment {
public:
    OverviewSelectionArea();
    void drawInContext(Painter& painter) override;
    static QColor fillColor();

protected:
    // Hidden while the workspace has selected edits.
    void modelChanged() override;
};

class OverviewWaveformDisplayArea : public GraphicsLayer, public OverviewAttachment {
public:
    OverviewWaveformDisplayArea();
    void drawInContext(Painter& painter) override;
    // Black at 0.1; a dark palette wants a deeper one.
    QColor shadeColor() const { return m_shade; }
    void setShadeColor(const QColor& color);

private:
    QColor m_shade;
};

class OverviewLabels : public GraphicsLayer, public OverviewAttachment {
public:
    OverviewLabels();
    ~OverviewLabels() override;
    void drawInContext(Painter& painter) override;

protected:
    void observeBar(OverviewBar& bar, ObservationScope& scope) override;
    void modelChanged() override;

private:
    // Every label's start and end per type, read once per change of the
    // model: a resize redraws from them without visiting the labels.
    struct Times;
    std::unique_ptr<Times> m_times;
};

// The playhead is a thin sublayer moved to its column: a tick re-composites
// two narrow strips instead of redrawing the whole width.
class OverviewPlayback : public GraphicsLayer, public OverviewAttachment {
public:
    OverviewPlayback();
    ~OverviewPlayback() override;
    void setBounds(const QRectF& bounds) override;
    QColor color() const { return m_color; }
    bool isTimerRunning() const { return m_timer != 0; }
    // The line's centre (x = floor(W t / L) + 0.5), and how often it was placed.
    double playheadPosition() const;
    int placements() const { return m_placements; }

protected:
    void observeBar(OverviewBar& bar, ObservationScope& scope) override;
    void modelChanged() override { place(); }

private:
    void playingChanged(bool playing);
    void place();

    QColor m_color;
    std::shared_ptr<GraphicsLayer> m_line;
    UiClock::TimerId m_timer = 0;
    int m_placements = 0;
};

class OverviewDropBar : public GraphicsLayer {
public:
    // The label type whose pattern draws the line; none: black.
    const std::optional<QString>& patternType() const { return m_patternType; }
    void setPatternType(const std::optional<QString>& type);
    void drawInContext(Painter& painter) override;

private:
    std::optional<QString> m_patternType;
};

// A label type's tiling pattern, for pattern strokes (made once per type).
class Pattern;
const Pattern& labelPattern(const QString& type);
