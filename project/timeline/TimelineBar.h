#pragma once
// The base of the bars that show one workspace's time line (the waveform
// bar shows the current workspace, the destination bar the destination
// layer's): the settings they share, saved in the layout, the zoom slider,
// the zoom that keeps a landmark in place and the mapping from time to
// positions along the time ruler. A subclass says which workspace it shows,
// where its time ruler and slider are and which landmarks a zoom keeps.
//
// Each setting has a change signal "<key>Changed"; a change made while the
// bar is attached marks the document edited, except while a layout is
// applied. The label-type and snap sets are stored here; how they change
// (and what they signal) is the subclass's.

#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Document;
class GraphicsLayer;
class Layer;
struct MouseEvent;
class QBLSlider;
class Workspace;

class TimelineBar : public Bar {
    Q_OBJECT
    Q_PROPERTY(QString waveformType READ waveformType WRITE setWaveformType NOTIFY waveformTypeChanged)
    Q_PROPERTY(QString waveformStyle READ waveformStyle WRITE setWaveformStyle NOTIFY waveformStyleChanged)
    Q_PROPERTY(bool rectified READ rectified WRITE setRectified NOTIFY rectifiedChanged)
    Q_PROPERTY(bool showRuler READ showRuler WRITE setShowRuler NOTIFY showRulerChanged)
    Q_PROPERTY(bool showGrid READ showGrid WRITE setShowGrid NOTIFY showGridChanged)
    Q_PROPERTY(bool showBackgroundLayers READ showBackgroundLayers WRITE setShowBackgroundLayers NOTIFY showBackgroundLayersChanged)
    Q_PROPERTY(QString autoscroll READ autoscroll WRITE setAutoscroll NOTIFY autoscrollChanged)
    Q_PROPERTY(QString snap READ snap WRITE setSnap NOTIFY snapChanged)
    Q_PROPERTY(bool snapToAllLayers READ snapToAllLayers WRITE setSnapToAllLayers NOTIFY snapToAllLayersChanged)
    Q_PROPERTY(bool zoomSliderVertical READ isZoomSliderVertical WRITE setZoomSliderVertical NOTIFY zoomSliderVerticalChanged)

public:
    // The twelve label types, in the order of `order` (the two bars list
    // regions and slices the other way round).
    enum class LabelTypeOrder { RegionFirst, SliceFirst };
    static QStringList labelTypesInOrder(LabelTypeOrder order);

    // Adds the shared settings to Bar's.
    QVariantMap layout() const override;
    // Bar's and the shared settings; the sets are the subclass's to read.
    void setLayout(const QVariantMap& layout) override;

    // ---- settings
    QString waveformType() const { return m_waveformType; }
    void setWaveformType(const QString& type);
    QString waveformStyle() const { return m_waveformStyle; }
    void setWaveformStyle(const QString& style);
    bool rectified() const { return m_rectified; }
    void setRectified(bool on);
    bool showRuler() const { return m_showRuler; }
    void setShowRuler(bool on);
    bool showGrid() const { return m_showGrid; }
    void setShowGrid(bool on);
    bool showBackgroundLayers() const { return m_showBackgroundLayers; }
    void setShowBackgroundLayers(bool on);
    QString autoscroll() const { return m_autoscroll; }
    void setAutoscroll(const QString& autoscroll);
    QString snap() const { return m_snap; }
    void setSnap(const QString& snap);
    bool snapToAllLayers() const { return m_snapToAllLayers; }
    void setSnapToAllLayers(bool on);
    bool isZoomSliderVertical() const { return m_zoomSliderVertical; }
    void setZoomSliderVertical(bool on);

    const QSet<QString>& labelTypes() const { return m_labelTypes; }
    qsizetype countOfLabelTypes() const { return m_labelTypes.size(); }
    bool memberOfLabelTypes(const QString& type) const { return m_labelTypes.contains(type); }
    virtual void addLabelTypesObject(const QString& type) = 0;
    virtual void removeLabelTypesObject(const QString& type) = 0;
    const QSet<QString>& snapIdentifiers() const { return m_snapIdentifiers; }
    qsizetype countOfSnapIdentifiers() const { return m_snapIdentifiers.size(); }
    bool memberOfSnapIdentifiers(const QString& identifier) const { return m_snapIdentifiers.contains(identifier); }
    virtual void addSnapIdentifiersObject(const QString& identifier) = 0;
    virtual void removeSnapIdentifiersObject(const QString& identifier) = 0;

    // ---- the model, derived on each call
    std::shared_ptr<Document> document() const;
    // The workspace whose time line the bar shows.
    virtual std::shared_ptr<Workspace> timelineWorkspace() const = 0;
    // The layer of that workspace whose channels the level ruler labels.
    virtual std::shared_ptr<Layer> timelineLayer() const = 0;

