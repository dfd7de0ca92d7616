#pragma once
// The main strip of the content area: the current workspace's layers as
// waveforms on one time line. TimelineBar holds the settings it shares with
// the destination bar, the zoom and the mapping between time and positions;
// this class adds its own display settings (saved in its layout), the mouse
// tool (cursor mode) and the layers' views, and the document's view commands
// reach it as a WaveformBarControl.
//
// Each setting has a change signal "<key>Changed"; a change made while the
// bar is attached marks the document edited, except while a layout is
// applied. The two sets change through their accessors only; applying a
// layout fills them in place without a signal.

#include "project/document/WaveformBarControl.h"
#include "platform/ui/Responder.h"
#include "platform/ui/QBLSlider.h"
#include "platform/ui/TrackingSession.h"
#include "project/waveform/WaveformViews.h"
#include "project/timeline/TimelineBar.h"
#include "project/window/ContentArea.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ObservationSet.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class Arrangement;
class Automation;
class Channel;
class Document;
class Edit;
class Effect;
class GraphicsLayer;
class Label;
class Layer;
class QBLAudioAutomation;
class WaveformAutomationLayer;
class WaveformCrosshairs;
class WaveformHorizontalRuler;
class WaveformLocationPopover;
class WaveformSelectionEndText;
class WaveformSelectionLengthText;
class WaveformSelectionStartText;
class WaveformVerticalRuler;
class XLocationText;
class YLocationText;
class WaveformEdit;
class WaveformEditsLayer;
class WaveformForegroundRangesLayer;
class WaveformLabel;
class WaveformLabelLane;
class WaveformPlaybackBar;
class WaveformSelectionBar;
class WaveformSelectionRange;
struct MouseEvent;
class QCursor;
class QBLSlider;
class QMenu;
class WaveformFooterView;
class WaveformWaveformView;
class Workspace;

class WaveformBar : public TimelineBar, public WaveformBarControl, public Responder {
    Q_OBJECT
    Q_PROPERTY(bool showEdits READ showEdits WRITE setShowEdits NOTIFY showEditsChanged)
    Q_PROPERTY(bool showCrosshairs READ showCrosshairs WRITE setShowCrosshairs NOTIFY showCrosshairsChanged)
    Q_PROPERTY(QString xLocationReference READ xLocationReference WRITE setXLocationReference NOTIFY xLocationReferenceChanged)
    Q_PROPERTY(bool showPlaybackHead READ showPlaybackHead WRITE setShowPlaybackHead NOTIFY showPlaybackHeadChanged)
    Q_PROPERTY(bool showPlaybackBar READ showPlaybackBar WRITE setShowPlaybackBar NOTIFY showPlaybackBarChanged)
    Q_PROPERTY(bool showPlaybackWhenStopped READ showPlaybackWhenStopped WRITE setShowPlaybackWhenStopped NOTIFY showPlaybackWhenStoppedChanged)
    Q_PROPERTY(bool allowSeparateChannelSelection READ allowSeparateChannelSelection WRITE setAllowSeparateChannelSelection NOTIFY allowSeparateChannelSelectionChanged)
    Q_PROPERTY(bool allowSeparateChannelEditing READ allowSeparateChannelEditing WRITE setAllowSeparateChannelEditing NOTIFY allowSeparateChannelEditingChanged)
    Q_PROPERTY(double maximumScrubRate READ maximumScrubRate WRITE setMaximumScrubRate NOTIFY maximumScrubRateChanged)
    Q_PROPERTY(QString cursorMode READ cursorMode WRITE setCursorMode NOTIFY cursorModeChanged)

public:
    QBL_CLASS(WaveformBar)
    static constexpr double MinimumHeight = 180;

    WaveformBar();
    ~WaveformBar() override;

    // Bar's defaults, expanded, 280 points high, and every setting's default.
    static QVariantMap defaultLayout();
    // The twelve label types, in the default set's order.
    static QStringList allLabelTypes();

    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;

