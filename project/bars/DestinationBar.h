#pragma once
// The destination bar: the document's destination layer drawn against the
// display state (zoom, scroll, scale, selection) of its own workspace,
// whichever workspace is current. It keeps no display state of its own: it
// reads and writes the destination workspace, derived afresh on each use
// (nothing when no layer is the destination or the bar is not placed).
//
// Each setting has a change signal "<key>Changed"; a change made while the
// bar is attached marks the document edited, except while a layout is
// applied. The two sets change through their accessors, which signal each
// member added or removed; a layout replaces them silently.

#include "platform/foundation/NotificationCenter.h"
#include "project/bars/DestinationBinding.h"
#include "project/bars/DestinationViews.h"
#include "project/timeline/TimelineBar.h"
#include "project/window/ContentArea.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class DestinationFooterView;
class DestinationHorizontalRuler;
class DestinationLabel;
class DestinationSelectionBar;
class DestinationSelectionEndText;
class DestinationSelectionLengthText;
class DestinationSelectionRange;
class DestinationSelectionStartText;
class DestinationVerticalRuler;
class DestinationWaveform;
class DestinationWaveformView;
class DestinationZoomOrientation;
class Document;
class GraphicsLayer;
class Label;
class Layer;
struct MouseEvent;
class QBLSlider;
class QCursor;
struct TrackingSession;
class QMenu;
class QToolButton;
class Workspace;

class DestinationBar : public TimelineBar, private DestinationBinding {
    Q_OBJECT
    Q_PROPERTY(QString cursorMode READ cursorMode WRITE setCursorMode NOTIFY cursorModeChanged)
    Q_PROPERTY(QStringList labelTypes READ labelTypeList)
    Q_PROPERTY(QStringList snapIdentifiers READ snapIdentifierList)

public:
    QBL_CLASS(DestinationBar)
    static constexpr double MinimumHeight = 180;

    DestinationBar();
    ~DestinationBar() override;

    static QVariantMap defaultLayout();
    // The twelve label types, in the default set's order.
    static QStringList allLabelTypes();
    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;

    // ---- settings (the shared ones are TimelineBar's; a waveform type
    // that is no registered waveform summary keeps the current one)
    // "normal", "shift" or "magnify"; not saved, marks nothing.
    QString cursorMode() const { return m_cursorMode; }
    void setCursorMode(const QString& mode);

    QStringList labelTypeList() const { return m_labelTypes.values(); }
    void addLabelTypesObject(const QString& type) override;
    void addLabelTypes(const QSet<QString>& types);
    void removeLabelTypesObject(const QString& type) override;
    void removeLabelTypes(const QSet<QString>& types);
    QStringList snapIdentifierList() const { return m_snapIdentifiers.values(); }
    void addSnapIdentifiersObject(const QString& identifier) override;
    void removeSnapIdentifiersObject(const QString& identifier) override;

    // ---- the model, derived on each call
    std::shared_ptr<Layer> destinationLayer() const;
    std::shared_ptr<Workspace> destinationWorkspace() const;
    std::shared_ptr<Workspace> timelineWorkspace() const override { return destinationWorkspace(); }
    std::shared_ptr<Layer> timelineLayer() const override { return destinationLayer(); }

    // ---- time along the time ruler. Without a ruler width (collapsed,
    // never laid out) nothing converts: no location.
    std::optional<double> locationForPosition(double position) const;
    // `event` in the waveform view's host coordinates.
    std::optional<double> locationForEvent(const MouseEvent& event) const;

    // ---- zoom: a zoom keeps the selection's middle, start and end, then
    // the shown labels' ends of the destination in place.
    using TimelineBar::setWaveformDisplayLength;
    void setWaveformDisplayLength(double length, double focus) override;

    // ---- views and layers
    DestinationWaveformView* waveformView() const { return m_waveformView; }
    DestinationFooterView* footerView() const { return m_footerView; }
    QBLSlider* zoomSlider() const override;
    QToolButton* destinationPulldown() const;
    DestinationZoomOrientation* zoomOrientationButton() const;
    DestinationHorizontalRuler* horizontalRulerLayer() const { return m_horizontalRulerLayer.get(); }
    DestinationVerticalRuler* verticalRulerLayer() const { return m_verticalRulerLayer.get(); }
    const std::shared_ptr<GraphicsLayer>& backgroundItemsLayer() const { return m_backgroundItemsLayer; }
    const std::shared_ptr<GraphicsLayer>& foregroundItemsLayer() const { return m_foregroundItemsLayer; }
    const std::shared_ptr<GraphicsLayer>& foregroundRangesLayer() const { return m_foregroundRangesLayer; }
    DestinationSelectionRange* selectionRangeLayer() const { return m_selectionRangeLayer.get(); }
    DestinationSelectionBar* selectionStartBarLayer() const { return m_selectionStartBarLayer.get(); }
    DestinationSelectionBar* selectionEndBarLayer() const { return m_selectionEndBarLayer.get(); }
    DestinationSelectionStartText* selectionStartText() const { return m_selectionStartText.get(); }
    DestinationSelectionEndText* selectionEndText() const { return m_selectionEndText.get(); }
    DestinationSelectionLengthText* selectionLengthText() const { return m_selectionLengthText.get(); }
    const std::vector<std::shared_ptr<DestinationWaveform>>& waveformLayers() const { return m_waveformLayers; }
    const std::vector<std::shared_ptr<DestinationLabel>>& labelLayers() const { return m_labelLayers; }
    // The bar's own observations of the model (for tests).
    std::size_t observationCount() const { return DestinationBinding::observationCount(); }

    void layoutLocationTexts();
    void updateTrackingAreas();

