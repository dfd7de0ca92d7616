#pragma once
// One loop label of the current layer, its two joins at one sample per
// point: the left half of the view lays the audio before the loop start
// over the audio before the loop end, the right half the audio after each,
// so the divider shows the end running into the start as playback hears
// it. The user picks the loop, nudges its ends by a sample or to the next
// zero crossing, drags them (one point, one sample; one undo step per drag)
// and zooms the strips vertically.

#include "platform/ui/LayerHostWidget.h"
#include "project/bars/ModelFollower.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QList>

#include <memory>

class Label;
class Layer;
class LoopBar;
class LoopBarWaveform;
class QBLSlider;
class QComboBox;
class QToolButton;
class Workspace;

// The strips' host; pointer events go to the bar. A wheel turned with
// Option and Control goes on to the enclosing views.
class LoopBarWaveformView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit LoopBarWaveformView(LoopBar* bar, QWidget* parent = nullptr);
    LoopBar* bar() const;

signals:
    void paletteChanged();

protected:
    void changeEvent(QEvent* event) override;
    void mouseDown(const MouseEvent& event) override;
    void scrollWheel(const MouseEvent& event) override;
    void magnify(const MouseEvent& event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointer<QObject> m_bar;
};

// The frame over the strips; clicks pass through it.
class LoopBarInnerShadow : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
};

class LoopBar : public Bar {
    Q_OBJECT
public:
    QBL_CLASS(LoopBar)
    static constexpr double MinimumHeight = 200;
    enum Segment { PreviousZeroCrossing, SampleEarlier, SampleLater, NextZeroCrossing };

    LoopBar();
    ~LoopBar() override;
    static QVariantMap defaultLayout();

    const std::shared_ptr<Label>& loop() const { return m_loop; }
    void setLoop(const std::shared_ptr<Label>& loop);
    // The first loop label of the current layer, or none.
    void selectAnyLoop();
    void updateLoopSelector();
    void loopSelectorDidChange();

    // The table of segments; anything else does nothing.
    void changeLoopStart(int segment);
    void changeLoopEnd(int segment);

    float zoom() const { return m_zoom; }
    // Clamped to 0 ... 1; the same value changes nothing.
    void setZoom(float zoom);
    void zoomSliderDidChange();
    void scrollWheel(const MouseEvent& event);
    void magnify(const MouseEvent& event);
    void mouseDown(const MouseEvent& event);
    void updateLayerFrames();

    std::shared_ptr<Document> document() const;
    std::shared_ptr<Layer> currentLayer() const;

    void setContentArea(ContentArea* area) override;

    // The controls and the strips.
    QComboBox* loopSelectorPopup() const;
    const QList<QToolButton*>& startButtons() const { return m_startButtons; }
    const QList<QToolButton*>& endButtons() const { return m_endButtons; }
    QBLSlider* zoomSlider() const;
    LoopBarWaveformView* waveformView() const { return m_waveformView; }
    LoopBarWaveform* preLoopStartLayer() const { return m_strips[0].get(); }
    LoopBarWaveform* postLoopStartLayer() const { return m_strips[1].get(); }
    LoopBarWaveform* preLoopEndLayer() const { return m_strips[2].get(); }
    LoopBarWaveform* postLoopEndLayer() const { return m_strips[3].get(); }
    GraphicsLayer* dividerLayer() const { return m_divider.get(); }

signals:
    void loopChanged();
    void zoomChanged();

protected:
    void awakeFromNib() override;

private:
    // The loop's layer rate; 0 when it has none (no audio).
    double loopRate() const;
    void setEdge(bool end, double seconds);
    void changeEdge(bool end, int segment);
    void observeLoopName();
    void attachStrips(LoopBar* bar);
    void updateColors();

    std::shared_ptr<Label> m_loop;
    float m_zoom = 0;
    ModelFollower m_follower;
    ObservationSet m_nameObservation;
    QList<std::weak_ptr<Label>> m_selectorLoops;
    bool m_updatingSelector = false;

    QPointer<QComboBox> m_selector;
    QList<QToolButton*> m_startButtons;
    QList<QToolButton*> m_endButtons;
    QPointer<QBLSlider> m_zoomSlider;
    QPointer<LoopBarWaveformView> m_waveformView;
    std::shared_ptr<GraphicsLayer> m_divider;
    std::shared_ptr<LoopBarWaveform> m_strips[4];
    std::shared_ptr<LoopBarInnerShadow> m_innerShadow;
};