    // ---- settings (besides TimelineBar's)
    bool showEdits() const { return m_showEdits; }
    void setShowEdits(bool on);
    bool showCrosshairs() const { return m_showCrosshairs; }
    void setShowCrosshairs(bool on);
    QString autoscroll() const override { return TimelineBar::autoscroll(); }
    void setAutoscroll(const QString& autoscroll) override { TimelineBar::setAutoscroll(autoscroll); }
    QString snap() const override { return TimelineBar::snap(); }
    void setSnap(const QString& snap) override { TimelineBar::setSnap(snap); }
    QString xLocationReference() const { return m_xLocationReference; }
    void setXLocationReference(const QString& reference);
    bool showPlaybackHead() const { return m_showPlaybackHead; }
    void setShowPlaybackHead(bool on);
    bool showPlaybackBar() const { return m_showPlaybackBar; }
    void setShowPlaybackBar(bool on);
    bool showPlaybackWhenStopped() const { return m_showPlaybackWhenStopped; }
    void setShowPlaybackWhenStopped(bool on);
    bool allowSeparateChannelSelection() const { return m_allowSeparateChannelSelection; }
    void setAllowSeparateChannelSelection(bool on);
    bool allowSeparateChannelEditing() const { return m_allowSeparateChannelEditing; }
    void setAllowSeparateChannelEditing(bool on);
    double maximumScrubRate() const { return m_maximumScrubRate; }
    void setMaximumScrubRate(double rate);

    // The two sets; each mutator marks the document edited and signals.
    void addLabelTypesObject(const QString& type) override;
    void addLabelTypes(const QSet<QString>& types);
    void removeLabelTypesObject(const QString& type) override;
    void removeLabelTypes(const QSet<QString>& types);
    void addSnapIdentifiersObject(const QString& identifier) override;
    void removeSnapIdentifiersObject(const QString& identifier) override;

    // ---- tool: "normal", "shift", "magnify" or "pencil" (only while the
    // view shows no more than one sample per point).
    QString cursorMode() const override { return m_cursorMode; }
    void setCursorMode(const QString& mode) override;

    // ---- the document's commands
    void zoomInIncrementHorizontal() override;
    void zoomOutIncrementHorizontal() override;
    void zoomInMaximumHorizontal() override;
    bool flag(const QString& layoutKey) const override;
    void setFlag(const QString& layoutKey, bool on) override;
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // ---- edit matching and the edit commands (WaveformBarEdits.cpp): the
    // commands work on the current workspace through WaveformEditCommands.
    QList<std::shared_ptr<Edit>> selectedEdits() const;
    QList<std::shared_ptr<Edit>> editsMatchingEdit(const Edit& edit) const;
    QList<std::shared_ptr<Edit>> actionEditsForEdit(const std::shared_ptr<Edit>& edit) const;
    std::shared_ptr<WaveformEdit> waveformEditForEdit(const Edit* edit) const;
    QList<std::shared_ptr<Edit>> editsImmediatelyPrecedingEdits(const QList<std::shared_ptr<Edit>>& edits) const;
    QList<std::shared_ptr<Edit>> editsImmediatelyFollowingEdits(const QList<std::shared_ptr<Edit>>& edits) const;
    // ---- dragging edits out (WaveformEditMouse.cpp): the edits' arrangement
    // on the drag pasteboard with an image of their boxes over the current
    // waveform, 64 points high, the pointer 6 points below its top left.
    // Only this application takes it; while it runs the dragged edits
    // themselves stay reachable for a drop that moves them.
    struct EditDrag {
        std::shared_ptr<Arrangement> arrangement;
        QImage image;  // none for boxes of no extent
        QRectF frame;  // in the waveform view's host coordinates
    };
    void beginDragWithEdits(const QList<std::shared_ptr<Edit>>& edits, const MouseEvent& event);
    EditDrag editDragForEdits(const QList<std::shared_ptr<Edit>>& edits, const MouseEvent& event) const;
    const QList<std::shared_ptr<Edit>>& draggedEdits() const { return m_draggedEdits; }
    // Generic within the application, none outside it.
    static quint64 draggingSourceOperationMask(bool withinApplication);
    // What runs the platform's drag (QDrag by default); tests install their
    // own. Returns the one it replaced.
    using EditDragStarter = std::function<void(WaveformBar& bar, const EditDrag& drag)>;
    static EditDragStarter setEditDragStarter(EditDragStarter starter);
    bool respondsToEditAction(const QString& action) const;
    ActionValidation validateEditAction(const QString& action) const;
    void performEditAction(const QString& action, const ActionSender& sender);