    // ---- following the destination
    void setContentArea(ContentArea* area) override;
    void updateLayerOrder() override;
    void updateDestinationPulldown();
    void fillDestinationMenu(QMenu& menu);
    void destinationPulldownChanged(const std::shared_ptr<Layer>& layer);
    void createWaveformLayerForLayer(const std::shared_ptr<Layer>& layer);
    void destroyWaveformLayerForLayer(const Layer* layer);
    void createWaveformLayersForWorkspace(const std::shared_ptr<Workspace>& workspace);
    void destroyWaveformLayersForWorkspace(const Workspace& workspace);
    void destroyWaveformLayers();
    void createLabelLayerForLabel(const std::shared_ptr<Label>& label);
    void createLabelLayerForLabel(const std::shared_ptr<Label>& label, const QString& valueKey);
    void destroyLabelLayerForLabel(const Label* label);
    void createLabelLayersForLayer(const std::shared_ptr<Layer>& layer);
    void destroyLabelLayersForLayer(const Layer& layer);
    void createLabelLayersForWorkspace(const std::shared_ptr<Workspace>& workspace);
    void destroyLabelLayersForWorkspace(const Workspace& workspace);
    void destroyLabelLayers();

    // ---- the pointer. A press in the waveform view goes to the layer hit
    // that takes presses, else to mouseDownInWaveform: by cursor mode,
    // modifiers and click count, a zoom, a selection or a hand drag. Drags
    // are tracking sessions of the waveform view; a cancelled one ends as a
    // release at its last point would.
    virtual void mouseDown(const MouseEvent& event);
    void mouseDownInWaveform(const MouseEvent& event) override;
    void mouseMoved(const MouseEvent& event);
    void scrollWheel(const MouseEvent& event);
    // The selection drag from a press; Shift extends the selection.
    void dragSelectionRange(const MouseEvent& event);
    // Drags a time from `location`, the pointer `offset` points from it,
    // calling `handler` with each new time; returns at once.
    virtual void dragHandleAtLocation(double location, double offset, std::function<void(double)> handler);
    // The cursor for the mode and the current event's modifiers, while the
    // pointer is over the waveform area of an expanded bar.
    virtual void updateCursor();
    virtual void flagsChangedNotification(const Notification& notification);
    // The magnify mode's cursors.
    static QCursor zoomCursor(bool out);

    // ---- snapping: the labels and edits of the destination layer (with
    // snapToAllLayers, of its workspace).
    void prepareSnapping() override;

signals:
    void cursorModeChanged();
    void labelTypesAdded(const QString& type);
    void labelTypesRemoved(const QString& type);
    void snapIdentifiersAdded(const QString& identifier);
    void snapIdentifiersRemoved(const QString& identifier);

protected:
    void awakeFromNib() override;
    GraphicsLayer* timeRulerFrameLayer() const override;
    bool acceptsWaveformType(const QString& type) const override;
    std::vector<double> zoomFocusCandidates(const Workspace& workspace) const override;
    std::optional<double> zoomFocusForEvent(const MouseEvent& event) const override { return locationForEvent(event); }
    // The time ruler's width: this bar writes no workspace's view width.
    double snapViewWidth(const Workspace& workspace) const override;

private:
    void buildLayerTree();
    void updateColors();
    void attachSatellites(DestinationBar* bar);
    void registerFrameChange(GraphicsLayer* layer, std::function<void()> changed);
    void unregisterFrameChange(const GraphicsLayer* layer);
    QRectF itemsFrame() const;

    // DestinationBinding
    void observeWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;
    void layerReleased(const Layer& layer) override;
    void workspacesChanged() override;
    void layersChanged(Workspace& workspace, bool inserted) override;
    void destinationChanged(Layer& layer);
    void labelsChanged(Layer& layer, const ToManyChange& change);

    QString m_cursorMode;
    ObserverToken m_flagsObserver{};

    QPointer<DestinationWaveformView> m_waveformView;
    QPointer<DestinationFooterView> m_footerView;
    std::shared_ptr<GraphicsLayer> m_waveformBackgroundLayer;
    std::shared_ptr<DestinationHorizontalRuler> m_horizontalRulerLayer;
    std::shared_ptr<DestinationVerticalRuler> m_verticalRulerLayer;
    std::shared_ptr<GraphicsLayer> m_backgroundItemsLayer;
    std::shared_ptr<GraphicsLayer> m_foregroundItemsLayer;
    std::shared_ptr<GraphicsLayer> m_foregroundRangesLayer;
    std::shared_ptr<DestinationSelectionRange> m_selectionRangeLayer;
    std::shared_ptr<GraphicsLayer> m_zoomRangeLayer;
    std::shared_ptr<GraphicsLayer> m_waveformInnerShadowLayer;
    std::shared_ptr<DestinationSelectionBar> m_selectionStartBarLayer;
    std::shared_ptr<DestinationSelectionBar> m_selectionEndBarLayer;
    std::shared_ptr<DestinationSelectionStartText> m_selectionStartText;
    std::shared_ptr<DestinationSelectionEndText> m_selectionEndText;
    std::shared_ptr<DestinationSelectionLengthText> m_selectionLengthText;

    std::vector<std::shared_ptr<DestinationWaveform>> m_waveformLayers;
    std::vector<std::shared_ptr<DestinationLabel>> m_labelLayers;
    std::map<const Layer*, ToManyBlockMirror<Label>> m_labels;
    std::map<const GraphicsLayer*, QMetaObject::Connection> m_frameChanges;
    QMetaObject::Connection m_footerFrameChange;

    void beginTracking(TrackingSession session);
    void zoomRangeDrag(const MouseEvent& event);
    void handDrag(const MouseEvent& event);
    void selectBetweenLabels(const MouseEvent& event);
    bool isPointerInWaveformArea() const;
};
