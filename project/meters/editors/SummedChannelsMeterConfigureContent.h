#pragma once
// The options of the VU and BBC meters: one pop-up of the channels summed,
// each item's data a channel mask (bit i for channel i, all ones for every
// channel). Texts are the editor class's "_channel" and "_allChannels".

#include "project/meters/editors/MeterAudioProcessorEditor.h"

#include <QComboBox>

class SummedChannelsMeterConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(SummedChannelsMeterConfigureContent)

    void setView(QWidget* view) override;
    // Rebuilds the pop-up from the processor's channel count and the
    // effect's channel names, and selects the processor's mask.
    void update();
    QComboBox* channelsPopup() const { return m_channelsPopup; }
    void itemChanged(QObject* sender);

protected:
    QWidget* loadView() override;

private:
    QPointer<QComboBox> m_channelsPopup;
};
