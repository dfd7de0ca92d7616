#pragma once
// The editor base of the needle meters (VU, BBC, loudness): a scale of arcs
// with tick marks and labels, a title and needles, built from a layout
// property list and laid out for the meter's width; the panel keeps the
// meter's aspect ratio. A concrete editor maps display values to angles and
// turns the needles on each tick (60 times a second).

#include "project/meters/editors/MeterAudioProcessorEditor.h"
#include "project/meters/editors/NeedleMeterView.h"

#include <QVariantMap>

#include <cmath>

class NeedleMeterAudioProcessorEditor : public MeterAudioProcessorEditor, private LayerDelegate {
    Q_OBJECT

public:
    QBL_CLASS(NeedleMeterAudioProcessorEditor)
    ~NeedleMeterAudioProcessorEditor() override;

    bool isUserResizable() const override { return true; }
    double refereshRate() const override { return 1.0 / 60; }

    // The meter's unit: the meter layer's width at the last layout.
    double size() const { return m_size; }
    // The pivot, below the bottom edge: (mid-x, -0.22 * size).
    QPointF center() const { return m_center; }

    // Rebuilds the layer tree from a layout dictionary (missing keys read
    // as zeros, missing colours as transparent).
    void setLayout(const QVariantMap& layout) override;
    // The layout resource ":/resources/meters/<name>.plist"; empty when missing.
    static QVariantMap layoutNamed(const QString& name);
    // The angle of a display value; 0 here.
    virtual double radiansForValue(double value) const
    {
        (void)value;
        return 0;
    }
    // Turns every needle (and its shadow) to the angle of `value`.
    void placeNeedles(double value);

    QSizeF windowWillResize(Panel& panel, QSizeF proposedSize) override;
    void windowDidResize(Panel& panel) override;
    void setView(QWidget* view) override;

    NeedleMeterView* meterView() const { return m_meterView; }
    const std::vector<std::shared_ptr<NeedleMeterArc>>& arcs() const { return m_arcs; }
    const std::vector<std::shared_ptr<NeedleMeterNeedle>>& needles() const { return m_needles; }
    const std::vector<std::shared_ptr<NeedleMeterNeedle>>& needleShadows() const { return m_needleShadows; }
    const std::shared_ptr<NeedleMeterLabel>& titleLayer() const { return m_titleLayer; }

    // round(0.4125 * width).
    static double heightForWidth(double width) { return std::round(0.4125 * width); }

protected:
    QWidget* loadView() override;
    void containerDidChange() override;
    // The layout read when the view is set: the resource named after the class.
    virtual QVariantMap initialLayout() const { return layoutNamed(className()); }

private:
    void layoutSublayersOfLayer(GraphicsLayer& layer) override;
    void applyContainerSize();

    QPointer<NeedleMeterView> m_meterView;
    std::vector<std::shared_ptr<NeedleMeterArc>> m_arcs;
    std::vector<std::shared_ptr<NeedleMeterNeedle>> m_needles;
    std::vector<std::shared_ptr<NeedleMeterNeedle>> m_needleShadows;
    std::shared_ptr<NeedleMeterLabel> m_titleLayer;
    double m_size = 0;
    QPointF m_center;
};
