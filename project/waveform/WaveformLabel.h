#pragma once
// One edge of a label on the waveform: a head in the ruler band showing the
// label's type, a line down through the waveform in the label's pattern,
// and a dot while the label is locked. A point label has one of these (its
// location), a range label two (its start and its end). The head drags the
// edge (with Shift a range's whole span), a double click opens the label
// popover and a right press the label's menu.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/Popover.h"
#include "project/waveform/WaveformBarLayers.h"

#include <QVariant>

#include <memory>

class Pattern;
class QBLAudioLabelMetadataItem;
class ShapeLayer;

class WaveformLabel : public WaveformModelLayer, public LayerMouseResponder, public PopoverDelegate {
public:
    static constexpr double HeadHeight = 17;

    WaveformLabel();
    ~WaveformLabel() override;

    const std::shared_ptr<Label>& label() const { return m_label; }
    // "location", or "start" or "end" of a range label.
    QString valueKey() const { return m_valueKey; }
    // The label's time at this edge, in seconds.
    double value() const;

    void setBar(WaveformBar* bar) override;
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;
    void setLayer(const std::shared_ptr<Layer>& layer) override;
    // Binds the label: observes it and shows its edge `valueKey`.
    virtual void setLabel(const std::shared_ptr<Label>& label, const QString& valueKey);

    // Head image, width and anchor for the type and edge.
    void updateHead();
    void updateLock();
    // Visibility, opacity and place; the open popover follows the head.
    virtual void updateDisplay();
    // Heads that overlap show the later label's on top: after a move, the
    // labels of the same stack that now sit on the wrong side move past it.
    void restackByTime();
    // Labels of current layers stack apart from background ones.
    bool stacksWith(const WaveformLabel& other) const;

    const std::shared_ptr<GraphicsLayer>& headLayer() const { return m_headLayer; }
    const std::shared_ptr<ShapeLayer>& lockLayer() const { return m_lockLayer; }

    void layoutSublayers() override;
    void drawInContext(Painter& painter) override;
    // The line's few columns, so that the layer keeps and composites no
    // more than the line.
    QRectF drawingBounds() const override;
    void setContentsScale(double scale) override;
    void didMoveToSuperlayer() override;
    // Only the head of a shown label takes presses.
    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    QMenu* menuForEvent(const MouseEvent& event) override;
    void popoverWillClose(Popover& popover) override;

    // The class's menu, made once; its items carry their action (and
    // "convertTo:" items the type) for the label it was last shown for.
    static QMenu* menu();
    // The menu's actions: "lock:", "unlock:", "cut:", "copy:", "delete:",
    // "splice:", "quantizeToZeroes:", "quantizeToTimeUnits:",
    // "quantizeToGrid:" and "convertTo:" with a type.
    bool validateMenuAction(const QString& action, const QVariant& representedObject = {}) const;
    void performMenuAction(const QString& action, const QVariant& representedObject = {});

    bool isLocked() const;
    // Whether the window's popover shows this label's popover.
    bool showsPopover() const;

private:
    Popover* popover() const;
    void observeMetadataItem(const std::shared_ptr<QBLAudioLabelMetadataItem>& item);
    void fetchHeadImage();
    void drag(const MouseEvent& event);
    void updateLocationPopover(bool first);

    std::shared_ptr<Label> m_label;
    QString m_valueKey;
    std::shared_ptr<GraphicsLayer> m_headLayer;
    std::shared_ptr<ShapeLayer> m_lockLayer;
    QString m_headImageName;
    // The label's pattern as a tile, made again when the type changes.
    std::unique_ptr<Pattern> m_pattern;
    ObservationSet m_observations;
    ToManyMirror<QBLAudioLabelMetadataItem> m_metadata;
};
