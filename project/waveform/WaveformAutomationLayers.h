#pragma once
// An automation (a fade's gain curve or any effect parameter's) on the
// waveform: a tinted band from its start to its end with the value curve,
// the polygon through its control points and a round handle on each point;
// and a bar at its start and one at its end, each a line with a head that
// drags that end (with Shift the whole automation) and opens the fade or
// automation popover on a double click.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/Popover.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformMouseOver.h"

#include <QColor>

#include <memory>
#include <vector>

class QBLMappedAudioAutomation;
class QBLValueMap;
class QBLValueMapControlPoint;
class WaveformAutomationHandle;

// What the range and the two bars share: the workspace (its shown span), the
// layer (enabled, current), the effect (enabled) and the automation
// (enabled, location, length), each observed while attached.
class WaveformAutomationLayer : public WaveformModelLayer {
public:
    const std::shared_ptr<Effect>& effect() const { return m_effect; }
    virtual void setEffect(const std::shared_ptr<Effect>& effect);
    const std::shared_ptr<QBLAudioAutomation>& automation() const { return m_automation; }
    virtual void setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation);
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;
    void setLayer(const std::shared_ptr<Layer>& layer) override;
    virtual void update() {}

    // The automation as the model object it is (none for an automation of
    // another kind), and its map.
    QBLMappedAudioAutomation* mappedAutomation() const;
    std::shared_ptr<QBLValueMap> valueMap() const;
    // Drawn in full and lit by the pointer: the layer current, the effect
    // and the automation enabled.
    bool isActive() const;
    bool isEffectEnabled() const;

protected:
    // An observed key of the attachments changed ("current" among them).
    virtual void observedChange(const char* key);
    ObservationSet& observations() { return m_observations; }

private:
    std::shared_ptr<Effect> m_effect;
    std::shared_ptr<QBLAudioAutomation> m_automation;
    ObservationSet m_observations;
};

class WaveformAutomationRange : public WaveformAutomationLayer,
                                public LayerMouseResponder,
                                public WaveformMouseOver {
public:
    // The curve keeps this much room above and below; the band reaches at
    // most this far past either side of its superlayer.
    static constexpr double Margin = 9.5;
    static constexpr double Overhang = 16;

    WaveformAutomationRange();
    ~WaveformAutomationRange() override;

    void setEffect(const std::shared_ptr<Effect>& effect) override;
    void setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation) override;
    // Visibility, opacity and the frame's x and width; the handles follow.
    void update() override;
    void didMoveToSuperlayer() override;

    // The automation's start and end on the waveform, whole points.
    double startPosition() const { return m_startPosition; }
    double endPosition() const { return m_endPosition; }
    // Where the curve's 0 lies in the range's own coordinates (left of the
    // frame when the band is cut at the left).
    double overhang() const { return m_overhang; }
    // A point of the unit square in the range's own coordinates.
    QPointF positionForPoint(QPointF point) const;

    QColor lineColor() const { return m_lineColor; }
    QColor controlPointLineColor() const { return m_controlPointLineColor; }
    bool isMouseOver() const { return m_mouseOver; }
    void setMouseOver(bool over) override;
    GraphicsLayer* mouseOverOwner() override { return this; }
    std::vector<std::shared_ptr<WaveformAutomationHandle>> handles() const;

    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    std::optional<QCursor> cursorWithModifiers(Qt::KeyboardModifiers modifiers) const override;
    void drawInContext(Painter& painter) override;

protected:
    void observedChange(const char* key) override;

private:
    void bindMap();
    void beginObservingControlPoint(const std::shared_ptr<QBLValueMapControlPoint>& point);
    void endObservingControlPoint(const QBLValueMapControlPoint* point);
    bool isSegmented() const;

    QColor m_lineColor;
    QColor m_controlPointLineColor;
    bool m_mouseOver = false;
    double m_startPosition = 0;
    double m_endPosition = 0;
    double m_overhang = 0;
    std::shared_ptr<QBLValueMap> m_map;
    ToManyMirror<QBLValueMapControlPoint> m_points;
};

class WaveformAutomationHandle : public GraphicsLayer, public LayerMouseResponder, public WaveformMouseOver {
public:
    static constexpr double Size = 7;
    static constexpr double GrownSize = 19;

    WaveformAutomationHandle();

    WaveformAutomationRange* range() const;
    void setRange(const std::shared_ptr<WaveformAutomationRange>& range);
    const std::shared_ptr<QBLValueMapControlPoint>& controlPoint() const { return m_controlPoint; }
    void setControlPoint(const std::shared_ptr<QBLValueMapControlPoint>& point);
    // Size by the range's light, place by the point.
    void update();

    GraphicsLayer* mouseOverOwner() override { return range(); }
    void setMouseOver(bool over) override;
    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    std::optional<QCursor> cursorWithModifiers(Qt::KeyboardModifiers modifiers) const override;
    void drawInContext(Painter& painter) override;

private:
    // Whether Option removes this point: an inner point of a segmented map.
    bool isRemovable() const;

    std::weak_ptr<WaveformAutomationRange> m_range;
    std::shared_ptr<QBLValueMapControlPoint> m_controlPoint;
    ObservationScope m_observation;
};

class WaveformAutomationBar : public WaveformAutomationLayer, public LayerMouseResponder, public PopoverDelegate {
public:
    static constexpr double HeadWidth = 15;
    static constexpr double HeadHeight = 19;

    WaveformAutomationBar();
    ~WaveformAutomationBar() override;

    // The edge's time in seconds.
    virtual double location() const { return 0; }
    // Visibility, opacity and place; the open popover follows the head.
    void update() override;
    void setEffect(const std::shared_ptr<Effect>& effect) override;
    void setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation) override;
    const std::shared_ptr<GraphicsLayer>& headLayer() const { return m_headLayer; }
    QString headImageName() const { return m_headImageName; }
    bool showsPopover() const;

    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    virtual void drag(const MouseEvent& event) { (void)event; }
    void popoverWillClose(Popover& popover) override;
    void drawInContext(Painter& painter) override;
    // The line's few columns above the head.
    QRectF drawingBounds() const override;
    void setContentsScale(double scale) override;
    void didMoveToSuperlayer() override;

protected:
    void setHeadImage(const QString& name);
    void observedChange(const char* key) override;
    Popover* popover() const;
    // The drag of one end (offset: the press from the line), or with Shift
    // of the whole automation.
    void dragEdge(const MouseEvent& event, bool start);

private:
    void fetchHeadImage();

    std::shared_ptr<GraphicsLayer> m_headLayer;
    QString m_headImageName;
};

class WaveformAutomationStartBar : public WaveformAutomationBar {
public:
    WaveformAutomationStartBar();
    double location() const override;
    void setEffect(const std::shared_ptr<Effect>& effect) override;
    void drag(const MouseEvent& event) override { dragEdge(event, true); }
};

class WaveformAutomationEndBar : public WaveformAutomationBar {
public:
    WaveformAutomationEndBar();
    double location() const override;
    void setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation) override;
    void drag(const MouseEvent& event) override { dragEdge(event, false); }
};
