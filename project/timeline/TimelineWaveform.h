#pragma once
// The waveform of one model layer in a TimelineBar: before each draw it
// fills its buffer (one point per column) for the visible span from the
// layer's arrangement and takes its style, scale and rectification from
// the bar and the workspace and its colour from the subclass; it redraws
// when any of them, or any channel or edit of the layer, changes. Deep zoom
// (fewer samples than columns) draws as "line" without changing the stored
// style. Presses go to the bar's tool.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "project/core/QBLRanges.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QPointer>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Channel;
class QBLAudioArrangementAssetController;
class Layer;
class TimelineBar;
class Workspace;

class TimelineWaveform : public WaveformLayer, public LayerMouseResponder {
public:
    TimelineWaveform();
    ~TimelineWaveform() override;

    TimelineBar* timelineBar() const;
    void setTimelineBar(TimelineBar* bar);
    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);

    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(const Channel* channel);

    void drawInContext(Painter& painter) override;
    void mouseDown(const MouseEvent& event) override;

    // One cache for a run of waveforms stacked one on another, each of the
    // bounds of the first and fully opaque as a layer: the first (the
    // lowest) draws the others over its own waveform, and theirs hold no
    // pixels, so a thousand background waveforms cost one image and one
    // blend. `run` lists them bottom to top; fewer than two share nothing.
    // A waveform left out of every run (or moved out of its superlayer)
    // draws its own again.
    static void shareCache(const std::vector<std::shared_ptr<TimelineWaveform>>& run);
    void leaveSharedCache();
    // Whether another waveform keeps this one's drawing (for tests).
    bool drawnByAnother() const { return !m_cacheHolder.expired(); }
    // The style the last draw used ("line" when zoomed in past one sample
    // per point); for tests.
    QString lastDrawnStyle() const { return m_lastDrawnStyle; }
    // Whether a run drawn as one stack reads only the columns whose strokes
    // could still show (on unless turned off: tests and benchmarks compare
    // the two), and how many columns of lanes it has left unread so far.
    static bool readsShowingColumnsOnly();
    static void setReadsShowingColumnsOnly(bool on);
    static uint64_t columnsLeftUnread();
    // Whether the last draw of its run found this waveform hidden in every
    // column whatever its values, and read none of them; for tests.
    bool lastReadNothing() const { return m_lastReadNothing; }
    // Whether it found it hidden but round its edits' ends, and looked at
    // those columns alone; for tests.
    bool lastReadRoundEdgesOnly() const { return m_lastReadRoundEdgesOnly; }
    // Whether the last draw of its run took the values of the waveform
    // above it, which draws alike but for its colour, reading none of its
    // own; for tests.
    bool lastFollowed() const { return m_lastFollowed; }
    // Observations in force (for tests).
    std::size_t observationCount() const { return m_observations.count(); }
    // By how many columns the last draw of a run moved the columns it kept
    // from the draw before (0: it drew them all); for tests.
    int64_t lastKeptShift() const { return m_lastKeptShift; }

protected:
    // The colour of `layer`'s waveform.
    virtual QColor waveformColor(const Layer& layer) const = 0;
    void drawContents(Painter& painter) override;
    void displayRequested(const QRectF& rect) override;
    void didMoveToSuperlayer() override;
    bool displaysOverKeptDrawing() const override;
    bool zeroLinesMayLieApart() const override { return m_cacheSharers.empty() && m_cacheHolder.expired(); }

