#pragma once
// The destination bar's settings in the window's popover: waveform type
// and style, what is shown, which label types, and snapping. Each control
// writes one bar setting at once; the settings that change from outside
// while it shows (label types, rulers, grid, background layers, snap) are
// followed.

#include "project/window/BarPopoverContent.h"

#include "platform/foundation/ObservationSet.h"

#include <QList>

class DestinationBar;
class QAbstractButton;
class QCheckBox;
class QComboBox;

class DestinationBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(DestinationBarPopoverContent)
    DestinationBarPopoverContent();
    ~DestinationBarPopoverContent() override;

    DestinationBar* destinationBar() const;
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
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    ObservationScope m_observation;
};
