/*
 * Builds the one check box that the four registered editors share. A toggle calls
 * setProcessorEnabled(), which the header's template passes to the concrete processor, and
 * awakeFromNib() brings the processor's state back into the box.
 */
#include "project/processors/editors/QBLEnabledSwitchEditors.h"

#include "project/core/QBLLocalizedString.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/processors/MSCoderAudioProcessor.h"
#include "project/processors/QBLRemoveDCAudioProcessor.h"

#include <QCheckBox>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(RemoveDCAudioProcessorEditor, QBLAudioProcessorEditor);
QBL_REGISTER_CLASS(InvertPhaseAudioProcessorEditor, QBLAudioProcessorEditor);
QBL_REGISTER_CLASS(MSEncoderAudioProcessorEditor, QBLAudioProcessorEditor);
QBL_REGISTER_CLASS(MSDecoderAudioProcessorEditor, QBLAudioProcessorEditor);

QCheckBox* QBLEnabledSwitchEditor::enabledButton() const { return m_enabledButton; }

QWidget* QBLEnabledSwitchEditor::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 12, 16, 12);
    m_enabledButton = new QCheckBox(QBLLocalizedString(QStringLiteral("QBLAudioProcessorEditor_enabled")), view);
    layout->addWidget(m_enabledButton);
    view->resize(view->sizeHint().expandedTo(QSize(180, 44)));
    connect(m_enabledButton, &QCheckBox::toggled, this, [this](bool on) { setProcessorEnabled(on); });
    return view;
}

void QBLEnabledSwitchEditor::awakeFromNib()
{
    // Without the blocker, setChecked() would emit toggled and write the value just read back to
    // the processor.
    const QSignalBlocker blocker(m_enabledButton);
    m_enabledButton->setChecked(isProcessorEnabled());
}
