#pragma once
// An amplitude ruler: one lane per channel between y 25 and 25.5 points below
// the top, each with its abbreviation and level marks every 6 dB from full
// scale down to -60 dB, and optionally grid lines across the waveform at those
// levels. It draws from its properties only (setters store, nothing more);
// the owner calls setNeedsDisplay after changing them. The layer itself
// holds no image: its display draws the 15-point strip of labels and ticks
// into a part of the strip's size and places each grid line as a flat part
// on the rows its stroke would cover (DrawingParts.h).

#include "platform/ui/GraphicsLayer.h"
#include "project/waveform/layers/DrawingParts.h"
#include "project/core/QBLBitDepthFormatter.h"

#include <QFont>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class VerticalRulerLayer : public GraphicsLayer {
public:
    VerticalRulerLayer();

    // One per lane, the top lane first.
    const QStringList& channelAbbreviations() const { return m_abbreviations; }
    void setChannelAbbreviations(const QStringList& abbreviations) { m_abbreviations = abbreviations; }
    bool rectified() const { return m_rectified; }
    void setRectified(bool on) { m_rectified = on; }
    // Shifts the zero line; no effect while the scalar is 1.
    double zeroOffset() const { return m_zeroOffset; }
    void setZeroOffset(double offset) { m_zeroOffset = offset; }
    double scalar() const { return m_scalar; }
    void setScalar(double scalar) { m_scalar = scalar; }
    bool showRuler() const { return m_showRuler; }
    void setShowRuler(bool on) { m_showRuler = on; }
    bool showGrid() const { return m_showGrid; }
    void setShowGrid(bool on) { m_showGrid = on; }
    QColor rulerLineColor() const { return m_rulerLineColor; }
    void setRulerLineColor(const QColor& color) { m_rulerLineColor = color; }
    QColor rulerTextColor() const { return m_rulerTextColor; }
    void setRulerTextColor(const QColor& color) { m_rulerTextColor = color; }
    // Its alpha is replaced while drawing.
    QColor gridColor() const { return m_gridColor; }
    void setGridColor(const QColor& color) { m_gridColor = color; }
    QFont rulerFont() const { return m_rulerFont; }
    void setRulerFont(const QFont& font) { m_rulerFont = font; }
    // The level formatter's format (QBLBitDepthFormatter's codes 10-15).
    quint64 rulerTextFormat() const { return m_formatter.format(); }
    void setRulerTextFormat(quint64 format) { m_formatter.setFormat(format); }

    // The y of lane `lane`'s zero line (the lane's bottom when rectified).
    double zeroLine(int lane) const;
    // Places the parts from the properties and has the strip drawn.
    void drawInContext(Painter& painter) override;
    void setContentsScale(double scale) override;
    // The parts: the strip, then the grid lines (for tests).
    const DrawingPartLayer& strip() const { return *m_strip; }
    const std::vector<std::shared_ptr<DrawingPartLayer>>& gridLines() const { return m_lines; }

protected:
    // Draws the strip at the left: labels and ticks (subclasses add a ground
    // under them first).
    virtual void drawStrip(Painter& painter);

private:
    // A level drawn in a lane: its gain, its distance from the zero line,
    // the distance of the one drawn before (FLT_MAX for none) and the y of
    // its lines below and above the zero line.
    struct Mark {
        float gain;
        double distance, previous, y1, y2;
    };
    // The levels drawn in lane `lane`: those within a point of the last
    // one drawn are left out.
    std::vector<Mark> marks(int lane) const;

    // Half a lane (a whole lane when rectified), in points.
    double unit() const;
    // The bottom and top y of lane `lane`.
    std::pair<double, double> laneSpan(int lane) const;

    std::shared_ptr<DrawingPartLayer> m_strip;
    std::vector<std::shared_ptr<DrawingPartLayer>> m_lines;
    QStringList m_abbreviations;
    bool m_rectified = false;
    double m_zeroOffset = 0;
    double m_scalar = 0;
    bool m_showRuler = false;
    bool m_showGrid = false;
    QColor m_rulerLineColor;
    QColor m_rulerTextColor;
    QColor m_gridColor;
    QFont m_rulerFont;
    QBLBitDepthFormatter m_formatter;
};
