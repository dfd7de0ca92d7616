#pragma once
// The waveform bar's settings in the window's popover: waveform type and
// style, label types, rulers and other display switches, snapping, the
// playhead and autoscroll, the scrub style (a user default shared by every
// document) and rate, separate channels and the X read-out's origin. A
// change takes effect at once. Only the settings that change from outside
// the popover (the menu's, and label types shown again by a new label) are
// observed; the others show their new value at the next opening.

#include "project/window/BarPopoverContent.h"

#include "platform/foundation/ObservationSet.h"

#include <QList>
#include <QPointer>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QObject;
class WaveformBar;

class WaveformBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(WaveformBarPopoverContent)
    WaveformBarPopoverContent();
    ~WaveformBarPopoverContent() override;

    WaveformBar* waveformBar() const;
    // Moves the observation; does not update the controls.
    void setBar(Bar* bar) override;
    // Every control from the bar and the user defaults.
    void update() override;
    // Writes the one setting of `sender` (none for other objects).
    void itemChanged(QObject* sender);
    void labelTypeButtonChanged(QCheckBox* sender);
    void snapButtonChanged(QCheckBox* sender);

    // The controls (item data: the represented objects, or tags as ints).
    QComboBox* waveformTypePopup = nullptr;
    QComboBox* waveformStylePopup = nullptr;
    QCheckBox* rectifiedButton = nullptr;
    QList<QCheckBox*> displayLabelButtons;  // property "representedObject": the label type
    QCheckBox* rulerButton = nullptr;
    QCheckBox* gridButton = nullptr;
    QCheckBox* editsButton = nullptr;
    QCheckBox* backgroundLayersButton = nullptr;
    QCheckBox* crosshairsButton = nullptr;
    QComboBox* snappingPopup = nullptr;
    QComboBox* snappingLayersPopup = nullptr;  // tags 0 and 1
    QList<QCheckBox*> snapButtons;             // property "representedObject": the target
    QCheckBox* playbackHeadButton = nullptr;
    QCheckBox* playbackBarButton = nullptr;
    QCheckBox* playbackWhenStoppedButton = nullptr;
    QComboBox* autoscrollPopup = nullptr;
    QButtonGroup* scrubStyleMatrix = nullptr;  // ids: the scrubber's styles 0-2
    QComboBox* maximumScrubRatePopup = nullptr;  // tags: hundredths of the rate
    QCheckBox* allowSeparateChannelSelectionButton = nullptr;
    QCheckBox* allowSeparateChannelEditingButton = nullptr;
    QComboBox* xLocationReferencePopup = nullptr;
    QAbstractButton* closeButton = nullptr;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    ObservationScope m_observation;
    bool m_updating = false;
};
