/*
 * Drives a needle from the loudness reading, on a dial picked by the processor's scale type, and
 * fills the pop-ups that assign input channels. A tick first compares the scale type with the one
 * laid out and swaps the layout if they differ, then places the needles, so the angle and the dial
 * belong to the same scale. The channel pop-ups and their parameter keys are matched by position,
 * and the pop-ups are refilled when the view or the effect is set.
 */
#include "project/meters/editors/LUMeterAudioProcessorEditor.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLLocalizedString.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/processors/EditedEffect.h"

#include <QFormLayout>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(LUMeterAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(LUMeterAudioProcessorEditorConfigureContent, MeterConfigureContent);

QVariantMap LUMeterAudioProcessorEditor::layoutForScale(const QString& scaleType)
{
    // The scale type comes from the document: it picks a layout, it never
    // makes a resource name.
    if (scaleType == QLatin1String("plus9"))
        return layoutNamed(QStringLiteral("LUMeterAudioProcessorEditor_plus9"));
    if (scaleType == QLatin1String("plus18"))
        return layoutNamed(QStringLiteral("LUMeterAudioProcessorEditor_plus18"));
    // An unknown or missing scale type gets an empty map, and with it an empty meter.
    return {};
}

QString LUMeterAudioProcessorEditor::scaleType() const
{
    const auto meter = processor();
    return meter ? meter->valueForParameterKey(QStringLiteral("scaleType")).toString() : QString();
}

QVariantMap LUMeterAudioProcessorEditor::initialLayout() const
{
    return layoutForScale(scaleType());
}

QWidget* LUMeterAudioProcessorEditor::loadView()
{
    QWidget* view = NeedleMeterAudioProcessorEditor::loadView();
    m_clearButton = new MeterClearButton(view);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->resize(14, 14);
    m_clearButton->move(4, 4);
    connect(m_clearButton, &QAbstractButton::clicked, this, [this] { clear(); });
    return view;
}

double LUMeterAudioProcessorEditor::radiansForValue(double value) const
{
    // Linear over a quarter turn; the clamps let the needle pass each end by
    // about 0.57 degrees.
    const QString scale = scaleType();
    // Both scales start at 135 degrees and end at 45. A value of 0 lands on 75 degrees in either:
    // 36 / 54 and 18 / 27 are both two thirds of the quarter turn.
    if (scale == QLatin1String("plus18"))
        return (36 + std::clamp(value, -36.34, 18.346)) / 54 * (-M_PI / 2) + 3 * M_PI / 4;
    // Scale types other than the two named ones use this formula too, so the result stays finite
    // for them.
    return (18 + std::clamp(value, -18.17, 9.173)) / 27 * (-M_PI / 2) + 3 * M_PI / 4;
}

void LUMeterAudioProcessorEditor::update()
{
    const QString scale = scaleType();
    // Qt treats a null string as equal to an empty one, so the null state is compared separately.
    if (scale != m_laidOutScale || scale.isNull() != m_laidOutScale.isNull()) {
        m_laidOutScale = scale;
        setLayout(layoutForScale(scale));
        if (meterView())
            meterView()->commit();
    }
    const auto meter = std::dynamic_pointer_cast<LUMeterAudioProcessor>(processor());
    // Without a loudness meter the needle gets minus infinity, which radiansForValue() holds to
    // the low end of the scale.
    placeNeedles(meter ? double(meter->level()) : -INFINITY);
}

void LUMeterAudioProcessorEditor::clear()
{
    if (const auto meter = processor())
        meter->reset();
}

void LUMeterAudioProcessorEditor::setEffect(const std::shared_ptr<EditedEffect>& effect)
{
    // The base goes first because the content's update reads the effect back through the editor to
    // name the channels.
    NeedleMeterAudioProcessorEditor::setEffect(effect);
    if (const auto content = std::dynamic_pointer_cast<LUMeterAudioProcessorEditorConfigureContent>(configureContent()))
        content->update();
}

const QStringList& LUMeterAudioProcessorEditorConfigureContent::channelKeys()
{
    // The order matters: loadView() adds the pop-ups in this order, and the other methods use one
    // index for both lists.
    static const QStringList keys{"leftChannelIndex", "rightChannelIndex", "centerChannelIndex",
                                  "leftSurroundChannelIndex", "rightSurroundChannelIndex"};
    return keys;
}