    // ---- the model
    std::shared_ptr<Workspace> currentWorkspace() const;
    std::shared_ptr<Workspace> timelineWorkspace() const override { return currentWorkspace(); }
    // The current workspace's current layer.
    std::shared_ptr<Layer> timelineLayer() const override;

    // ---- coordinates (TimelineBar's, and these): 0 without a workspace.
    double locationForPosition(double position) const;
    // `event` in the waveform view's host coordinates.
    double locationForEvent(const MouseEvent& event) const;
    // The window's popover next to `layer` (its content set beforehand), or
    // moved to follow it.
    void showPopoverRelativeToLayer(const GraphicsLayer& layer, int edge);
    void positionPopoverToLayer(const GraphicsLayer& layer);

    // ---- views and layers
    WaveformWaveformView* waveformView() const;
    WaveformFooterView* footerView() const;
    QBLSlider* zoomSlider() const override;
    const std::shared_ptr<GraphicsLayer>& horizontalRulerLayer() const { return m_horizontalRulerLayer; }
    const std::shared_ptr<GraphicsLayer>& verticalRulerLayer() const { return m_verticalRulerLayer; }
    const std::shared_ptr<GraphicsLayer>& waveformBackgroundLayer() const { return m_waveformBackgroundLayer; }
    const std::shared_ptr<GraphicsLayer>& zoomRangeLayer() const { return m_zoomRangeLayer; }

    // ---- the layer tree (fixed layers made when the view loads, model
    // layers while attached, the current layer's in front)
    void setContentArea(ContentArea* area) override;
    void updateLayerOrder() override;
    const std::vector<std::shared_ptr<GraphicsLayer>>& waveformLayers() const { return m_waveformLayers; }
    const std::vector<std::shared_ptr<WaveformEdit>>& editLayers() const { return m_editLayers; }
    const std::vector<std::shared_ptr<WaveformLabel>>& labelLayers() const { return m_labelLayers; }
    std::vector<std::shared_ptr<WaveformLabel>> labelLayersByTime() const;
    // The label ends by time, for the updates a scroll or resize needs.
    const std::shared_ptr<WaveformLabelLane>& labelLane();
    // One new box put where a whole restack would put it, the others left
    // as they are.
    void placeLabelLayer(const std::shared_ptr<WaveformLabel>& label);
    void placeEditLayer(const std::shared_ptr<WaveformEdit>& edit);
    // A current edit's box moved among the selected or the unselected ones.
    void restackEditLayerBySelection(WaveformEdit& edit);
    const std::vector<std::shared_ptr<WaveformAutomationLayer>>& automationLayers() const { return m_automationLayers; }
    const std::shared_ptr<GraphicsLayer>& foregroundRangesLayer() const;
    const std::shared_ptr<GraphicsLayer>& editsLayer() const;
    const std::shared_ptr<GraphicsLayer>& backgroundRangesLayer() const { return m_backgroundRangesLayer; }
    const std::shared_ptr<GraphicsLayer>& dropBarLayer() const { return m_dropBarLayer; }
    // Observations in force, the waveform layers' own included (for tests).
    std::size_t observationCount() const;
    // Layers told of the waveform view's frame changes, one connection
    // each (for tests).
    std::size_t frameChangeCount() const { return m_frameChanges.size() + m_editLayers.size(); }

