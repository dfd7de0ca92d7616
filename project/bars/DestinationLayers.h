#pragma once
// The model layers of the destination bar: one waveform per layer of the
// destination workspace (the destination opaque grey in front, the others
// faint behind), one line per label end, and the selection as a shaded band
// with a handle at each edge. Each keeps itself up to date by observation
// and redraws only through setNeedsDisplay.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "project/bars/DestinationBinding.h"
#include "project/bars/DestinationViews.h"
#include "project/timeline/TimelineWaveform.h"

#include <QPointer>

#include <functional>
#include <map>

class Channel;
class DestinationBar;
class Edit;
class Label;
class Layer;
class Workspace;

// Every layer in one grey; the destination opaque, the others faint.
class DestinationWaveform : public TimelineWaveform {
public:
    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);

protected:
    QColor waveformColor(const Layer& layer) const override;
};

// A label's line: 3 points wide, as tall as its items layer; never hit.
class DestinationLabel : public GraphicsLayer {
public:
    DestinationLabel();
    ~DestinationLabel() override;

    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);
    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);
    const std::shared_ptr<Label>& label() const { return m_label; }
    QString valueKey() const { return m_valueKey; }
    // "location", or "start" or "end" of a range label.
    void setLabel(const std::shared_ptr<Label>& label, const QString& valueKey);
    // The label's time for the key.
    double time() const;

    // Visibility, opacity and horizontal position.
    void updateDisplay();
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
    void drawInContext(Painter& painter) override;

private:
    QPointer<QObject> m_bar;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Label> m_label;
    QString m_valueKey;
    ObservationSet m_observations;
};

// The shaded band over the selected time and channels (a caret per channel
// when empty); in the "shift" cursor mode it takes presses and moves the
// whole selection.
class DestinationSelectionRange : public GraphicsLayer, public DestinationBinding, public LayerMouseResponder {
public:
    DestinationSelectionRange();
    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);
    // The frame from the selection.
    void update();
    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    // What the move drag does with each time (the selection keeps its
    // length and never starts before 0).
    std::function<void(double)> dragHandler();
    void drawInContext(Painter& painter) override;

protected:
    void observeWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;

private:
    // A band over every channel is one flat fill (its background), which
    // the host repaints only where its edges move; a band over some rows
    // and the empty selection's carets are drawn.
    bool isFlat() const;
    void updateLook();

    QPointer<QObject> m_bar;
    bool m_flat = false;
};

// A handle at one edge of the selection: a head image at the bottom with a
// line above it while the selection is not empty. Only the head is hit.
class DestinationSelectionBar : public GraphicsLayer, public DestinationBinding, public LayerMouseResponder {
public:
    DestinationSelectionBar();
    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);
    const std::shared_ptr<GraphicsLayer>& headLayer() const { return m_headLayer; }
    // The time of the handle's edge.
    virtual double location() const { return 0; }
    // Position and visibility.
    void updateDisplay();
    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    // What the drag does with each time; Shift (read at each call) moves
    // the whole selection.
    virtual std::function<void(double)> dragHandler() { return {}; }
    void drawInContext(Painter& painter) override;
    void setContentsScale(double scale) override;

protected:
    void observeWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;
    virtual QString imageName() const = 0;
    std::shared_ptr<Workspace> destinationWorkspace() const;
    void updateHead(double scale);

private:
    QPointer<QObject> m_bar;
    std::shared_ptr<GraphicsLayer> m_headLayer;
    // Whether the last draw showed the line: a selection that stays
    // non-empty moves the handle without drawing it again.
    bool m_lineDrawn = false;
};

class DestinationSelectionStartBar : public DestinationSelectionBar {
public:
    DestinationSelectionStartBar();
    double location() const override;
    std::function<void(double)> dragHandler() override;

protected:
    QString imageName() const override { return QStringLiteral("DestinationSelectionBar_start"); }
};

class DestinationSelectionEndBar : public DestinationSelectionBar {
public:
    DestinationSelectionEndBar();
    double location() const override;
    std::function<void(double)> dragHandler() override;

protected:
    QString imageName() const override { return QStringLiteral("DestinationSelectionBar_end"); }
};
