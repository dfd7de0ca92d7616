#pragma once
// Every command group and command with a search, an enabled column and the
// shortcuts. Double-clicking a command opens a sheet that records a new
// shortcut (the sheet gets every key-down through the application's window
// capture), warns of conflicts and reserved shortcuts, and clears it or
// takes it from the commands that use it. Presets save, load, restore,
// import and export shortcut files.

#include "platform/ui/ViewController.h"

#include <QMetaObject>
#include <QPointer>

class QBLCommand;
class QBLCommandsOutlineModel;
class QDialog;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeView;

class QBLCommandsPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(QBLCommandsPreferencesPane)

    QBLCommandsPreferencesPane();
    ~QBLCommandsPreferencesPane() override;

    // A pull-down: a button that shows the presets menu.
    QPushButton* presetsPopup = nullptr;
    QLineEdit* searchText = nullptr;
    QTreeView* table = nullptr;
    // The shortcut sheet while shown.
    QPointer<QDialog> setCommandPanel;
    QLabel* setCommandHeaderText = nullptr;
    QLabel* setCommandCommandText = nullptr;
    QLabel* setCommandFooterText = nullptr;
    QPushButton* setCommandOKButton = nullptr;
    QPushButton* setCommandClearButton = nullptr;
    QPushButton* setCommandClearOtherButton = nullptr;
    // The save sheet while shown.
    QPointer<QDialog> savePresetPanel;
    QLineEdit* savePresetText = nullptr;
    QPushButton* savePresetSaveButton = nullptr;

    char16_t editingKeyEquivalentCode = 0;
    quint64 editingKeyEquivalentModifiers = 0;

    QBLCommandsOutlineModel* model() const { return m_model; }
    QBLCommand* editingCommand() const { return m_editing; }

    void searchChanged();
    void updateContents();
    void updatePresetsMenu();
    // Opens the sheet for the command of the row; nothing for a group.
    void openSetCommandPanel(const QModelIndex& index);
    // Ends the sheet: 1 takes the shortcut, anything else drops it.
    void closeSetCommandPanel(int tag);
    // A key-down while the sheet is shown.
    void sendEvent(QKeyEvent* event);
    void clearCommand();
    void clearOtherCommand();
    void savePreset();
    void closeSavePresetPanel(int tag);
    // A preset, an import: checked first; an unreadable file changes nothing.
    bool loadPreset(const QString& path);
    void restoreDefaults();
    void importPreset();
    void exportPreset();
    // The presets in the "Commands" folder, as the menu lists them.
    static QStringList presetPaths(const QString& supportFolder);

protected:
    QWidget* loadView() override;

private:
    void writePreset(const QString& path);
    void releaseSetCommandPanel();
    void showFileAlert(const QString& messageKey, const QString& name);

    QBLCommandsOutlineModel* m_model = nullptr;
    QMenu* m_presetsMenu = nullptr;
    QPointer<QBLCommand> m_editing;
    QList<QMetaObject::Connection> m_groupConnections;
};