    void createWaveformLayerForLayer(const std::shared_ptr<Layer>& layer);
    void destroyWaveformLayerForLayer(const Layer* layer);
    void createWaveformLayersForWorkspace(const std::shared_ptr<Workspace>& workspace);
    void destroyWaveformLayersForWorkspace(const Workspace& workspace);
    // Every edit of the current workspace is known; only those in view (and
    // those in use: dragged, their popover or menu open) have a box, made as
    // they come into view and dropped as they leave. Returns the box made.
    std::shared_ptr<WaveformEdit> createEditLayerForEdit(const std::shared_ptr<Edit>& edit);
    void destroyEditLayerForEdit(const Edit* edit);
    // Boxes for the edits come into view, none for those gone from it.
    void updateEditLayers();
    // Whether a drag runs on `layer` or one of its sublayers.
    bool isTrackingWithin(const GraphicsLayer& layer) const;
    // Many at once: one pass over the layers, not one per edit.
    void destroyEditLayers(const QList<std::shared_ptr<Edit>>& edits);
    void createEditLayersForChannel(const std::shared_ptr<Channel>& channel);
    void destroyEditLayersForChannel(const Channel& channel);
    void createEditLayersForLayer(const std::shared_ptr<Layer>& layer);
    void destroyEditLayersForLayer(const Layer& layer);
    void createEditLayersForWorkspace(const std::shared_ptr<Workspace>& workspace);
    void destroyEditLayersForWorkspace(const Workspace& workspace);
    // One end's layer, made for the lane as the end shows.
    std::shared_ptr<WaveformLabel> createLabelLayerForLabel(const std::shared_ptr<Label>& label, const QString& valueKey);
    void createLabelLayerForLabel(const std::shared_ptr<Label>& label);
    WaveformLabel* labelLayerFor(const Label* label, const QString& valueKey) const;
    // Ends gone from view: their layers leave the tree and are unbound.
    void dropLabelLayers(const std::vector<WaveformLabel*>& layers);
    void forgetDroppedLabelLayers(const Label* label);
    void destroyLabelLayerForLabel(const Label* label);
    void destroyLabelLayers(const QList<std::shared_ptr<Label>>& labels);
    void createLabelLayersForLayer(const std::shared_ptr<Layer>& layer);
    void destroyLabelLayersForLayer(const Layer& layer);
    void createLabelLayersForWorkspace(const std::shared_ptr<Workspace>& workspace);
    void destroyLabelLayersForWorkspace(const Workspace& workspace);
    void createAutomationLayersForAutomation(const std::shared_ptr<QBLAudioAutomation>& automation,
                                             const std::shared_ptr<Effect>& effect);
    void destroyAutomationLayersForAutomation(const QBLAudioAutomation* automation);
    void createAutomationLayersForEffect(const std::shared_ptr<Effect>& effect);
    void destroyAutomationLayersForEffect(const Effect& effect);
    void createAutomationLayersForLayer(const std::shared_ptr<Layer>& layer);
    void destroyAutomationLayersForLayer(const Layer& layer);
    void createAutomationLayersForWorkspace(const std::shared_ptr<Workspace>& workspace);
    void destroyAutomationLayersForWorkspace(const Workspace& workspace);

    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingWorkspace(const Workspace* workspace);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace(const Workspace& workspace);
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(const Layer& layer);
    void beginObservingEffect(const std::shared_ptr<Effect>& effect);
    void endObservingEffect(const Effect& effect);
    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(const Channel& channel);

    // ---- hooks the other parts of the bar fill in
    virtual void layoutLocationTexts();
    virtual void updateCursorLocationTexts();
    // The cursor for the pointer's place, the tool and the modifier keys, and
    // the mouse-over light of the layer under it.
    virtual void updateCursor();

    // The tool's cursor (WaveformBarTools.cpp).
    virtual QCursor toolCursor(Qt::KeyboardModifiers modifiers) const;
    // Pencil mode (WaveformBarPencil.cpp): the displayed range of every
    // channel of the current layer becomes an in-memory asset under one
    // pencil edit per channel, which strokes (WaveformPencilTool) draw into;
    // exit writes the samples as files and a new asset. An entry that cannot
    // read the audio is refused (the tool stays).
    virtual void enterPencilCursorModeForRange(double location, double length);
    virtual void exitPencilCursorMode();
    // The undo of the entry: discards the drawing.
    void cancelPencilCursorMode();
    bool isPencilEditing() const { return m_pencilEditingEdits.has_value(); }
    // Whether the drawing differs from the audio the pencil started from.
    bool pencilDrawingChanged() const;
    // A drawing left as it started (every stroke undone) is taken back with
    // the entry, as the entry's undo does: leaving keeps nothing of it.
    void discardUnchangedPencilDrawing();
    // Ends pencil mode without writing (after a failed exit the bar cannot
    // refuse): the drawing stays in memory under its edits, the display is
    // released.
    void releasePencilEditing();
    const QList<std::shared_ptr<Edit>>& pencilEditingEdits() const;
    virtual void flagsChangedNotification(const Notification& notification);

