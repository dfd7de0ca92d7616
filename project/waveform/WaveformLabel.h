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

#include <QSizeF>
#include <QVariant>

#include <cstdint>

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

    // Made when the end first shows (or is asked for).
    const std::shared_ptr<GraphicsLayer>& headLayer() const;
    const std::shared_ptr<ShapeLayer>& lockLayer() const;

    void layoutSublayers() override;
    // The line's few columns.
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
    // Dragged, or its popover or menu open: kept while out of view.
    bool isInUse() const;
    // Of two ends at one time the one of the greater order stacks above.
    std::uint64_t stackingOrder() const { return m_stackingOrder; }
    void setStackingOrder(std::uint64_t order) { m_stackingOrder = order; }

private:
    Popover* popover() const;
    void makeParts() const;
    void makeLock() const;
    void placeLock();
    void observeMetadataItem(const std::shared_ptr<QBLAudioLabelMetadataItem>& item);
    void fetchHeadImage();
    // The line's sublayer over the drawing bounds, showing the image that
    // ends of this type, edge and size share.
    void updateLine();
    double imageScale() const;
    void drag(const MouseEvent& event);
    void updateLocationPopover(bool first);

    std::shared_ptr<Label> m_label;
    QString m_valueKey;
    // The line: an image shared by the ends that look alike, not drawn by
    // each (a resize would draw every end in view again).
    mutable std::shared_ptr<GraphicsLayer> m_lineLayer;
    mutable std::shared_ptr<GraphicsLayer> m_headLayer;
    mutable std::shared_ptr<ShapeLayer> m_lockLayer;
    QString m_headImageName;
    ObservationSet m_observations;
    ToManyMirror<QBLAudioLabelMetadataItem> m_metadata;
    std::uint64_t m_stackingOrder = 0;
    bool m_dragging = false;
};

// The label ends of one bar by time. Only the ends on show have a layer (a
// WaveformLabel), made as they come into view and dropped as they leave,
// unless in use (dragged, its popover or menu open): a document of many
// labels keeps a few hundred layers, not one per end. A scroll, zoom, resize
// or change of the shown types touches the ends in view; the labels are
// followed through their layers' signals, not each on its own.
class WaveformLabelLane {
public:
    explicit WaveformLabelLane(WaveformBar& bar) : m_bar(bar) {}
    // A label's ends join the lane; those on show get their layer, placed
    // by the caller.
    void add(const std::shared_ptr<Label>& label);
    void remove(const Label* label);
    void clear();
    // Shows the ends in view that have no layer yet, updates those that
    // have one and drops those gone from view.
    void update();
    // Places the ends on show again (the view's size changed).
    void place();
    // The label ends held (on show or not).
    std::size_t count() const { return m_endCount; }
    // Later made stacks above earlier made at one time.
    std::uint64_t stackingOrder(const Label* label, const QString& valueKey) const;

private:
    struct Entry {
        std::shared_ptr<Label> label;
        const Workspace* workspace = nullptr;
        const Layer* layer = nullptr;
        double times[2] = {0, 0};
        std::uint32_t generation = 0;
        std::uint64_t order = 0;
        bool range = false;
    };
    struct End {
        double time;
        const Label* label;
        std::uint32_t generation;
        std::uint8_t key;  // 0 location or start, 1 end
        bool operator<(const End& o) const
        {
            return time < o.time || (time == o.time && (label < o.label || (label == o.label && key < o.key)));
        }
    };
    static QString keyName(const Entry& entry, int key);
    bool isCurrent(const End& end) const;
    bool shows(const Entry& entry, int key) const;
    void index(Entry& entry, const Label* label);
    void ordered();
    void labelChanged(const Label* label);
    void observe(const Entry& entry);
    void forget(const Entry& entry);
    // Layers for the ends listed; placed one by one or in one restack.
    void show(const std::vector<std::pair<const Label*, int>>& ends, bool place);

    WaveformBar& m_bar;
    std::unordered_map<const Label*, Entry> m_labels;
    // By time; ends of labels gone or moved stay until the next compaction
    // and are told apart by their generation.
    std::vector<End> m_byTime;
    std::vector<End> m_pending;
    std::size_t m_stale = 0;
    std::size_t m_endCount = 0;
    std::uint32_t m_generation = 0;
    std::uint64_t m_nextOrder = 0;
    // Labels under each workspace and layer, observed while there are any.
    std::map<const Workspace*, std::size_t> m_workspaces;
    std::map<const Layer*, std::size_t> m_layers;
    ObservationSet m_observations;
    // The view's layer tree's size at its last frame change.
    QSizeF m_viewSize;
};
