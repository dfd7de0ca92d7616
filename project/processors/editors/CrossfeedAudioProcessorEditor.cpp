/*
 * Shows the settings of a crossfeed processor as a form and keeps form and processor in step both
 * ways. loadView makes the controls and routes their change signals to itemChanged, which writes
 * the one changed setting to the processor. A parameter notification from the processor leads to
 * update on the main thread, which copies the settings into the controls with signals blocked, so
 * the two paths do not feed each other. View and processor may come in either order, as update
 * does nothing until both exist. awakeFromNib uses the sliders, so loadView has to run before it.
 */
#include "project/processors/editors/CrossfeedAudioProcessorEditor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/MainThread.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/CrossfeedAudioProcessor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include <cmath>

QBL_REGISTER_CLASS(CrossfeedAudioProcessorEditor, QBLAudioProcessorEditor);

// The controls belong to the view that loadView makes, not to the caller. Setting a slider, pop-up
// or check box through these accessors acts like a user's edit and reaches the processor; a phase
// button does so when clicked, not on setChecked.
QBLSlider* CrossfeedAudioProcessorEditor::speakerAngleSlider() const { return m_speakerAngleSlider; }
QComboBox* CrossfeedAudioProcessorEditor::crossfeedTypePopup() const { return m_crossfeedTypePopup; }
QBLSlider* CrossfeedAudioProcessorEditor::crossfeedAmountSlider() const { return m_crossfeedAmountSlider; }
QCheckBox* CrossfeedAudioProcessorEditor::crossfeedPreventClippingButton() const { return m_crossfeedPreventClippingButton; }
QComboBox* CrossfeedAudioProcessorEditor::trebleFrequencyPopup() const { return m_trebleFrequencyPopup; }
QBLSlider* CrossfeedAudioProcessorEditor::trebleSlider() const { return m_trebleSlider; }
QComboBox* CrossfeedAudioProcessorEditor::bassFrequencyPopup() const { return m_bassFrequencyPopup; }
QBLSlider* CrossfeedAudioProcessorEditor::bassSlider() const { return m_bassSlider; }
QCheckBox* CrossfeedAudioProcessorEditor::eqPreventClippingButton() const { return m_eqPreventClippingButton; }
QBLSlider* CrossfeedAudioProcessorEditor::balanceSlider() const { return m_balanceSlider; }
QButtonGroup* CrossfeedAudioProcessorEditor::phaseControl() const { return m_phaseControl; }
QCheckBox* CrossfeedAudioProcessorEditor::monoButton() const { return m_monoButton; }
QCheckBox* CrossfeedAudioProcessorEditor::swapChannelsButton() const { return m_swapChannelsButton; }

namespace {

// Looks up a string under this editor's key prefix: "mono" becomes
// "CrossfeedAudioProcessorEditor_mono".
QString text(const char* purpose)
{
    return QBLLocalizedString(QStringLiteral("CrossfeedAudioProcessorEditor_") + QLatin1String(purpose));
}

QBLSlider* makeSlider(QWidget* parent, double minimum, double maximum)
{
    auto* slider = new QBLSlider(Qt::Horizontal, parent);
    slider->setMinValue(minimum);
    slider->setMaxValue(maximum);
    slider->setMinimumWidth(160);
    return slider;
}

// Each item carries its frequency in hertz as int data, which update searches for and itemChanged
// reads back, so the label can be localized freely. 150 fills the hertz string with 150, 2000 the
// kilohertz string with 2.
QComboBox* makeFrequencyPopup(QWidget* parent, std::initializer_list<int> frequencies)
{
    auto* popup = new QComboBox(parent);
    for (int hz : frequencies)
        popup->addItem(hz < 1000 ? text("hertz").arg(hz) : text("kilohertz").arg(hz / 1000.0), hz);
    return popup;
}

// Selects by item data, not position. Data that no item holds gives index -1, so the pop-up goes
// blank rather than showing a wrong choice: a treble frequency of 7000 matches none of the listed
// ones.
void selectData(QComboBox* popup, const QVariant& data)
{
    popup->setCurrentIndex(popup->findData(data));
}

}  // namespace

