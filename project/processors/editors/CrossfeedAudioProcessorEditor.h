#pragma once
// The crossfeed's editor: speaker angle, type and amount of the crossfeed,
// the tilt equalizer's shelves, the two clip protections, balance, polarity,
// mono and channel swap. The five sliders show their value in a tip while
// dragged; the pop-ups carry types and frequencies (Hz) as item data. Every
// control writes its setting at once, and the editor follows every
// parameter change of the processor.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/QBLSlider.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QPointer>

class QButtonGroup;
class QCheckBox;
class QComboBox;

class CrossfeedAudioProcessorEditor : public QBLAudioProcessorEditor, public QBLSliderDelegate {
    Q_OBJECT

public:
    QBL_CLASS(CrossfeedAudioProcessorEditor)

    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;
    // Shows the processor's values.
    void update();

    std::optional<QString> tipTextForSlider(QBLSlider* slider) override;

    QBLSlider* speakerAngleSlider() const;
    QComboBox* crossfeedTypePopup() const;
    QBLSlider* crossfeedAmountSlider() const;
    QCheckBox* crossfeedPreventClippingButton() const;
    QComboBox* trebleFrequencyPopup() const;
    QBLSlider* trebleSlider() const;
    QComboBox* bassFrequencyPopup() const;
    QBLSlider* bassSlider() const;
    QCheckBox* eqPreventClippingButton() const;
    QBLSlider* balanceSlider() const;
    // Two exclusive segments: 0 in phase, 1 out of phase.
    QButtonGroup* phaseControl() const;
    QCheckBox* monoButton() const;
    QCheckBox* swapChannelsButton() const;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void itemChanged(QObject* sender);

    QPointer<QBLSlider> m_speakerAngleSlider;
    QPointer<QComboBox> m_crossfeedTypePopup;
    QPointer<QBLSlider> m_crossfeedAmountSlider;
    QPointer<QCheckBox> m_crossfeedPreventClippingButton;
    QPointer<QComboBox> m_trebleFrequencyPopup;
    QPointer<QBLSlider> m_trebleSlider;
    QPointer<QComboBox> m_bassFrequencyPopup;
    QPointer<QBLSlider> m_bassSlider;
    QPointer<QCheckBox> m_eqPreventClippingButton;
    QPointer<QBLSlider> m_balanceSlider;
    QPointer<QButtonGroup> m_phaseControl;
    QPointer<QCheckBox> m_monoButton;
    QPointer<QCheckBox> m_swapChannelsButton;
    ScopedObserver m_parameterObserver;
};
