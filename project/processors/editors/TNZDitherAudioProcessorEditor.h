#pragma once
// The dither's editor: word length, noise shaping and amount pop-ups whose
// items carry the processor's values as item data, and the auto-blanking
// check box. Every control writes its setting at once.

#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QPointer>

class QCheckBox;
class QComboBox;

class TNZDitherAudioProcessorEditor : public QBLAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(TNZDitherAudioProcessorEditor)

    QComboBox* depthPopup() const;
    QComboBox* shapingPopup() const;
    QComboBox* amountPopup() const;
    QCheckBox* autoBlankingButton() const;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void itemChanged(QObject* sender);

    QPointer<QComboBox> m_depthPopup;
    QPointer<QComboBox> m_shapingPopup;
    QPointer<QComboBox> m_amountPopup;
    QPointer<QCheckBox> m_autoBlankingButton;
};
