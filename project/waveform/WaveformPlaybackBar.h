#pragma once
// The playhead: a line across the waveform area with a grip at its top, at
// the stream's location. While the stream plays a 1/30 s timer moves it and
// turns the view's pages (or keeps the playhead centred). The grip drags the
// play position, or scrubs with Option.

#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/UiClock.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformModelBinding.h"

#include "platform/foundation/ObservationSet.h"

class WaveformPlaybackBar : public WaveformBarLayer, public WaveformModelBinding, public LayerMouseResponder {
public:
    static constexpr double TimerPeriod = 1.0 / 30;

    WaveformPlaybackBar();
    ~WaveformPlaybackBar() override;

    void setBar(WaveformBar* bar) override;
    const std::shared_ptr<GraphicsLayer>& headLayer() const { return m_headLayer; }
    // Places and shows or hides the playhead.
    virtual void update();
    // The timer's step: the view follows, then update().
    void playbackUpdate();
    bool hasTimer() const { return m_timer != 0; }

    void layoutSublayers() override;
    void setContentsScale(double scale) override;
    // Only the grip takes presses.
    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    void drawInContext(Painter& painter) override;

protected:
    void observeDocumentKeys(Document& document) override;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void modelChanged() override { update(); }

private:
    void playingChanged();
    void stopTimer();

    std::shared_ptr<GraphicsLayer> m_headLayer;
    ObservationSet m_barObservations;
    UiClock::TimerId m_timer = 0;
    UiClock* m_clock = nullptr;
};
