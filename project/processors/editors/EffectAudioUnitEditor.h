#pragma once
// The editor the application opens for every hosted unit effect: the hosted
// unit's editor plus, in its bar, the effect's tap switch and its flatten,
// analyze and analyze-selection actions. It reaches the effect only through
// the editor's effect interface. Main thread only.

#include "project/processors/editors/APLAudioUnitEditor.h"

#include <memory>

class QPushButton;

class EffectAudioUnitEditor : public APLAudioUnitEditor {
    Q_OBJECT
public:
    QBL_CLASS(EffectAudioUnitEditor)

    EffectAudioUnitEditor();
    ~EffectAudioUnitEditor() override;

    // Follows the new effect's tap switch (none for null).
    void setEffect(const std::shared_ptr<EditedEffect>& effect) override;

    QCheckBox* tapButton() const { return m_tapButton; }
    QPushButton* flattenButton() const { return m_flattenButton; }
    QPushButton* analyzeButton() const { return m_analyzeButton; }
    QPushButton* analyzeSelectionButton() const { return m_analyzeSelectionButton; }

    void updateTap();
    void tapChanged();
    void flatten();
    void analyze();
    // Over the selection of the workspace that holds the effect's layer.
    void analyzeSelection();

    void windowWillClose(Panel& panel) override;

protected:
    QWidget* loadView() override;

private:
    QCheckBox* m_tapButton = nullptr;
    QPushButton* m_flattenButton = nullptr;
    QPushButton* m_analyzeButton = nullptr;
    QPushButton* m_analyzeSelectionButton = nullptr;
    std::shared_ptr<void> m_tapObservation;
};