    // ---- what the waveform view passes on: a drag of a registered type (the
    // answer is the DragOperation the drop would perform, None refusing it;
    // the point is in the view's widget coordinates), the context menu for a
    // right press (nullptr: none) and its tracking rectangles.
    // Label types, shapes and arrangements drop onto the current layer
    // (WaveformBarDrops.cpp); the drop bar shows where and into which lanes.
    virtual quint64 draggingEntered(DropInfo& info);
    virtual quint64 draggingUpdated(DropInfo& info);
    virtual void draggingExited();
    // The view hears no more of the drag: after a drop, or once it left.
    virtual void draggingEnded();
    virtual bool prepareForDragOperation(DropInfo&) { return true; }
    virtual bool performDragOperation(DropInfo& info);
    virtual void concludeDragOperation(DropInfo&) {}
    // Into the lanes from `lane` on at `at` (the channels placed by their
    // first with edits); `copy` keeps the dragged originals, `overlay` opens
    // no gap and moves nothing else. False when refused.
    bool dropArrangement(const Arrangement& arrangement, qsizetype lane, double at, bool copy, bool overlay);
    // The menu of the layer under a right press, when it has one.
    virtual QMenu* menuForEvent(const MouseEvent& event);
    // The pointer's rectangle is the foreground ranges' frame.
    virtual void updateTrackingAreas();

    // ---- presses and drags (WaveformBarMouse.cpp). Every drag is a tracking
    // session of the waveform view whose undo group is the workspace's, so
    // a drag is one undo step. The tools are objects made for each press,
    // each in a file named for it (WaveformBarTools.cpp chooses).
    // A left press in the waveform view: the layer hit at the point takes it
    // when it is a LayerMouseResponder, else the playback head strip
    // (WaveformPlayheadTool) and the amplitude ruler
    // (WaveformAmplitudeRulerTool) have theirs.
    void mouseDown(const MouseEvent& event);
    // The layer a press at `point` goes to: the one hit, but other layers'
    // label heads, automation bars and handles before the waveform under them.
    GraphicsLayer* layerForPress(QPointF point) const;
    // The tool's press in the waveform (the waveform layers and the ranges
    // that leave a press to the bar call it).
    void mouseDownInWaveform(const MouseEvent& event) override;

    // The drag loop every handle of the bar moves through. `location` is the
    // handle's time at the press, `length` the span that moves with it (0
    // for one edge), `offset` the points between the press and the handle's
    // own position. The handler gets each candidate time (already snapped)
    // with its event; it may get times below 0 and clamps them. `onFinish`
    // runs once after the loop's own end (release, Escape, lost grab, the
    // view hidden or `layer` gone), before the undo group closes. Returns at
    // once; the waveform view routes the drag (WaveformHandleDragTool).
    enum SnapOption : quint64 { SnapToLandmarks = 1, SnapNotToStart = 2, NoZeroCrossingSnap = 4 };
    using DragHandler = std::function<void(double location, const MouseEvent& event)>;
    void dragHandleAtLocation(double location, double length, double offset, quint64 snapOptions, bool zoom,
                              DragHandler handler, std::function<void()> onFinish = {},
                              std::weak_ptr<GraphicsLayer> layer = {});
    // A drag of the waveform view as the bar runs them: one undo group on the
    // workspace's manager, the crosshairs put back when it ends.
    void beginTracking(TrackingSession session);

    // ---- snapping (TimelineBar's): the landmarks of the current layer
    // (with snapToAllLayers, of the workspace), the playhead, fades and
    // automations.
    void prepareSnapping() override;

    // ---- the pointer over the waveform area: crosshairs and read-outs
    virtual void mouseEntered(const MouseEvent& event);
    virtual void mouseMoved(const MouseEvent& event);
    virtual void mouseExited(const MouseEvent& event);

    // ---- zoom and scroll (TimelineBar's slider and zoom). A zoom keeps in
    // place the selection's middle, start and end, the stopped playhead,
    // the labels of the shown types, the edits (while shown) and
    // automations.
    virtual void scrollWheel(const MouseEvent& event);