QWidget* CrossfeedAudioProcessorEditor::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(16, 12, 16, 12);

    // The ranges are the processor's limits.
    m_speakerAngleSlider = makeSlider(view, 0, 60);
    m_crossfeedTypePopup = new QComboBox(view);
    // The data is the type itself, one more than the item's index, and is stored as qulonglong,
    // the type update searches with.
    for (qulonglong type = 1; type <= 3; ++type)
        m_crossfeedTypePopup->addItem(text("type").arg(type), type);
    m_crossfeedAmountSlider = makeSlider(view, 0, 1.5);
    m_crossfeedPreventClippingButton = new QCheckBox(text("preventClipping"), view);
    m_trebleFrequencyPopup = makeFrequencyPopup(view, {2000, 3000, 4000, 5000, 6000, 8000, 10000});
    m_trebleSlider = makeSlider(view, -6, 6);
    m_bassFrequencyPopup = makeFrequencyPopup(view, {100, 150, 200, 250, 300, 400, 500});
    m_bassSlider = makeSlider(view, -6, 6);
    m_eqPreventClippingButton = new QCheckBox(text("preventClipping"), view);
    m_balanceSlider = makeSlider(view, -1, 1);
    m_phaseControl = new QButtonGroup(view);
    auto* phase = new QWidget(view);
    auto* phaseLayout = new QHBoxLayout(phase);
    phaseLayout->setContentsMargins(0, 0, 0, 0);
    phaseLayout->setSpacing(0);
    for (const char* segment : {"inPhase", "outOfPhase"}) {
        auto* button = new QPushButton(text(segment), phase);
        button->setCheckable(true);
        // The group's size before adding is the button's ID, so inPhase gets 0 and outOfPhase 1.
        // update and itemChanged rely on these numbers, and reordering the segments would invert
        // the setting.
        m_phaseControl->addButton(button, m_phaseControl->buttons().size());
        phaseLayout->addWidget(button);
    }
    m_monoButton = new QCheckBox(text("mono"), view);
    m_swapChannelsButton = new QCheckBox(text("swapChannels"), view);

    form->addRow(text("speakerAngle"), m_speakerAngleSlider);
    form->addRow(text("crossfeedType"), m_crossfeedTypePopup);
    form->addRow(text("crossfeedAmount"), m_crossfeedAmountSlider);
    form->addRow(QString(), m_crossfeedPreventClippingButton);
    form->addRow(text("trebleFrequency"), m_trebleFrequencyPopup);
    form->addRow(text("treble"), m_trebleSlider);
    form->addRow(text("bassFrequency"), m_bassFrequencyPopup);
    form->addRow(text("bass"), m_bassSlider);
    form->addRow(QString(), m_eqPreventClippingButton);
    form->addRow(text("balance"), m_balanceSlider);
    form->addRow(text("phase"), phase);
    form->addRow(QString(), m_monoButton);
    form->addRow(QString(), m_swapChannelsButton);
    // Comes after the rows are added, since the size hint is worked out from them.
    view->resize(view->sizeHint());

    // Connected last, because adding the first item to an empty pop-up already emits
    // currentIndexChanged, which would otherwise reach itemChanged while the form is being built.
    // The inner lambda drops the signal's argument; itemChanged reads the value from the control.
    const auto changed = [this](QObject* sender) { return [this, sender] { itemChanged(sender); }; };
    for (QBLSlider* slider : {m_speakerAngleSlider.data(), m_crossfeedAmountSlider.data(), m_trebleSlider.data(),
                              m_bassSlider.data(), m_balanceSlider.data()})
        connect(slider, &QSlider::valueChanged, this, changed(slider));
    for (QComboBox* popup : {m_crossfeedTypePopup.data(), m_trebleFrequencyPopup.data(), m_bassFrequencyPopup.data()})
        connect(popup, &QComboBox::currentIndexChanged, this, changed(popup));
    for (QCheckBox* box : {m_crossfeedPreventClippingButton.data(), m_eqPreventClippingButton.data(),
                           m_monoButton.data(), m_swapChannelsButton.data()})
        connect(box, &QCheckBox::toggled, this, changed(box));
    // idClicked follows clicks, not setChecked, so a click gives one call although two buttons
    // change state.
    connect(m_phaseControl, &QButtonGroup::idClicked, this, changed(m_phaseControl));
    return view;
}