private:
    void channelsChanged(const ToManyChange& change);
    // Fills the buffer and sets the properties for a draw; false when there
    // is nothing to draw. `into`, when given, becomes the buffer.
    bool prepare(std::shared_ptr<QBLWaveformBuffer> into = nullptr);
    // prepare's first part: the buffer sized and cleared, nothing read.
    // `stale`: the only points of `into` that may not hold 0 (the others
    // are not cleared again); all of them unless told.
    bool prepareBuffer(std::shared_ptr<QBLWaveformBuffer> into,
                       std::pair<uint64_t, uint64_t> stale = {0, std::numeric_limits<uint64_t>::max()});
    // prepare's last part: the properties from the bar, workspace and layer.
    void prepareProperties();
    // Reads the values of columns from...to - 1 whose strokes could still
    // show under `stack` (all of them when the summaries give no bounds);
    // `showing` marks the columns read, or is left empty when all were.
    // Returns the bounds the marks came from (none when all were read or,
    // every lane hidden whatever it holds, none was).
    const QBLWaveformBuffer* readShowingColumns(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                            std::shared_ptr<QBLWaveformBuffer>& bounds, std::vector<std::vector<char>>& showing,
                            uint64_t from, uint64_t to);
    // Reads the values of columns from...to - 1, all of them.
    void readColumns(uint64_t from, uint64_t to);
    // Leaves the fields a whole read leaves, for columns read ahead.
    const QBLWaveformBuffer* tookWholeRead(std::vector<std::vector<char>>& showing, uint64_t from, uint64_t to);
    // Whether a draw now would show the stored style ("line" when zoomed in
    // past one sample per column).
    bool zoomedPastSamples(uint64_t columns) const;
    // Draws the run (this one lowest, then `sharers` upwards) straight into
    // the image as one stack; false, having drawn nothing, when it cannot.
    bool drawRunAsStack(Painter& painter, const std::vector<TimelineWaveform*>& sharers);
    // Whether `holder`'s drawing can stand for this one's: the same place.
    bool sharesDrawingWith(const TimelineWaveform& holder) const;
    bool holds(const TimelineWaveform& sharer) const;
    // The view moved sideways: a redraw that may keep the columns still in
    // view, where any other asks for a whole one.
    void scrolled();

    // How this waveform's points take their samples for a view, and which
    // lanes the draw found silent.
    struct Columns;
    Columns columnsOf(_NSDoubleRange span, uint64_t columns) const;
    // What the kept drawing of a run drawn as one stack shows.
    struct KeptStack;
    std::unique_ptr<KeptStack> m_kept;
    // Reads the top lanes of `run` the last draw read whole, all at once,
    // each into a buffer of its own (null for the others).
    // `follows` marks the lanes that read nothing of their own.
    static std::vector<std::shared_ptr<QBLWaveformBuffer>> readAhead(const std::vector<TimelineWaveform*>& run,
                                                                     const std::vector<char>& follows,
                                                                     KeptStack& kept, _NSDoubleRange span,
                                                                     uint64_t columns);
    // Whether `other` draws, in a run, the very strokes this one draws
    // (the same values in every column, the same scale and style), whatever
    // their colours: the same edits of the same assets, channel by channel.
    bool drawsAlike(const TimelineWaveform& other) const;
    // drawsAlike's part that follows the layers' content alone.
    bool layersDrawAlike(const TimelineWaveform& other) const;
    // The layer's rate, asked at every frame.
    double layerSampleRate() const;
    // Notes a change of what the layer's waveform holds and redraws.
    void contentChanged();

    // Stands for the layer's content as drawn (its edits, channels, level,
    // whether on or current): a new number whenever that changes, never
    // one another waveform had.
    uint64_t m_generation = 0;
    struct Alike {
        const TimelineWaveform* other = nullptr;
        uint64_t mine = 0, theirs = 0;
        bool alike = false;
    };
    mutable Alike m_alike;
    mutable double m_rate = 0;
    mutable uint64_t m_rateGeneration = 0;
    // The arrangement's asset controller, which all its channels read
    // through; looked up again at a change of content.
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const;
    mutable std::weak_ptr<QBLAudioArrangementAssetController> m_assets;
    mutable uint64_t m_assetsGeneration = 0;

    bool m_scrolling = false;
    bool m_lastReadNothing = false;
    bool m_lastReadRoundEdgesOnly = false;
    bool m_lastFollowed = false;
    // The points the last read wrote (of the run's shared buffer).
    std::pair<uint64_t, uint64_t> m_lastReadPoints{0, 0};
    int64_t m_lastKeptShift = 0;

    QPointer<TimelineBar> m_bar;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    // The layer's workspace when last looked at, whose document's assets
    // it reads.
    std::weak_ptr<Workspace> m_layerWorkspace;
    ObservationSet m_observations;
    ToManyMirror<Channel> m_channels;
    QString m_lastDrawnStyle;
    // The lowest of a shared run keeps the others' drawing; they know it.
    std::vector<std::weak_ptr<TimelineWaveform>> m_cacheSharers;
    std::weak_ptr<TimelineWaveform> m_cacheHolder;
    // The last run shareCache was given that held this one.
    uint64_t m_runMark = 0;
    // Drawn by the holder since it last asked for a display: prepared already.
    bool m_preparedByHolder = false;
};
