#pragma once
// Draws a waveform buffer, one lane per channel (channel 0 on top), in the
// style "solid" (a vertical stroke per column), "line", "outline" or
// "filled"; plain (signed values about the lane's centre) or rectified
// (magnitudes up from the lane's bottom); with an optional zero line per
// lane. Column x shows point x of the buffer; full scale reaches the lane
// edge at vertical scale 1. The zero lines of a waveform silent in view are
// flat parts (DrawingParts.h), so it holds no image for them. Subclasses
// fill the buffer and set the properties, then draw as this class does.

#include "platform/ui/GraphicsLayer.h"
#include "project/waveform/layers/DrawingParts.h"

#include <QString>

#include <QLineF>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

class QBLWaveformBuffer;
namespace WaveformRaster {
struct Target;
class Stack;
}  // namespace WaveformRaster

class WaveformLayer : public GraphicsLayer {
public:
    WaveformLayer();
    ~WaveformLayer() override;
    static std::shared_ptr<WaveformLayer> layer() { return std::make_shared<WaveformLayer>(); }

    const std::shared_ptr<QBLWaveformBuffer>& waveformBuffer() const { return m_buffer; }
    void setWaveformBuffer(std::shared_ptr<QBLWaveformBuffer> buffer);
    // "solid", "line", "outline" or "filled"; anything else draws nothing.
    QString waveformStyle() const { return m_style; }
    void setWaveformStyle(const QString& style);
    QColor color() const { return m_color; }
    // Also derives the fill colour: saturation - 0.25, brightness + 0.25,
    // always opaque.
    void setColor(const QColor& color);
    QColor fillColor() const { return m_fillColor; }
    bool isRectified() const { return m_rectified; }
    void setRectified(bool rectified);
    bool zeros() const { return m_zeros; }
    void setZeros(bool zeros);
    float verticalScale() const { return m_verticalScale; }
    void setVerticalScale(float scale);
    // Moves the zero line by this fraction of the half lane times
    // (verticalScale - 1): no effect at scale 1.
    float zeroOffset() const { return m_zeroOffset; }
    void setZeroOffset(float offset);
    // The zero lines placed as parts (for tests).
    const std::vector<std::shared_ptr<DrawingPartLayer>>& zeroLineParts() const { return m_zeroLines; }

    void drawInContext(Painter& painter) override;

    // Whether the solid style writes its strokes straight into the image
    // drawn on, where it can (on unless turned off; tests and benchmarks
    // compare it with QPainter's drawing).
    static bool directDrawing();
    static void setDirectDrawing(bool on);
    // Whether this waveform, as set now, can go into a stack on `target`:
    // the solid style, its lanes on whole device rows. The stack draws no
    // zero lines.
    bool canStack(const WaveformRaster::Target& target, int lanes) const;
    // Adds this waveform's drawing within the target's clip under what
    // `stack` holds. `silent`, when given, tells per lane whether it is
    // silent, for a buffer filled only in the clip's columns; with
    // `showing` (per lane, per column), only the columns it marks, whose
    // values are the only ones read. `alike`, when given, holds the colours
    // of waveforms alike to this one but for their colour that lie under
    // it, top first: their strokes go under its own, each in turn.
    void addToStack(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                    const std::vector<char>* silent = nullptr, const std::vector<std::vector<char>>* showing = nullptr,
                    const std::vector<QColor>* alike = nullptr);
    // Per lane and column, whether a stroke within `bounds` (a buffer like
    // this waveform's: above each positive value, below each negative one)
    // could still show under what `stack` holds, as set now; only columns
    // from...to - 1 are looked at, the others marked as not showing.
    void markShowingColumns(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                            const QBLWaveformBuffer& bounds, std::vector<std::vector<char>>& showing, qsizetype from,
                            qsizetype to) const;

    // Whether the strokes of columns from...to - 1 of every lane, each
    // within its lane's `magnitudes` of 0 (a buffer's values, as drawn now),
    // lie hidden under what `stack` holds: then none of them is worth
    // reading. `sounding`, when given, holds per lane the columns
    // first...second - 1 outside which its values are 0 (an edit ending
    // in view: the flat line past it reaches less than the bound). With
    // `butEdges`, it tells whether all is hidden but the `edges` columns
    // inside each end of those (where a column of a waveform ending may
    // reach less than the bound, and its bounds per column tell).
    bool hiddenEverywhere(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                          const std::vector<float>& magnitudes, qsizetype from, qsizetype to,
                          const std::vector<std::pair<qsizetype, qsizetype>>* sounding = nullptr,
                          qsizetype edges = 0, bool* butEdges = nullptr) const;

    // The y (layer points) of lane `lane`'s zero line or base: the centre of
    // a whole device pixel row.
    static double baseline(int lane, int lanes, double height, bool rectified, float scale, float offset);

protected:
    // While a subclass sets the properties for the draw under way, the
    // changes ask for no further display.
    void setPreparing(bool preparing) { m_preparing = preparing; }
    // Whether this layer's drawing is its own, so that zero lines placed as
    // parts above it lie over nothing else (not when it draws others'
    // waveforms, or another draws its).
    virtual bool zeroLinesMayLieApart() const { return true; }

private:
    void changed();
    // hiddenEverywhere's look, unremembered.
    bool lookHiddenEverywhere(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                              const std::vector<float>& magnitudes, qsizetype from, qsizetype to,
                              const std::vector<std::pair<qsizetype, qsizetype>>* sounding, qsizetype edges,
                              bool* butEdges) const;
    // Whether lane `lane` has no values or only zeros.
    bool laneSilent(int lane) const;
    // Lane `lane`'s area of `lanes`, in points.
    QRectF laneRect(int lane, int lanes) const;
    // The solid style's column strokes of lane `lane` into `lines`, as
    // drawn, of columns `from`...`to` - 1 (all unless told) and of those
    // only the ones `showing` marks; false when the lane is silent or has
    // no values.
    // `silent`, when given, says whether the lane is silent (what the
    // buffer's values would tell where only some columns are filled).
    bool solidStrokes(int lane, double pixel, std::vector<QLineF>& lines, qsizetype from = 0,
                      qsizetype to = std::numeric_limits<qsizetype>::max(), const char* silent = nullptr,
                      const std::vector<char>* showing = nullptr) const;

    bool m_preparing = false;
    std::shared_ptr<QBLWaveformBuffer> m_buffer;
    QString m_style = QStringLiteral("solid");
    QColor m_color;
    QColor m_fillColor;
    bool m_rectified = false;
    bool m_zeros = false;
    float m_verticalScale = 1;
    float m_zeroOffset = 0;
    std::vector<std::shared_ptr<DrawingPartLayer>> m_zeroLines;
};