void CrossfeedAudioProcessorEditor::awakeFromNib()
{
    for (QBLSlider* slider : {m_speakerAngleSlider.data(), m_crossfeedAmountSlider.data(), m_trebleSlider.data(),
                              m_bassSlider.data(), m_balanceSlider.data()}) {
        slider->setDelegate(this);
        slider->setUsesTip(true);
    }
    // Fills the controls from a processor set before the view existed, when setProcessor's own
    // call to update had nothing to fill.
    update();
}

void CrossfeedAudioProcessorEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (processor == this->processor())
        return;
    // Stops following the old processor before the switch. With a null processor no observer
    // replaces it and the controls keep their last values.
    m_parameterObserver.reset();
    QBLAudioProcessorEditor::setProcessor(processor);
    if (!processor)
        return;
    // The notification may arrive off the main thread, and the editor may be gone by the time the
    // dispatched call runs, so the guarded pointer is tested inside that call.
    QPointer<CrossfeedAudioProcessorEditor> self(this);
    m_parameterObserver = ScopedObserver(QStringLiteral("QBLAudioProcessorParameterDidChange"), processor.get(),
                                         [self](const Notification&) {
                                             const auto follow = [self] {
                                                 if (self)
                                                     self->update();
                                             };
                                             if (isMainThread())
                                                 follow();
                                             else
                                                 dispatchToMainThread(follow);
                                         });
    update();
}

void CrossfeedAudioProcessorEditor::update()
{
    const auto crossfeed = std::dynamic_pointer_cast<CrossfeedAudioProcessor>(processor());
    if (!crossfeed || !m_speakerAngleSlider)  // outlets exist from loadView on
        return;
    // Held until the function returns. Without them each setter below would run itemChanged and
    // write the displayed value back to the processor while the other controls are still being
    // filled.
    const QSignalBlocker blockers[] = {
        QSignalBlocker(m_speakerAngleSlider), QSignalBlocker(m_crossfeedTypePopup),
        QSignalBlocker(m_crossfeedAmountSlider), QSignalBlocker(m_crossfeedPreventClippingButton),
        QSignalBlocker(m_trebleFrequencyPopup), QSignalBlocker(m_trebleSlider),
        QSignalBlocker(m_bassFrequencyPopup), QSignalBlocker(m_bassSlider),
        QSignalBlocker(m_eqPreventClippingButton), QSignalBlocker(m_balanceSlider),
        QSignalBlocker(m_phaseControl), QSignalBlocker(m_monoButton),
        QSignalBlocker(m_swapChannelsButton)};
    m_speakerAngleSlider->setDoubleValue(crossfeed->speakerAngle());
    m_crossfeedAmountSlider->setDoubleValue(crossfeed->crossfeedAmount());
    m_trebleSlider->setDoubleValue(crossfeed->trebleGain());
    m_bassSlider->setDoubleValue(crossfeed->bassGain());
    m_balanceSlider->setDoubleValue(crossfeed->balance());
    selectData(m_crossfeedTypePopup, qulonglong(crossfeed->crossfeedType()));
    // The items hold whole hertz as int, so the fraction is cut before the search: 4000.5 selects
    // 4000.
    selectData(m_trebleFrequencyPopup, int(crossfeed->trebleFrequency()));
    selectData(m_bassFrequencyPopup, int(crossfeed->bassFrequency()));
    m_crossfeedPreventClippingButton->setChecked(crossfeed->isCrossfeedClipProtectionEnabled());
    m_eqPreventClippingButton->setChecked(crossfeed->isEqClipProtectionEnabled());
    m_monoButton->setChecked(crossfeed->isMono());
    m_swapChannelsButton->setChecked(crossfeed->isSwapped());
    // The group is exclusive, so checking one button unchecks the other.
    m_phaseControl->button(crossfeed->isOutOfPhase() ? 1 : 0)->setChecked(true);
}

