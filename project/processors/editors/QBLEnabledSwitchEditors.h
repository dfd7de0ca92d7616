#pragma once
// Editors of the processors whose only setting is their enabled switch: a
// check box bound to it.

#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QPointer>

class QCheckBox;

class QBLEnabledSwitchEditor : public QBLAudioProcessorEditor {
    Q_OBJECT

public:
    QCheckBox* enabledButton() const;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    // The processor's switch, through the concrete processor class.
    virtual bool isProcessorEnabled() const = 0;
    virtual void setProcessorEnabled(bool enabled) = 0;

private:
    QPointer<QCheckBox> m_enabledButton;
};

// Binds the switch of processor class P (enabled(), setEnabled()).
template <class P>
class QBLEnabledSwitchEditorOf : public QBLEnabledSwitchEditor {
protected:
    bool isProcessorEnabled() const override
    {
        const auto p = std::dynamic_pointer_cast<P>(processor());
        return p && p->enabled();
    }
    void setProcessorEnabled(bool enabled) override
    {
        if (const auto p = std::dynamic_pointer_cast<P>(processor()))
            p->setEnabled(enabled);
    }
};

class QBLRemoveDCAudioProcessor;
class InvertPhaseAudioProcessor;
class MSEncoderAudioProcessor;
class MSDecoderAudioProcessor;

class RemoveDCAudioProcessorEditor : public QBLEnabledSwitchEditorOf<QBLRemoveDCAudioProcessor> {
public:
    QBL_CLASS(RemoveDCAudioProcessorEditor)
};

class InvertPhaseAudioProcessorEditor : public QBLEnabledSwitchEditorOf<InvertPhaseAudioProcessor> {
public:
    QBL_CLASS(InvertPhaseAudioProcessorEditor)
};

class MSEncoderAudioProcessorEditor : public QBLEnabledSwitchEditorOf<MSEncoderAudioProcessor> {
public:
    QBL_CLASS(MSEncoderAudioProcessorEditor)
};

class MSDecoderAudioProcessorEditor : public QBLEnabledSwitchEditorOf<MSDecoderAudioProcessor> {
public:
    QBL_CLASS(MSDecoderAudioProcessorEditor)
};
