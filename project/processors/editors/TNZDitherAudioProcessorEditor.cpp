/*
 * Shows the dither processor's bit depth, noise shaping, amount and automatic blanking, and writes
 * each change at once. The pop-up entries carry the processor's values as item data beside their
 * localized titles. awakeFromNib() finds the entry to show by that data and itemChanged() writes
 * the data back, so neither depends on an entry's title or position.
 */
#include "project/processors/editors/TNZDitherAudioProcessorEditor.h"

#include "project/core/QBLLocalizedString.h"
#include "project/processors/TNZDitherAudioProcessor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>

QBL_REGISTER_CLASS(TNZDitherAudioProcessorEditor, QBLAudioProcessorEditor);

QComboBox* TNZDitherAudioProcessorEditor::depthPopup() const { return m_depthPopup; }
QComboBox* TNZDitherAudioProcessorEditor::shapingPopup() const { return m_shapingPopup; }
QComboBox* TNZDitherAudioProcessorEditor::amountPopup() const { return m_amountPopup; }
QCheckBox* TNZDitherAudioProcessorEditor::autoBlankingButton() const { return m_autoBlankingButton; }

QWidget* TNZDitherAudioProcessorEditor::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QFormLayout(view);
    layout->setContentsMargins(16, 12, 16, 12);
    m_depthPopup = new QComboBox(view);
    // The depth is stored as qulonglong, the same type awakeFromNib() passes to findData().
    for (qulonglong depth : {8, 12, 16, 20, 24, 32})
        m_depthPopup->addItem(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_bits")).arg(depth), depth);
    m_shapingPopup = new QComboBox(view);
    // Each word serves twice, as the end of the title's key and as the stored value: "low" takes
    // its title from "TNZDitherAudioProcessorEditor_low" and carries "low". Changing a word here
    // therefore changes what the processor is given.
    for (const char* shaping : {"optimal", "none", "low", "medium", "high"})
        m_shapingPopup->addItem(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_") + shaping),
                                QString::fromLatin1(shaping));
    m_amountPopup = new QComboBox(view);
    // These words use the same title keys as the shaping list, so a changed translation of "low"
    // shows in both pop-ups.
    for (const char* amount : {"none", "low", "optimal", "high"})
        m_amountPopup->addItem(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_") + amount),
                               QString::fromLatin1(amount));
    m_autoBlankingButton =
        new QCheckBox(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_autoBlanking")), view);
    layout->addRow(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_depth")), m_depthPopup);
    layout->addRow(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_shaping")), m_shapingPopup);
    layout->addRow(QBLLocalizedString(QStringLiteral("TNZDitherAudioProcessorEditor_amount")), m_amountPopup);
    layout->addRow(m_autoBlankingButton);
    view->resize(view->sizeHint());
    // Connected after the lists are filled: the first item added to an empty pop-up moves its
    // index from -1 to 0, which would write a depth of 8 to the processor.
    for (QComboBox* popup : {m_depthPopup.data(), m_shapingPopup.data(), m_amountPopup.data()})
        connect(popup, &QComboBox::currentIndexChanged, this, [this, popup] { itemChanged(popup); });
    connect(m_autoBlankingButton, &QCheckBox::toggled, this, [this] { itemChanged(m_autoBlankingButton); });
    return view;
}

void TNZDitherAudioProcessorEditor::awakeFromNib()
{
    const auto dither = std::dynamic_pointer_cast<TNZDitherAudioProcessor>(processor());
    if (!dither)
        return;
    // The blockers last to the end of the method, so loading the four values writes none of them
    // back.
    const QSignalBlocker depth(m_depthPopup), shaping(m_shapingPopup), amount(m_amountPopup),
        blanking(m_autoBlankingButton);
    // findData() gives -1 for a value not in the list. A depth of 18 would leave the pop-up
    // without a selection and the processor's depth unchanged.
    m_depthPopup->setCurrentIndex(m_depthPopup->findData(qulonglong(dither->bitDepth())));
    m_shapingPopup->setCurrentIndex(m_shapingPopup->findData(dither->noiseShaping()));
    m_amountPopup->setCurrentIndex(m_amountPopup->findData(dither->amount()));
    m_autoBlankingButton->setChecked(dither->isAutoBlankingEnabled());
}

void TNZDitherAudioProcessorEditor::itemChanged(QObject* sender)
{
    const auto dither = std::dynamic_pointer_cast<TNZDitherAudioProcessor>(processor());
    if (!dither)
        return;
    // A pop-up without a selection has no item data, and converting that would give a depth of 0
    // or an empty string, so index -1 is not written.
    if (sender == m_depthPopup && m_depthPopup->currentIndex() >= 0)
        dither->setBitDepth(m_depthPopup->currentData().toULongLong());
    else if (sender == m_shapingPopup && m_shapingPopup->currentIndex() >= 0)
        dither->setNoiseShaping(m_shapingPopup->currentData().toString());
    else if (sender == m_amountPopup && m_amountPopup->currentIndex() >= 0)
        dither->setAmount(m_amountPopup->currentData().toString());
    else if (sender == m_autoBlankingButton)
        dither->setAutoBlankingEnabled(m_autoBlankingButton->isChecked());
}