    // ---- time and position: a location is seconds on the workspace's time
    // line, a position points along the time ruler (0 without a workspace).
    double positionForLocation(double location) const;
    // A point in the waveform view's host coordinates in `layer`'s.
    QPointF convertPointToLayer(QPointF point, const GraphicsLayer* layer) const;

    // ---- zoom. The slider runs 0...1: the whole workspace ... one
    // millisecond, or scale 1 ... 128 when vertical.
    virtual QBLSlider* zoomSlider() const = 0;
    virtual void updateZoomSlider();
    void zoomSliderChanged();
    // Zooms keeping the best-scored landmark on screen in place: the
    // landmarks of zoomFocusCandidates, each scored by its place in that
    // list and its nearness to the view's centre.
    void setWaveformDisplayLength(double length);
    // Zooms keeping `focus` at the same place on screen.
    virtual void setWaveformDisplayLength(double length, double focus);

    virtual void updateLayerOrder() = 0;

    // ---- snapping (TimelineSnapping.cpp): the subclass prepares the
    // landmarks once per drag; each candidate snaps, then the drag
    // concludes.
    virtual void prepareSnapping() = 0;
    double snappedLocationForLocation(double location) const;
    double snappedToZeroForLocation(double location) const;
    void concludeSnapping();
    // The landmarks of the drag being prepared, sorted and distinct; none
    // outside a drag.
    const std::optional<std::vector<double>>& snapLocations() const { return m_snapLocations; }
    // So that a dragged thing does not snap to itself.
    void removeSnapLocation(double location);
    double snapTimeUnit() const { return m_snapTimeUnit; }

    // ---- the pointer: the tool's press in the waveform area (the waveform
    // layers call it), wheel and pinch
    virtual void mouseDownInWaveform(const MouseEvent& event) = 0;
    virtual void magnify(const MouseEvent& event);

signals:
    void waveformTypeChanged();
    void waveformStyleChanged();
    void rectifiedChanged();
    void showRulerChanged();
    void showGridChanged();
    void showBackgroundLayersChanged();
    void autoscrollChanged();
    void snapChanged();
    void snapToAllLayersChanged();
    void zoomSliderVerticalChanged();

protected:
    // `zoomableLength`: the horizontal slider is enabled for a workspace
    // longer than it; above 0, it also moves nothing for a shorter one.
    explicit TimelineBar(double zoomableLength);

    // The layer whose width the time line spans.
    virtual GraphicsLayer* timeRulerFrameLayer() const = 0;
    // A waveform type the bar refuses keeps the current one.
    virtual bool acceptsWaveformType(const QString&) const { return true; }
    // The landmarks a zoom keeps in place, best first.
    virtual std::vector<double> zoomFocusCandidates(const Workspace& workspace) const;
    // The time under `event` a zoom about the pointer keeps in place; none
    // where there is no time.
    virtual std::optional<double> zoomFocusForEvent(const MouseEvent& event) const = 0;
    // The points the shown span covers: a soft snap reaches ten of them.
    virtual double snapViewWidth(const Workspace& workspace) const = 0;
    // Adds `layer`'s labels of the snapped types and, with "smartEdit", its
    // edits' ends, fade ends and asset ends.
    void addSnapLocationsOfLayer(const Layer& layer, std::vector<double>& locations) const;
    // Sorts `locations`, drops repeats and keeps them for the drag.
    void keepSnapLocations(std::vector<double> locations);
    // The time unit of the document's format at the tempo of `workspace`
    // and the rate of its current layer.
    static double timeUnitForSnapping(quint64 timeFormat, const Workspace& workspace);

    template <class T, class B>
    void set(T& field, const T& value, void (B::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(static_cast<B*>(this)->*changed)();
        settingChanged();
    }
    void settingChanged();
    void markDocumentChanged();
    bool isApplyingLayout() const { return m_applyingLayout; }
    // Returns the previous state, for nesting.
    bool setApplyingLayout(bool applying) { return std::exchange(m_applyingLayout, applying); }

    QSet<QString> m_labelTypes;
    QSet<QString> m_snapIdentifiers;
    std::optional<std::vector<double>> m_snapLocations;
    double m_snapTimeUnit = 0;

private:
    QString m_waveformType;
    QString m_waveformStyle;
    bool m_rectified = false;
    bool m_showRuler = true;
    bool m_showGrid = true;
    bool m_showBackgroundLayers = true;
    QString m_autoscroll;
    QString m_snap;
    bool m_snapToAllLayers = false;
    bool m_zoomSliderVertical = false;
    bool m_applyingLayout = false;
    bool m_updatingZoomSlider = false;
    double m_zoomableLength;
};
