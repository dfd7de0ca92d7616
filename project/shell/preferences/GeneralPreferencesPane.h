#pragma once
// Editing behaviour, undo depth, pre- and post-roll, analysis, import and
// the anti-click fades at edit boundaries. Each control writes its one
// default.

#include "platform/ui/ViewController.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;

class GeneralPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(GeneralPreferencesPane)

    QButtonGroup* openEffectsAsMatrix = nullptr;
    QComboBox* levelsOfUndoPopup = nullptr;
    QComboBox* preRollLengthPopup = nullptr;
    QComboBox* postRollLengthPopup = nullptr;
    QCheckBox* analogSimulationButton = nullptr;
    QCheckBox* addNewAssetToNewLayerButton = nullptr;
    QCheckBox* contentAreaScrollbarEnabledButton = nullptr;
    QCheckBox* antiClickEnabledButton = nullptr;
    QComboBox* antiClickFadeTypePopup = nullptr;
    QComboBox* antiClickFadeLengthPopup = nullptr;

    // Writes the default of the sending control; others write nothing.
    void itemChanged(QObject* sender);

protected:
    QWidget* loadView() override;
};