void CrossfeedAudioProcessorEditor::itemChanged(QObject* sender)
{
    const auto crossfeed = std::dynamic_pointer_cast<CrossfeedAudioProcessor>(processor());
    if (!crossfeed)
        return;
    // Writes just the sender's setting, leaving the others alone. A pop-up with no selection fails
    // its index test and falls through without writing, since its empty data would convert to 0.
    if (sender == m_speakerAngleSlider)
        crossfeed->setSpeakerAngle(m_speakerAngleSlider->floatValue());
    else if (sender == m_crossfeedAmountSlider)
        crossfeed->setCrossfeedAmount(m_crossfeedAmountSlider->floatValue());
    else if (sender == m_trebleSlider)
        crossfeed->setTrebleGain(m_trebleSlider->floatValue());
    else if (sender == m_bassSlider)
        crossfeed->setBassGain(m_bassSlider->floatValue());
    else if (sender == m_balanceSlider)
        crossfeed->setBalance(m_balanceSlider->floatValue());
    else if (sender == m_crossfeedTypePopup && m_crossfeedTypePopup->currentIndex() >= 0)
        crossfeed->setCrossfeedType(m_crossfeedTypePopup->currentData().toULongLong());
    else if (sender == m_trebleFrequencyPopup && m_trebleFrequencyPopup->currentIndex() >= 0)
        crossfeed->setTrebleFrequency(m_trebleFrequencyPopup->currentData().toFloat());
    else if (sender == m_bassFrequencyPopup && m_bassFrequencyPopup->currentIndex() >= 0)
        crossfeed->setBassFrequency(m_bassFrequencyPopup->currentData().toFloat());
    else if (sender == m_crossfeedPreventClippingButton)
        crossfeed->setCrossfeedClipProtectionEnabled(m_crossfeedPreventClippingButton->isChecked());
    else if (sender == m_eqPreventClippingButton)
        crossfeed->setEqClipProtectionEnabled(m_eqPreventClippingButton->isChecked());
    else if (sender == m_monoButton)
        crossfeed->setMono(m_monoButton->isChecked());
    else if (sender == m_swapChannelsButton)
        crossfeed->setSwapped(m_swapChannelsButton->isChecked());
    else if (sender == m_phaseControl)
        crossfeed->setOutOfPhase(m_phaseControl->checkedId() == 1);
}

// Formats the value in the unit the user thinks in: an amount of 0.75 gives "75%", a gain of 3
// gives "+3.0dB".
std::optional<QString> CrossfeedAudioProcessorEditor::tipTextForSlider(QBLSlider* slider)
{
    const double value = slider->doubleValue();
    if (slider == m_speakerAngleSlider)
        return cocoaFormat(QStringLiteral("%.0f°"), value);
    if (slider == m_crossfeedAmountSlider)
        return cocoaFormat(QStringLiteral("%.0f%%"), value * 100);
    if (slider == m_trebleSlider || slider == m_bassSlider)
        return cocoaFormat(QStringLiteral("%+.1fdB"), value);
    // The arrow shows the side and the number drops its sign: 0.25 gives "25 >", -0.5 gives "<
    // 50". Exactly 0 has no arrow, while 0.004 rounds to "0 >".
    if (slider == m_balanceSlider) {
        if (value > 0)
            return cocoaFormat(QStringLiteral("%.0f >"), value * 100);
        if (value < 0)
            return cocoaFormat(QStringLiteral("< %.0f"), value * -100);
        return QStringLiteral("0");
    }
    return QString();
}