    // ---- the footer's read-outs and the crosshairs
    XLocationText* xLocationText() const;
    YLocationText* yLocationText() const;
    WaveformSelectionStartText* selectionStartText() const;
    WaveformSelectionEndText* selectionEndText() const;
    WaveformSelectionLengthText* selectionLengthText() const;
    GraphicsLayer* selectionStartLock() const;
    GraphicsLayer* selectionEndLock() const;
    GraphicsLayer* footerDivider() const;
    WaveformCrosshairs* crosshairsLayer() const;
    WaveformHorizontalRuler* timeRuler() const;
    WaveformPlaybackBar* playbackBar() const { return m_playbackBarLayer.get(); }
    WaveformVerticalRuler* amplitudeRuler() const;
    // Shows a label's location while it is dragged (a popover of its own).
    WaveformLocationPopover* locationPopover();

signals:
    void showEditsChanged();
    void showCrosshairsChanged();
    void xLocationReferenceChanged();
    void showPlaybackHeadChanged();
    void showPlaybackBarChanged();
    void showPlaybackWhenStoppedChanged();
    void allowSeparateChannelSelectionChanged();
    void allowSeparateChannelEditingChanged();
    void maximumScrubRateChanged();
    void labelTypesChanged();
    void snapIdentifiersChanged();
    void cursorModeChanged();

protected:
    void awakeFromNib() override;
    GraphicsLayer* timeRulerFrameLayer() const override { return m_horizontalRulerLayer.get(); }
    std::vector<double> zoomFocusCandidates(const Workspace& workspace) const override;
    std::optional<double> zoomFocusForEvent(const MouseEvent& event) const override { return locationForEvent(event); }
    // The workspace's view width, which the time ruler writes.
    double snapViewWidth(const Workspace& workspace) const override;

private:
    bool m_showEdits = true;
    bool m_showCrosshairs = false;
    QString m_xLocationReference;
    bool m_showPlaybackHead = true;
    bool m_showPlaybackBar = true;
    bool m_showPlaybackWhenStopped = true;
    bool m_allowSeparateChannelSelection = false;
    bool m_allowSeparateChannelEditing = false;
    double m_maximumScrubRate = 1.0;

    QString m_cursorMode;
    // The layer that last stopped being current, until another becomes so
    // or the layers next change.
    const Layer* m_lostCurrent = nullptr;
    // The layer whose pieces stand where the current layer's do.
    std::weak_ptr<Layer> m_placedCurrent;
    // The mouse-over owner lit by the last cursor update.
    std::weak_ptr<GraphicsLayer> m_lastMouseOverLayer;
    ObserverToken m_flagsObserver{};

