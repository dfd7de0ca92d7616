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

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class Pattern;
class QBLAudioLabelMetadataItem;
class ShapeLayer;
class WaveformLabelLane;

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

    // Made when the end first shows (or is asked for): ends out of view
    // are one layer each.
    const std::shared_ptr<GraphicsLayer>& headLayer() const;
    const std::shared_ptr<ShapeLayer>& lockLayer() const;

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
    friend class WaveformLabelLane;
    Popover* popover() const;
    void joinLane();
    void leaveLane();
    void makeParts() const;
    void observeMetadataItem(const std::shared_ptr<QBLAudioLabelMetadataItem>& item);
    void fetchHeadImage();
    void drag(const MouseEvent& event);
    void updateLocationPopover(bool first);

    std::shared_ptr<Label> m_label;
    QString m_valueKey;
    mutable std::shared_ptr<GraphicsLayer> m_headLayer;
    mutable std::shared_ptr<ShapeLayer> m_lockLayer;
    QString m_headImageName;
    // The label's pattern as a tile, made again when the type changes.
    std::unique_ptr<Pattern> m_pattern;
    ObservationSet m_observations;
    ToManyMirror<QBLAudioLabelMetadataItem> m_metadata;
    // The lane that holds this end, and under which workspace.
    std::weak_ptr<WaveformLabelLane> m_lane;
    const Workspace* m_laneWorkspace = nullptr;
};

// The label ends of one bar by time. A scroll, zoom, resize or change of the
// shown types updates the ends on show and those that come into view, not
// every end of the document: most are out of view and stay hidden.
class WaveformLabelLane {
public:
    explicit WaveformLabelLane(WaveformBar& bar) : m_bar(bar) {}
    void add(WaveformLabel& label, const std::shared_ptr<Workspace>& workspace);
    void remove(WaveformLabel& label, const Workspace* workspace);
    // An end's time changed: the order is made again when next needed.
    void timeChanged() { m_ordered = false; }
    void shownChanged(WaveformLabel& label, bool shown);
    // The ends shown and those whose time lies in the shown span.
    void update();
    std::size_t count() const { return m_labels.size(); }

private:
    WaveformBar& m_bar;
    std::unordered_set<WaveformLabel*> m_labels;
    std::unordered_set<WaveformLabel*> m_shown;
    std::vector<std::pair<double, WaveformLabel*>> m_byTime;
    bool m_ordered = false;
    std::map<const Workspace*, std::size_t> m_workspaces;  // ends under each
    ObservationSet m_observations;
};
