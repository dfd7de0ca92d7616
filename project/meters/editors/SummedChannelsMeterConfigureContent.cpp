/*
 * Lets the user choose which channels a meter sums. update() rebuilds the pop-up from the
 * processor and the effect and selects the item whose mask equals the stored one; itemChanged()
 * writes the chosen mask back to the processor.
 */
#include "project/meters/editors/SummedChannelsMeterConfigureContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/EditedEffect.h"

#include <QComboBox>
#include <QFormLayout>

QBL_REGISTER_CLASS(SummedChannelsMeterConfigureContent, MeterConfigureContent);

QWidget* SummedChannelsMeterConfigureContent::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(10, 8, 10, 8);
    m_channelsPopup = new QComboBox(view);
    m_channelsPopup->setObjectName(QStringLiteral("channelsPopup"));
    // Emitted only for a choice by the user, not when update() sets the index.
    connect(m_channelsPopup, &QComboBox::activated, this, [this] { itemChanged(m_channelsPopup); });
    form->addRow(m_channelsPopup);
    return view;
}

void SummedChannelsMeterConfigureContent::setView(QWidget* view)
{
    ViewController::setView(view);
    update();
}

void SummedChannelsMeterConfigureContent::update()
{
    // update() can be called from outside before the view is loaded.
    if (!m_channelsPopup)
        return;
    const auto processor = editor() ? editor()->processor() : nullptr;
    const QString prefix = editor() ? editor()->className() : QString();
    const auto output = processor ? processor->outputConnection() : nullptr;
    // Without an editor, processor or connection the list holds only the separator and the item
    // for all channels.
    const uint64_t channels = output ? output->numberOfChannels() : 0;
    const auto effect = editor() ? editor()->effect() : nullptr;
    const QSignalBlocker block(m_channelsPopup);
    m_channelsPopup->clear();
    for (uint64_t i = 0; i < channels; ++i) {
        QString title = effect ? effect->layerChannelName(i) : QString();
        if (title.isEmpty())
            title = cocoaFormat(QStringLiteral("%@ %d"), QBLLocalizedString(prefix + QStringLiteral("_channel")), int(i + 1));
        // The remainder keeps the shift within 32 bits, as a larger one is undefined. Index 2
        // gives mask 4.
        m_channelsPopup->addItem(title, uint(1u << (i % 32)));
    }
    m_channelsPopup->insertSeparator(m_channelsPopup->count());
    m_channelsPopup->addItem(QBLLocalizedString(prefix + QStringLiteral("_allChannels")), 0xFFFFFFFFu);
    // Several but not all channels match no item: nothing is selected.
    const uint mask = processor ? processor->valueForParameterKey(QStringLiteral("channelsBitMask")).toUInt() : 0;
    int selected = -1;
    for (int i = 0; i < m_channelsPopup->count() && selected < 0; ++i)
        if (m_channelsPopup->itemData(i).isValid() && m_channelsPopup->itemData(i).toUInt() == mask)
            selected = i;
    m_channelsPopup->setCurrentIndex(selected);
}

void SummedChannelsMeterConfigureContent::itemChanged(QObject* sender)
{
    const auto processor = editor() ? editor()->processor() : nullptr;
    if (!processor || sender != m_channelsPopup || m_channelsPopup->currentIndex() < 0)
        return;
    // The cast keeps the bit pattern: all ones is stored as -1.
    processor->setValue(qint32(m_channelsPopup->currentData().toUInt()), QStringLiteral("channelsBitMask"));
}
