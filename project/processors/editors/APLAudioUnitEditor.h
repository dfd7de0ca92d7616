#pragma once
// The editor of a hosted unit: a bar with the enable switch and the presets
// menu above the unit's generic parameter view (one slider per parameter).
// In a window the view is 40 points taller than the parameters, the bar on
// top and the window titled with the unit's name; in a popover it is 80
// taller and the bar hidden. Main thread only.

#include "platform/audiounits/AudioUnitTypes.h"
#include "project/core/QBLError.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QTableWidget>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

class APLAudioUnitAudioProcessor;
class APLAudioUnitUserPresetGroup;
class AudioUnitParameterListener;
class QCheckBox;
class QMenu;
class QSlider;
class QToolButton;

class APLAudioUnitEditor : public QBLAudioProcessorEditor {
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
    // The slider of a parameter; none for an unknown ID.
    QSlider* sliderForParameter(AudioUnitParameterID id) const;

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
    // The preset files the manage table lists, in its order.
    QList<QUrl> managedPresets() const { return m_managedPresets; }

    std::shared_ptr<APLAudioUnitUserPresetGroup> systemPresets() const { return m_systemPresets; }
    std::shared_ptr<APLAudioUnitUserPresetGroup> userPresets() const { return m_userPresets; }

protected:
    QWidget* loadView() override;

private:
    APLAudioUnitAudioProcessor* host() const;
    void buildContent();
    void refreshSliders();
    QWidget* sheetWindow() const;
    void showPanel(QDialog* dialog, std::function<void(int)> completion);
    void presentError(const QBLErrorRef& error, QWidget* over = nullptr);
    void reloadManageTable();
    void renameManagedPreset(int row);
    void deleteSelectedPreset();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* m_barView = nullptr;
    QCheckBox* m_enabledButton = nullptr;
    QToolButton* m_presetsPopup = nullptr;
    QMenu* m_presetsMenu = nullptr;
    QWidget* m_contentView = nullptr;
    std::map<AudioUnitParameterID, QSlider*> m_sliders;
    std::unique_ptr<AudioUnitParameterListener> m_listener;
    std::shared_ptr<APLAudioUnitUserPresetGroup> m_systemPresets;
    std::shared_ptr<APLAudioUnitUserPresetGroup> m_userPresets;
    bool m_updatingSliders = false;
    QPointer<QDialog> m_savePresetPanel;
    QPointer<QLineEdit> m_savePresetText;
    QPointer<QDialog> m_managePanel;
    QPointer<QTableWidget> m_manageTable;
    QList<QUrl> m_managedPresets;
    bool m_reloadingTable = false;
};
