#pragma once
// The loop bar's four strips: each draws one window of the loop's layer at
// one sample per point, in the style "line": just before and just after the
// loop start and the loop end. The windows outside the loop are faint. A
// strip holds its bar weakly and redraws when the loop, its layer, the
// layer's channels or their edits change, or the bar's zoom does.

#include "platform/foundation/ObservationSet.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QPointer>

class Channel;
class Label;
class Layer;
class LoopBar;

class LoopBarWaveform : public WaveformLayer {
public:
    LoopBarWaveform();
    ~LoopBarWaveform() override;

    LoopBar* loopBar() const;
    void setLoopBar(LoopBar* bar);
    // Where a window of `length` seconds starts.
    virtual double startForLength(double length) const;
    void drawInContext(Painter& painter) override;
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    // The loop's start and end (location + length); 0 without a loop.
    double loopStart() const;
    double loopEnd() const;

private:
    void beginObservingLoop(const std::shared_ptr<Label>& loop);
    void endObservingLoop();
    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(const Channel& channel);

    QPointer<QObject> m_bar;
    ObservationSet m_observations;
    std::shared_ptr<Label> m_loop;
    std::shared_ptr<Layer> m_layer;
    ToManyMirror<Channel> m_channels;
};

class LoopBarPreStartWaveform : public LoopBarWaveform {
public:
    LoopBarPreStartWaveform();
    double startForLength(double length) const override { return loopStart() - length; }
};

class LoopBarPostStartWaveform : public LoopBarWaveform {
public:
    double startForLength(double) const override { return loopStart(); }
};

class LoopBarPreEndWaveform : public LoopBarWaveform {
public:
    double startForLength(double length) const override { return loopEnd() - length; }
};

class LoopBarPostEndWaveform : public LoopBarWaveform {
public:
    LoopBarPostEndWaveform();
    double startForLength(double) const override { return loopEnd(); }
};
