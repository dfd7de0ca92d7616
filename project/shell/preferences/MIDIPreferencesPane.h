#pragma once
// MIDI on or off, the input whose notes control playback and the channel
// that counts. The playback stream follows "midiEnabled" and "midiPort", so
// the order of writing the default and starting or stopping MIDI matters.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

class QCheckBox;
class QComboBox;

class MIDIPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(MIDIPreferencesPane)

    MIDIPreferencesPane();
    ~MIDIPreferencesPane() override;

    QCheckBox* enabledButton = nullptr;
    QComboBox* portPopup = nullptr;
    QComboBox* channelPopup = nullptr;

    // Rebuilds the port pop-up from the running controller's inputs.
    void setupChanged();
    void updateControls();
    void itemChanged(QObject* sender);

protected:
    QWidget* loadView() override;

private:
    ScopedObserver m_setupObserver;
    int m_enabledObserver = -1;
};
