#pragma once
// The sum-channels editor: pick an input channel and set its level and
// polarity, switch automatic level, pick the output channel. Channel titles
// come from the edited effect's layer. Every change goes through the
// processor's setValue, so it is announced like any parameter change.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/QBLSlider.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QPointer>

class QCheckBox;
class QComboBox;

class SumChannelsAudioProcessorEditor : public QBLAudioProcessorEditor, private QBLSliderDelegate {
    Q_OBJECT

public:
    QBL_CLASS(SumChannelsAudioProcessorEditor)

    // The slider's steps across levels 0 to 1.
    static constexpr int levelSteps = QBLSlider::steps;

    ~SumChannelsAudioProcessorEditor() override;

    void setEffect(const std::shared_ptr<EditedEffect>& effect) override;
    // Follows "autoLevel" changes of the processor.
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;

    // Rebuilds the channel lists; nothing without an effect. The host calls
    // it again when the processor's channel count may have changed.
    void update();
    void updateInputChannelSettings();

    QComboBox* inputChannelPopup() const;
    QBLSlider* levelSlider() const;
    QCheckBox* invertPhaseButton() const;
    QCheckBox* autoLevelButton() const;
    QComboBox* outputChannelPopup() const;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void itemChanged(QObject* sender);
    int selectedInputChannel() const;
    std::optional<QString> tipTextForSlider(QBLSlider* slider) override;

    QPointer<QComboBox> m_inputChannelPopup;
    QPointer<QBLSlider> m_levelSlider;
    QPointer<QCheckBox> m_invertPhaseButton;
    QPointer<QCheckBox> m_autoLevelButton;
    QPointer<QComboBox> m_outputChannelPopup;
    ScopedObserver m_parameterObserver;
};
