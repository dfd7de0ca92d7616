#pragma once
// The editor of a hosted unit: a bar with the enable switch and the presets
// menu above the unit's generic parameter view, one row per parameter in the
// unit's own order: a check box for a switch, a pop-up for a choice among
// named values, else a slider (whole steps for integers, logarithmic travel
// where the unit asks for it) beside a field showing the value with its unit,
// into which a value can be typed. In a window the view is 40 points taller
// than the parameters, the bar on top and the window titled with the unit's
// name; in a popover it is 80 taller and the bar hidden. The view is never
// narrower than the bar. A unit that cannot be had (missing, or waiting
// for a plug-in scan) shows why in place of its parameters, and its
// parameters once it comes. Main thread only.

#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/QBLSlider.h"
#include "project/core/QBLError.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class APLAudioUnitAudioProcessor;
class APLAudioUnitUserPresetGroup;
class AudioUnitParameterListener;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QScrollArea;

class APLAudioUnitEditor : public QBLAudioProcessorEditor, private QBLSliderDelegate {
    Q_OBJECT
public:
    QBL_CLASS(APLAudioUnitEditor)

    APLAudioUnitEditor();
    ~APLAudioUnitEditor() override;

    bool initForProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;

    QWidget* contentView() const { return m_contentView; }
    QWidget* barView() const { return m_barView; }
    QCheckBox* enabledButton() const { return m_enabledButton; }
    QMenu* presetsMenu() const { return m_presetsMenu; }
    // A parameter's control: its check box, pop-up or slider; none for an
    // unknown ID.
    QWidget* controlForParameter(AudioUnitParameterID id) const;
    // Its slider and value field (none for a switch or a choice).
    QBLSlider* sliderForParameter(AudioUnitParameterID id) const;
    QDoubleSpinBox* fieldForParameter(AudioUnitParameterID id) const;
    // The label of the value shown beside a parameter whose unit names some
    // of its values; null for others.
    QLabel* valueLabelForParameter(AudioUnitParameterID id) const;
    // The parameters shown, top to bottom.
    QList<AudioUnitParameterID> shownParameters() const;
    // Follows the effect's on switch where it offers one.
    void setEffect(const std::shared_ptr<EditedEffect>& effect) override;

    void updateEnabled();
    void toggleEnabled();
    // Presets, Load..., Save..., Manage..., a separator, then the factory,
    // system and user submenus ("None" where empty).
    void updatePresetsMenu();
    // The loading alert when the file is not a preset the unit takes; the
    // unit keeps its state.
    bool loadPresetFromURL(const QUrl& url);
    // Tells every listener of the unit that any parameter changed.
    void updateParameters();

    // The panels below are sheets on the editor's panel, or application-modal
    // forms when the editor is in a popover; each is made when asked for and
    // dropped when it closes.
    // An open panel for one ".aupreset" file, loaded on acceptance.
    void loadPreset();
    // The save panel, its name field holding the present preset's name.
    void savePreset();
    // A button of the save panel: `tag` 1 saves (asking before replacing
    // a preset of that name; cancelling that keeps the panel open), any
    // other tag closes the panel.
    void closeSavePresetPanel(int tag);
    QDialog* savePresetPanel() const { return m_savePresetPanel; }
    QLineEdit* savePresetText() const { return m_savePresetText; }
    // The manage panel: the user folder's own presets, renamed by editing a
    // row, deleted with Delete or Backspace.
    void manageUserPresets();
    void closeManagePanel(int tag);
    QDialog* managePanel() const { return m_managePanel; }
    QTableWidget* manageTable() const { return m_manageTable; }
    // Removes the selected preset, as Delete and Backspace do.
    QPushButton* removeButton() const { return m_removeButton; }
    // The preset files the manage table lists, in its order.
    QList<QUrl> managedPresets() const { return m_managedPresets; }

    std::shared_ptr<APLAudioUnitUserPresetGroup> systemPresets() const { return m_systemPresets; }
    std::shared_ptr<APLAudioUnitUserPresetGroup> userPresets() const { return m_userPresets; }

protected:
    QWidget* loadView() override;
    // Polls for changes made off the main thread only while on screen.
    void containerWillChange() override;
    void containerDidChange() override;
    // Sizes the view round the bar and the parameters, fixed in a popover
    // and free in a window (again after a subclass adds to the bar).
    void layoutView();

private:
    APLAudioUnitAudioProcessor* host() const;
    // The listener and preset folders of the unit the processor has now.
    void followUnit();
    // The unit came, or its reason changed: the content is built again.
    void unitDidChange();
    struct ParameterRow {
        AudioUnitParameterID id = 0;
        AudioUnitParameterInfo info;
        AudioUnitParameterValueNames names;
        QCheckBox* check = nullptr;
        QComboBox* choice = nullptr;
        QBLSlider* slider = nullptr;
        QDoubleSpinBox* field = nullptr;
        AudioUnitParameterValueNames labels;  // of some values
        QLabel* label = nullptr;
    };
    void buildContent();
    void refreshSliders();
    void setParameter(const ParameterRow& row, double value);
    const ParameterRow* rowOfSlider(const QBLSlider* slider) const;
    std::optional<QString> tipTextForSlider(QBLSlider* slider) override;
    QWidget* sheetWindow() const;
    void showPanel(QDialog* dialog, std::function<void(int)> completion);
    void presentError(const QBLErrorRef& error, QWidget* over = nullptr);
    void reloadManageTable();
    void renameManagedPreset(int row);
    void deleteSelectedPreset();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_barView = nullptr;
    QCheckBox* m_enabledButton = nullptr;
    QPushButton* m_presetsPopup = nullptr;
    QMenu* m_presetsMenu = nullptr;
    QWidget* m_contentView = nullptr;
    QLabel* m_unavailableLabel = nullptr;  // the reason, while the unit cannot be had
    ScopedObserver m_availabilityObserver;
    std::vector<ParameterRow> m_rows;
    std::shared_ptr<void> m_enabledObservation;
    std::unique_ptr<AudioUnitParameterListener> m_listener;
    std::shared_ptr<APLAudioUnitUserPresetGroup> m_systemPresets;
    std::shared_ptr<APLAudioUnitUserPresetGroup> m_userPresets;
    bool m_updatingSliders = false;
    QPointer<QDialog> m_savePresetPanel;
    QPointer<QLineEdit> m_savePresetText;
    QPointer<QDialog> m_managePanel;
    QPointer<QTableWidget> m_manageTable;
    QPointer<QPushButton> m_removeButton;
    QList<QUrl> m_managedPresets;
    bool m_reloadingTable = false;
};
