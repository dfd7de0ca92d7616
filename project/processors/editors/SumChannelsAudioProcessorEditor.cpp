/*
 * Edits the level and polarity of one input channel at a time, plus the automatic level and the
 * output channel. The input pop-up is not a setting itself: it selects which channel's keys the
 * slider and the polarity box read and write. update() rebuilds both channel lists and then calls
 * updateInputChannelSettings(); it needs effect, processor and view, so both awakeFromNib() and
 * setEffect() call it. User changes arrive in itemChanged(), while values set from code are shown
 * with signals blocked so they are not written back.
 */
#include "project/processors/editors/SumChannelsAudioProcessorEditor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/MainThread.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/EditedEffect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>

#include <cmath>

QBL_REGISTER_CLASS(SumChannelsAudioProcessorEditor, QBLAudioProcessorEditor);

namespace {

// Builds the key of a per-channel parameter from the zero-based channel: channel 2 with "scalar"
// gives "inputChannel.2.scalar".
QString channelKey(int channel, const char* table)
{
    return cocoaFormat(QStringLiteral("inputChannel.%ld.") + QLatin1String(table), qint64(channel));
}

}  // namespace

QComboBox* SumChannelsAudioProcessorEditor::inputChannelPopup() const { return m_inputChannelPopup; }
SumChannelsAudioProcessorEditor::~SumChannelsAudioProcessorEditor()
{
    // The view (and its slider) outlives this part of the editor.
    if (m_levelSlider)
        m_levelSlider->setDelegate(nullptr);
}

QBLSlider* SumChannelsAudioProcessorEditor::levelSlider() const { return m_levelSlider; }
QCheckBox* SumChannelsAudioProcessorEditor::invertPhaseButton() const { return m_invertPhaseButton; }
QCheckBox* SumChannelsAudioProcessorEditor::autoLevelButton() const { return m_autoLevelButton; }
QComboBox* SumChannelsAudioProcessorEditor::outputChannelPopup() const { return m_outputChannelPopup; }

QWidget* SumChannelsAudioProcessorEditor::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(16, 12, 16, 12);
    m_inputChannelPopup = new QComboBox(view);
    m_levelSlider = new QBLSlider(Qt::Horizontal, view);
    m_levelSlider->setMinValue(0);
    m_levelSlider->setMaxValue(1);
    // The slider asks this editor for its tip text through tipTextForSlider(); the destructor
    // takes the delegate back.
    m_levelSlider->setDelegate(this);
    m_levelSlider->setUsesTip(true);
    m_invertPhaseButton = new QCheckBox(QBLLocalizedString(QStringLiteral("SumChannelsAudioProcessorEditor_invertPhase")), view);
    m_autoLevelButton = new QCheckBox(QBLLocalizedString(QStringLiteral("SumChannelsAudioProcessorEditor_autoLevel")), view);
    m_outputChannelPopup = new QComboBox(view);
    form->addRow(QBLLocalizedString(QStringLiteral("SumChannelsAudioProcessorEditor_input")), m_inputChannelPopup);
    form->addRow(QBLLocalizedString(QStringLiteral("SumChannelsAudioProcessorEditor_level")), m_levelSlider);
    form->addRow(QString(), m_invertPhaseButton);
    form->addRow(QString(), m_autoLevelButton);
    form->addRow(QBLLocalizedString(QStringLiteral("SumChannelsAudioProcessorEditor_output")), m_outputChannelPopup);
    view->resize(view->sizeHint().expandedTo(QSize(280, 0)));

    // Makes a slot for each control that remembers its sender and drops the signal's own argument,
    // so signals carrying an int or a bool can share itemChanged().
    const auto changed = [this](QObject* sender) { return [this, sender] { itemChanged(sender); }; };
    connect(m_inputChannelPopup, &QComboBox::currentIndexChanged, this, changed(m_inputChannelPopup));
    connect(m_levelSlider, &QSlider::valueChanged, this, changed(m_levelSlider));
    connect(m_invertPhaseButton, &QCheckBox::toggled, this, changed(m_invertPhaseButton));
    connect(m_autoLevelButton, &QCheckBox::toggled, this, changed(m_autoLevelButton));
    connect(m_outputChannelPopup, &QComboBox::currentIndexChanged, this, changed(m_outputChannelPopup));
    return view;
}

void SumChannelsAudioProcessorEditor::awakeFromNib()
{
    update();
}

void SumChannelsAudioProcessorEditor::setEffect(const std::shared_ptr<EditedEffect>& effect)
{
    QBLAudioProcessorEditor::setEffect(effect);
    // The channel titles come from the effect, so a new effect needs new lists.
    update();
}

void SumChannelsAudioProcessorEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    // Setting the same processor again keeps the running observer.
    if (processor == this->processor())
        return;
    m_parameterObserver.reset();
    QBLAudioProcessorEditor::setProcessor(processor);
    if (!processor)
        return;
    // The change may be announced on another thread and handled later on the main thread. By then
    // the editor may be gone, which the QPointer shows by turning null.
    QPointer<SumChannelsAudioProcessorEditor> self(this);
    m_parameterObserver = ScopedObserver(
        QStringLiteral("QBLAudioProcessorParameterDidChange"), processor.get(), [self](const Notification& n) {
            if (n.userInfo.value(QStringLiteral("parameterKey")).toString() != QLatin1String("autoLevel"))
                return;
            const auto follow = [self] {
                if (self)
                    self->updateInputChannelSettings();
            };
            // On the main thread the controls follow at once, before the announcement returns;
            // from other threads the work is queued.
            if (isMainThread())
                follow();
            else
                dispatchToMainThread(follow);
        });
}

void SumChannelsAudioProcessorEditor::update()
{
    const auto effect = this->effect();
    const auto processor = this->processor();
    if (!effect || !processor || !m_inputChannelPopup)  // outlets exist from loadView on
        return;
    const auto output = processor->outputConnection();
    // Without an output connection the count is 0 and both lists end up empty.
    const uint64_t channels = output ? output->numberOfChannels() : 0;
    {
        // clear() moves the index to -1, which itemChanged() would store as output channel 0. The
        // blockers keep the processor's own choice intact until it is read below.
        const QSignalBlocker blockInput(m_inputChannelPopup);
        const QSignalBlocker blockOutput(m_outputChannelPopup);
        const QSignalBlocker blockAuto(m_autoLevelButton);
        m_inputChannelPopup->clear();
        m_outputChannelPopup->clear();
        for (uint64_t i = 0; i < channels; ++i) {
            QString title = effect->layerChannelName(i);
            // A channel without a name gets a numbered title counted from 1, so index 0 ends in
            // "1".
            if (title.isEmpty())
                title = cocoaFormat(QStringLiteral("%@ %d"),
                                    QBLLocalizedString(QStringLiteral("SumChannelsAudioProcessor_channel")), int(i + 1));
            m_outputChannelPopup->addItem(title);
            m_inputChannelPopup->addItem(title);
        }
        // Each rebuild goes back to the first input channel, or to no selection when there are no
        // channels.
        m_inputChannelPopup->setCurrentIndex(channels ? 0 : -1);
        m_outputChannelPopup->setCurrentIndex(
            int(processor->valueForParameterKey(QStringLiteral("outputChannelIndex")).toLongLong()));
        m_autoLevelButton->setChecked(processor->valueForParameterKey(QStringLiteral("autoLevel")).toBool());
    }
    // The input pop-up's signal was blocked above, so the level and polarity of the selected
    // channel must be loaded by hand.
    updateInputChannelSettings();
}

int SumChannelsAudioProcessorEditor::selectedInputChannel() const
{
    return m_inputChannelPopup ? m_inputChannelPopup->currentIndex() : -1;
}

void SumChannelsAudioProcessorEditor::updateInputChannelSettings()
{
    const auto processor = this->processor();
    if (!processor || !m_inputChannelPopup)
        return;
    const int channel = selectedInputChannel();
    // Moving to another channel's values must not look like a user edit, which itemChanged() would
    // write to the processor.
    const QSignalBlocker blockSlider(m_levelSlider);
    const QSignalBlocker blockInvert(m_invertPhaseButton);
    const float level = processor->valueForParameterKey(channelKey(channel, "scalar")).toFloat();
    m_levelSlider->setDoubleValue(level);
    // With automatic level on, the slider still shows the channel's level but can't be moved.
    m_levelSlider->setEnabled(!processor->valueForParameterKey(QStringLiteral("autoLevel")).toBool());
    m_invertPhaseButton->setChecked(processor->valueForParameterKey(channelKey(channel, "invertPhase")).toBool());
}

// Writes the changed control's value under its key. A change of "autoLevel" is announced by the
// processor and returns through the observer to updateInputChannelSettings(), which enables or
// disables the slider. An output pop-up without a selection, index -1, is stored as channel 0.
void SumChannelsAudioProcessorEditor::itemChanged(QObject* sender)
{
    const auto processor = this->processor();
    if (!processor)
        return;
    const int channel = selectedInputChannel();
    // Picking an input channel writes nothing; it loads that channel's values into the controls.
    if (sender == m_inputChannelPopup)
        updateInputChannelSettings();
    else if (sender == m_levelSlider)
        processor->setValue(m_levelSlider->floatValue(), channelKey(channel, "scalar"));
    else if (sender == m_invertPhaseButton)
        processor->setValue(m_invertPhaseButton->isChecked(), channelKey(channel, "invertPhase"));
    else if (sender == m_autoLevelButton)
        processor->setValue(m_autoLevelButton->isChecked(), QStringLiteral("autoLevel"));
    else if (sender == m_outputChannelPopup)
        processor->setValue(quint64(std::max(0, m_outputChannelPopup->currentIndex())), QStringLiteral("outputChannelIndex"));
}

// Shows the 0 to 1 level as a whole percentage: 0.25 becomes "25%", and 0.126 is rounded to "13%".
std::optional<QString> SumChannelsAudioProcessorEditor::tipTextForSlider(QBLSlider* slider)
{
    return cocoaFormat(QStringLiteral("%.0f%%"), slider->doubleValue() * 100);
}
