#pragma once
// The whole current workspace at a glance, from 0 at the left edge to its
// length at the right: the summed waveform of the enabled layers, the
// selection, a shade outside the waveform bar's visible range, the labels
// of the chosen types and the playhead. A click centres the waveform bar's
// range on the clicked time (and keeps centring while dragged); a
// Command-click plays from there. Label descriptions and shapes dropped on
// it become labels and fades of the current layer.

#include "platform/ui/LayerHostWidget.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QSet>

#include <memory>

class Document;
class OverviewBar;
class OverviewDropBar;
class OverviewLabels;
class OverviewPlayback;
class OverviewSelectionArea;
class OverviewWaveform;
class OverviewWaveformDisplayArea;
class Workspace;
struct DropInfo;

// The view holding the bar's layers; it hands its mouse events to the bar.
class OverviewWaveformView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit OverviewWaveformView(OverviewBar* bar, QWidget* parent = nullptr);
    OverviewBar* bar() const;

signals:
    void paletteChanged();

protected:
    void mouseDown(const MouseEvent& event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<QObject> m_bar;
};

class OverviewBar : public Bar {
    Q_OBJECT
    Q_PROPERTY(QString channelsDisplay READ channelsDisplay WRITE setChannelsDisplay NOTIFY channelsDisplayChanged)
    Q_PROPERTY(QString waveformType READ waveformType WRITE setWaveformType NOTIFY waveformTypeChanged)
    Q_PROPERTY(QString waveformStyle READ waveformStyle WRITE setWaveformStyle NOTIFY waveformStyleChanged)
    Q_PROPERTY(bool rectified READ rectified WRITE setRectified NOTIFY rectifiedChanged)
public:
    QBL_CLASS(OverviewBar)
    OverviewBar();
    ~OverviewBar() override;

    static QVariantMap defaultLayout();
    static const QStringList& allLabelTypes();
    // A registered waveform summary class the channels' query accepts.
    static bool isWaveformType(const QString& name);

    QVariantMap layout() const override;
    // Each display key present goes through its setter (which may mark the
    // document); "labelTypes" replaces the set silently. A waveform type
    // naming no summary class and unknown label types are passed over.
    void setLayout(const QVariantMap& layout) override;

    QString channelsDisplay() const { return m_channelsDisplay; }
    void setChannelsDisplay(const QString& value);
    QString waveformType() const { return m_waveformType; }
    void setWaveformType(const QString& value);
    QString waveformStyle() const { return m_waveformStyle; }
    void setWaveformStyle(const QString& value);
    bool rectified() const { return m_rectified; }
    void setRectified(bool value);

    // The label types drawn (an unordered set; sorted here).
    QStringList labelTypes() const;
    bool memberOfLabelTypes(const QString& type) const { return m_labelTypes.contains(type); }
    // Both tell observers and mark the document changed.
    void addLabelTypesObject(const QString& type);
    void removeLabelTypesObject(const QString& type);

    std::shared_ptr<Document> document() const;
    std::shared_ptr<Workspace> currentWorkspace() const;

    // Between points of the waveform view and seconds of the workspace; 0
    // while the view has no width or the workspace no length.
    double locationForPosition(double x) const;
    double positionForLocation(double t) const;

    OverviewWaveformView* waveformView() const { return m_waveformView; }
    OverviewWaveform* waveformLayer() const { return m_waveformLayer.get(); }
    OverviewSelectionArea* selectionAreaLayer() const { return m_selectionAreaLayer.get(); }
    OverviewWaveformDisplayArea* waveformDisplayAreaLayer() const { return m_displayAreaLayer.get(); }
    OverviewLabels* labelsLayer() const { return m_labelsLayer.get(); }
    OverviewPlayback* playbackLayer() const { return m_playbackLayer.get(); }
    OverviewDropBar* dropBarLayer() const { return m_dropBarLayer.get(); }

    void setContentArea(ContentArea* area) override;

    void mouseDown(const MouseEvent& event);
    // The drop target's steps; points in the view's widget coordinates.
    quint64 draggingUpdated(DropInfo& info);
    void draggingExited();
    bool performDragOperation(DropInfo& info);

signals:
    void channelsDisplayChanged();
    void waveformTypeChanged();
    void waveformStyleChanged();
    void rectifiedChanged();
    void labelTypesChanged();

protected:
    void awakeFromNib() override;

private:
    void markDocumentChanged();
    void centreOn(double x);
    void updateColors();
    double viewWidth() const;

    QString m_channelsDisplay = QStringLiteral("combined");
    QString m_waveformType = QStringLiteral("QBLMinMaxWaveform");
    QString m_waveformStyle = QStringLiteral("solid");
    bool m_rectified = false;
    QSet<QString> m_labelTypes;

    QPointer<OverviewWaveformView> m_waveformView;
    std::shared_ptr<OverviewWaveform> m_waveformLayer;
    std::shared_ptr<OverviewSelectionArea> m_selectionAreaLayer;
    std::shared_ptr<OverviewWaveformDisplayArea> m_displayAreaLayer;
    std::shared_ptr<OverviewLabels> m_labelsLayer;
    std::shared_ptr<OverviewPlayback> m_playbackLayer;
    std::shared_ptr<GraphicsLayer> m_frameLayer;
    std::shared_ptr<OverviewDropBar> m_dropBarLayer;
};
