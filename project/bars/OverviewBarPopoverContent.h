#pragma once
// The overview bar's display options in the window's popover: channels
// combined or separate, the waveform summary, the drawing style, rectified,
// and which label types are drawn. Every change goes straight to the bar.
// Only the label types are followed while open (a new label shows its type
// again); the other options show their new value at the next opening.

#include "project/window/BarPopoverContent.h"

#include "platform/foundation/ObservationSet.h"

#include <QList>

class OverviewBar;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;

class OverviewBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(OverviewBarPopoverContent)
    OverviewBarPopoverContent();
    ~OverviewBarPopoverContent() override;

    OverviewBar* overviewBar() const;
    // Moves the observation of "labelTypes"; does not update the controls.
    void setBar(Bar* bar) override;
    void update() override;
    // Writes the setting of `sender`'s group (or the rectified box).
    void itemChanged(QObject* sender);
    void labelTypeButtonChanged(QCheckBox* sender);

    // Radio buttons whose property "representedObject" holds the string.
    QButtonGroup* channelsMatrix = nullptr;
    QButtonGroup* waveformTypeMatrix = nullptr;
    QButtonGroup* waveformStyleMatrix = nullptr;
    QCheckBox* rectifiedButton = nullptr;
    // In the order markers, regions, slices, loops, tracks, indexes, cues,
    // chapters, takes, notes, sync, event; "representedObject": the type.
    QList<QCheckBox*> labelButtons;
    QAbstractButton* closeButton = nullptr;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    ObservationScope m_observation;
    bool m_updating = false;
};
