#pragma once
// The layers of a needle meter. Lengths are fractions of one unit, the
// editor's size (the meter layer's width); every arc, tick and needle turns
// about one pivot below the meter's bottom edge. Ticks and needles are built
// upright and turned to an angle a by a - pi/2 (radians counter-clockwise
// from the x axis, pi/2 straight up).

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/TextLayer.h"

#include <memory>
#include <vector>

class NeedleMeterAudioProcessorEditor;

// The meter's host: a new contents scale goes to every sublayer of its root.
class NeedleMeterView : public LayerHostWidget {
    Q_OBJECT

public:
    explicit NeedleMeterView(QWidget* parent = nullptr);
    void applyContentsScale();
};

// A label whose font size is a fraction of the meter's size.
class NeedleMeterLabel : public TextLayer {
public:
    static std::shared_ptr<NeedleMeterLabel> label() { return std::make_shared<NeedleMeterLabel>(); }
    double scalar = 0;
};

class NeedleMeterTick;

// One arc of the scale: its line is drawn by a sublayer grown by half the
// line width, so the stroke is not clipped. Its ticks are listed here but
// are sublayers of the meter layer, behind the arc.
class NeedleMeterArc : public GraphicsLayer {
public:
    NeedleMeterArc();
    NeedleMeterAudioProcessorEditor* editor = nullptr;
    double startRadians = 0;
    double endRadians = 0;
    double widthScalar = 0;
    QColor color = Qt::white;
    std::vector<std::shared_ptr<NeedleMeterTick>> ticks;

    void layoutSublayers() override;
    double size() const;

private:
    std::shared_ptr<GraphicsLayer> m_line;
};

// A tick mark at the outer end of an upright layer reaching from the pivot
// beyond the arc, with a label outside the arc and a sublabel inside.
class NeedleMeterTick : public GraphicsLayer {
public:
    NeedleMeterTick();
    NeedleMeterArc* arc = nullptr;
    double radians = 0;
    double widthScalar = 0;
    double lengthScalar = 0;
    const std::shared_ptr<NeedleMeterLabel>& label() const { return m_label; }
    const std::shared_ptr<NeedleMeterLabel>& sublabel() const { return m_sublabel; }

    void drawInContext(Painter& painter) override;
    void layoutSublayers() override;

private:
    std::shared_ptr<NeedleMeterLabel> m_label;
    std::shared_ptr<NeedleMeterLabel> m_sublabel;
};

// A needle: a plain rectangle in its background colour; a shadow is one in
// black with partial alpha.
class NeedleMeterNeedle : public GraphicsLayer {
public:
    double widthScalar = 0;
    double lengthScalar = 0;
};
