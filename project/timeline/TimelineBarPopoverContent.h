#pragma once
// The settings popover's controls that every TimelineBar has: waveform
// type and style, rectified, rulers, grid and background layers, the label
// types shown, and snapping. A subclass adds its own controls, lays the
// columns out from the sections built here, and writes and shows its own
// settings in the hooks. Each control writes one bar setting at once.

#include "project/window/BarPopoverContent.h"

#include "platform/foundation/ObservationSet.h"

#include <QList>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QVBoxLayout;
class TimelineBar;

class TimelineBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    ~TimelineBarPopoverContent() override;

    TimelineBar* timelineBar() const;
    // Moves the observation; does not update the controls.
    void setBar(Bar* bar) override;
    void update() override;
    // Writes the one setting of `sender` (none for other objects).
    void itemChanged(QObject* sender);
    void labelTypeButtonChanged(QCheckBox* sender);
    void snapButtonChanged(QCheckBox* sender);

    // The controls (item data: the represented objects, or tags as ints;
    // check boxes carry theirs in the property "representedObject").
    QComboBox* waveformTypePopup = nullptr;
    QComboBox* waveformStylePopup = nullptr;
    QCheckBox* rectifiedButton = nullptr;
    QCheckBox* rulerButton = nullptr;
    QCheckBox* gridButton = nullptr;
    QCheckBox* backgroundLayersButton = nullptr;
    QComboBox* snappingPopup = nullptr;
    QComboBox* snappingLayersPopup = nullptr;  // tags 0 and 1
    QList<QCheckBox*> displayLabelButtons;
    QList<QCheckBox*> snapButtons;
    QAbstractButton* closeButton = nullptr;

protected:
    // What differs between the bars' popovers of the shared controls.
    struct Choices {
        QStringList styleOrder;       // of "solid", "line", "outline", "filled"
        bool slicesBeforeRegions;     // the label types' order
        QString snapLayerTitle;       // the first item of "Snap to:"
        QList<std::pair<QString, QString>> snapTargets;  // before the label types
    };
    TimelineBarPopoverContent();
    // Makes the shared controls and connects them.
    void makeControls(const Choices& choices);
    // "<title>" and `control` on one line of `column`.
    static void addRow(QVBoxLayout* column, const QString& title, QWidget* control);
    // Waveform: the type, style and rectified controls.
    void addWaveformSection(QVBoxLayout* column);
    // Snapping: mode, layers and targets.
    void addSnappingSection(QVBoxLayout* column);
    // The close button at the right.
    void addCloseButton(QVBoxLayout* column);
    // The bar's own settings: shown, written (`sender` is none of the
    // shared controls), and observed.
    virtual void updateOtherControls() {}
    virtual void otherItemChanged(QObject*) {}
    virtual void observeOtherSettings(TimelineBar&, ObservationScope&) {}
    void awakeFromNib() override;

private:
    ObservationScope m_observation;
};