QList<MeterConfigureContent::Option> LUMeterAudioProcessorEditorConfigureContent::options() const
{
    return {{QStringLiteral("scaleType"), {"plus9", "plus18"}},
            {QStringLiteral("measurementType"), {"momentary", "shortTerm", "integrated"}}};
}

QWidget* LUMeterAudioProcessorEditorConfigureContent::loadView()
{
    QWidget* view = MeterConfigureContent::loadView();
    auto* form = qobject_cast<QFormLayout*>(view->layout());
    const QString prefix = className() + QLatin1Char('_');
    for (const QString& key : channelKeys()) {
        auto* popup = new QComboBox(view);
        popup->setObjectName(key + QStringLiteral("Popup"));
        // Qt emits activated for a user's choice and not for a change made by code, so refilling
        // the list does not write to the processor.
        connect(popup, &QComboBox::activated, this, [this, popup] { channelItemChanged(popup); });
        form->addRow(QBLLocalizedString(prefix + key), popup);
        m_channelPopups.append(popup);
    }
    return view;
}

void LUMeterAudioProcessorEditorConfigureContent::setView(QWidget* view)
{
    MeterConfigureContent::setView(view);
    update();
}

QComboBox* LUMeterAudioProcessorEditorConfigureContent::channelPopup(const QString& key) const
{
    const qsizetype i = channelKeys().indexOf(key);
    return i >= 0 && i < m_channelPopups.size() ? m_channelPopups[i].data() : nullptr;
}

void LUMeterAudioProcessorEditorConfigureContent::update()
{
    // The list is empty until loadView() has run, and then there is nothing to fill.
    if (m_channelPopups.isEmpty())
        return;
    selectCurrentItems();
    const auto processor = editor() ? editor()->processor() : nullptr;
    const auto output = processor ? processor->outputConnection() : nullptr;
    // Without an output connection the count is 0 and the pop-up offers just the "no channel"
    // item.
    const uint64_t channels = output ? output->numberOfChannels() : 0;
    const auto effect = editor() ? editor()->effect() : nullptr;
    for (qsizetype k = 0; k < m_channelPopups.size(); ++k) {
        QComboBox* popup = m_channelPopups[k];
        if (!popup)
            continue;
        // Clearing and refilling changes the current index several times; the blocker keeps
        // listeners from seeing those passing states.
        const QSignalBlocker block(popup);
        popup->clear();
        popup->addItem(QBLLocalizedString(QStringLiteral("LUMeterAudioProcessorEditor_noChannel")), qlonglong(-1));
        // The separator takes up a row, so channel 0 sits in row 2. That is why selection goes by
        // item data and not by row.
        popup->insertSeparator(1);
        for (uint64_t i = 0; i < channels; ++i) {
            QString title = effect ? effect->layerChannelName(i) : QString();
            // Unnamed channels are titled from 1 while their data counts from 0: the item numbered
            // 1 carries 0.
            if (title.isEmpty())
                title = cocoaFormat(QStringLiteral("%@ %d"),
                                    QBLLocalizedString(QStringLiteral("LUMeterAudioProcessorEditor_channel")), int(i + 1));
            popup->addItem(title, qlonglong(i));
        }
        const QVariant index = processor ? processor->valueForParameterKey(channelKeys()[k]) : QVariant();
        // A stored index beyond the present channels, such as 5 with two channels, matches no item
        // and leaves the pop-up without a selection. The stored value itself is not changed.
        popup->setCurrentIndex(index.isValid() ? popup->findData(qlonglong(index.toLongLong())) : -1);
    }
}

void LUMeterAudioProcessorEditorConfigureContent::channelItemChanged(QObject* sender)
{
    const auto processor = editor() ? editor()->processor() : nullptr;
    for (qsizetype k = 0; k < m_channelPopups.size(); ++k) {
        QComboBox* popup = m_channelPopups[k];
        // Writes the item's data under the key at the same position, so the item in row 2 stores
        // 0, and "no channel" stores -1.
        if (processor && popup && popup == sender && popup->currentIndex() >= 0)
            processor->setValue(popup->currentData().toLongLong(), channelKeys()[k]);
    }
}
