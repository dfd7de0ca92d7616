#pragma once
// The waveform bar's settings in the window's popover: waveform type and
// style, label types, rulers and other display switches, snapping, the
// playhead and autoscroll, the scrub style (a user default shared by every
// document) and rate, separate channels and the X read-out's origin. A
// change takes effect at once. Only the settings that change from outside
// the popover (the menu's, and label types shown again by a new label) are
// observed; the others show their new value at the next opening.

#include "project/timeline/TimelineBarPopoverContent.h"

#include <QPointer>

class QButtonGroup;
class QObject;
class WaveformBar;

class WaveformBarPopoverContent : public TimelineBarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(WaveformBarPopoverContent)
    WaveformBarPopoverContent();
    ~WaveformBarPopoverContent() override;

    WaveformBar* waveformBar() const;

    // The controls beside the shared ones (item data: the represented
    // objects, or tags as ints).
    QCheckBox* editsButton = nullptr;
    QCheckBox* crosshairsButton = nullptr;
    QCheckBox* playbackHeadButton = nullptr;
    QCheckBox* playbackBarButton = nullptr;
    QCheckBox* playbackWhenStoppedButton = nullptr;
    QComboBox* autoscrollPopup = nullptr;
    QButtonGroup* scrubStyleMatrix = nullptr;  // ids: the scrubber's styles 0-2
    QComboBox* maximumScrubRatePopup = nullptr;  // tags: hundredths of the rate
    QCheckBox* allowSeparateChannelSelectionButton = nullptr;
    QCheckBox* allowSeparateChannelEditingButton = nullptr;
    QComboBox* xLocationReferencePopup = nullptr;

protected:
    QWidget* loadView() override;
    // Every other control from the bar and the user defaults.
    void updateOtherControls() override;
    void otherItemChanged(QObject* sender) override;
    void observeOtherSettings(TimelineBar& bar, ObservationScope& observation) override;
};