    void restoreCrosshairs();
    void buildLayerTree();
    void updateColors();
    void attachFixedLayers(WaveformBar* bar);
    void registerFrameChange(GraphicsLayer* layer, std::function<void()> changed);
    void unregisterFrameChange(const GraphicsLayer* layer);
    void workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace);
    void layersChanged(Workspace* workspace, const ToManyChange& change);
    QRectF innerWaveformArea() const;

    QPointer<WaveformWaveformView> m_waveformView;
    QPointer<WaveformFooterView> m_footerView;
    QPointer<QBLSlider> m_zoomSlider;
    std::unique_ptr<WaveformLocationPopover> m_locationPopover;
    std::shared_ptr<GraphicsLayer> m_horizontalRulerLayer;
    std::shared_ptr<GraphicsLayer> m_waveformBackgroundLayer;
    std::shared_ptr<GraphicsLayer> m_verticalRulerLayer;
    std::shared_ptr<GraphicsLayer> m_backgroundRangesLayer;
    std::shared_ptr<GraphicsLayer> m_playbackHeadAreaLayer;
    std::shared_ptr<GraphicsLayer> m_editsLayer;
    std::shared_ptr<GraphicsLayer> m_foregroundRangesLayer;
    std::shared_ptr<GraphicsLayer> m_crosshairsLayer;
    std::shared_ptr<GraphicsLayer> m_waveformInnerShadowLayer;
    std::shared_ptr<WaveformSelectionBar> m_selectionStartBarLayer;
    std::shared_ptr<WaveformSelectionBar> m_selectionEndBarLayer;
    std::shared_ptr<WaveformPlaybackBar> m_playbackBarLayer;
    std::shared_ptr<GraphicsLayer> m_dropBarLayer;
    std::shared_ptr<WaveformSelectionRange> m_selectionRangeLayer;
    std::shared_ptr<GraphicsLayer> m_zoomRangeLayer;
    std::optional<QList<std::shared_ptr<Edit>>> m_pencilEditingEdits;
    // Each channel's audio as the pencil found it.
    QList<QByteArray> m_pencilOriginals;
    bool m_pencilRefused = false;
    // The footer's read-outs, in the order added.
    std::vector<std::shared_ptr<GraphicsLayer>> m_footerLayers;

    std::vector<std::shared_ptr<GraphicsLayer>> m_waveformLayers;
    // Each waveform's place in m_waveformLayers, by the order made: the
    // background ones stack by it.
    std::unordered_map<const GraphicsLayer*, std::uint64_t> m_waveformOrder;
    std::uint64_t m_waveformLayersMade = 0;
    // One model layer's waveform, boxes and label ends put where a whole
    // restack would put them, the rest left as they are; false (nothing
    // moved) when only a whole restack will do.
    bool restackModelLayer(const Layer& layer);
    // The layers coming or going, or becoming current, restacked by their
    // own pieces where that will do.
    void restackLayers(const std::vector<const Layer*>& layers);
    void shareBackgroundWaveforms();
    std::vector<std::shared_ptr<WaveformEdit>> m_editLayers;
    QList<std::shared_ptr<Edit>> m_draggedEdits;
    std::vector<std::shared_ptr<WaveformLabel>> m_labelLayers;
    std::vector<std::shared_ptr<WaveformAutomationLayer>> m_automationLayers;
    // The layers of each label and edit, so that removing one finds them
    // without a search of every layer.
    std::unordered_map<const Label*, std::vector<std::shared_ptr<WaveformLabel>>> m_labelLayersByLabel;
    // Label end layers gone from view that someone still holds: the same
    // layer comes back when the end shows again.
    std::map<std::pair<const Label*, QString>, std::weak_ptr<WaveformLabel>> m_droppedLabelLayers;
    std::unordered_map<const Edit*, std::shared_ptr<WaveformEdit>> m_editLayersByEdit;
    // Each edit with its box's stacking order, kept while it has no box: a
    // box made again stacks where the first did.
    struct EditEntry {
        std::shared_ptr<Edit> edit;
        std::uint64_t order = 0;
    };
    std::unordered_map<const Edit*, EditEntry> m_editEntries;
    std::shared_ptr<WaveformEdit> makeEditLayer(const EditEntry& entry);
    void unbindEditLayers(const std::vector<std::shared_ptr<WaveformEdit>>& boxes);
    void placeEditLayers(const std::vector<std::shared_ptr<WaveformEdit>>& boxes);
    void editMoved(const Edit* edit);
    std::weak_ptr<GraphicsLayer> m_trackedLayer;
    std::uint64_t m_editLayersMade = 0;
    // Told, each, when the waveform view's frame changes (as are the edit
    // boxes): through one connection, as thousands of boxes each with a slot
    // of its own cost the signal more than their layouts.
    std::map<const GraphicsLayer*, std::shared_ptr<const std::function<void()>>> m_frameChanges;
    void waveformFrameChanged();
    // The boxes told that the view's span moved.
    void editLayersViewMoved();
    std::shared_ptr<WaveformLabelLane> m_labelLane;
    QMetaObject::Connection m_footerFrameChange;

    // The document's workspaces and their "current"; the current workspace
    // with everything in it. One scope per observed object.
    ObservationSet m_workspaceObservations;
    ObservationSet m_modelObservations;
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
    std::map<const Layer*, ToManyBlockMirror<Label>> m_labels;
    std::map<const Layer*, ToManyMirror<Effect>> m_effects;
    std::map<const Layer*, ToManyMirror<Channel>> m_channels;
    std::map<const Effect*, ToManyMirror<QBLAudioAutomation>> m_automations;
    std::map<const Channel*, ToManyMirror<Edit>> m_edits;
    std::weak_ptr<Document> m_observedDocument;
};
