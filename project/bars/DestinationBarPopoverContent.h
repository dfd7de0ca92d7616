#pragma once
// The destination bar's settings in the window's popover: the shared
// controls only (waveform type and style, what is shown, which label types,
// and snapping), in two columns. The settings that change from outside
// while it shows (label types, rulers, grid, background layers, snap) are
// followed.

#include "project/timeline/TimelineBarPopoverContent.h"

class DestinationBar;

class DestinationBarPopoverContent : public TimelineBarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(DestinationBarPopoverContent)
    DestinationBarPopoverContent();
    ~DestinationBarPopoverContent() override;

    DestinationBar* destinationBar() const;

protected:
    QWidget* loadView() override;
    void observeOtherSettings(TimelineBar& bar, ObservationScope& observation) override;
};
