/*
 * Keeps the MIDI controls in step with the running controller and the user defaults. User actions
 * go through itemChanged, which writes the defaults and starts or stops MIDI. Changes from outside
 * come through two observers, which do nothing until the view is loaded. A change of set-up
 * rebuilds the port list in setupChanged, which ends in updateControls; that reads the controls
 * back from the controller and the defaults.
 */
#include "project/shell/preferences/MIDIPreferencesPane.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDIController.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPointer>

#include <algorithm>

QBL_REGISTER_CLASS(MIDIPreferencesPane, ViewController);

namespace {

const QString kEnabled = QStringLiteral("midiEnabled");
const QString kPort = QStringLiteral("midiPort");
const QString kChannel = QStringLiteral("midiChannel");

}  // namespace

MIDIPreferencesPane::MIDIPreferencesPane()
{
    // The observers capture a guarded pointer, which turns null when the pane is destroyed, so a
    // refresh still queued for the main thread then does nothing.
    QPointer<MIDIPreferencesPane> self(this);
    m_setupObserver = ScopedObserver(QStringLiteral("QBLMIDISetupChanged"), nullptr, [self](const Notification&) {
        // Posted on the main thread.
        if (self && self->isViewLoaded())
            self->setupChanged();
    });
    m_enabledObserver = UserDefaults::standard().addObserver(kEnabled, [self](const QString&, const QVariant&) {
        const auto refresh = [self] {
            if (self && self->isViewLoaded())
                self->updateControls();
        };
        // Set from elsewhere, the change may come on another thread.
        if (isMainThread())
            refresh();
        else
            dispatchToMainThread(refresh);
    });
}

MIDIPreferencesPane::~MIDIPreferencesPane()
{
    // This observer is held as a plain number, so it has to be removed by hand.
    UserDefaults::standard().removeObserver(m_enabledObserver);
}

QWidget* MIDIPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_midi"));
    auto* form = new QFormLayout(view);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    enabledButton = new QCheckBox(QBLLocalizedString(QStringLiteral("MIDIPreferencesPane_enabled")), view);
    form->addRow(QString(), enabledButton);
    portPopup = new QComboBox(view);
    portPopup->setMinimumContentsLength(24);
    form->addRow(QBLLocalizedString(QStringLiteral("MIDIPreferencesPane_port")), portPopup);
    // Each item carries the number that is stored: 0 for any channel, then 1 to 16 as shown.
    PreferencesControls::Items channels{{QBLLocalizedString(QStringLiteral("MIDIPreferencesPane_channel_any")), qint64(0)}};
    for (qint64 channel = 1; channel <= 16; ++channel)
        channels.append({QString::number(channel), channel});
    channelPopup = PreferencesControls::popup(channels, view);
    form->addRow(QBLLocalizedString(QStringLiteral("MIDIPreferencesPane_channel")), channelPopup);
    // These signals come from user actions only. The setChecked and selection calls in
    // updateControls do not emit them, so a refresh cannot loop back into itemChanged.
    connect(enabledButton, &QCheckBox::clicked, this, [this] { itemChanged(enabledButton); });
    connect(portPopup, &QComboBox::activated, this, [this] { itemChanged(portPopup); });
    connect(channelPopup, &QComboBox::activated, this, [this] { itemChanged(channelPopup); });
    // Needs all three controls to exist, as it fills the port pop-up and then sets the others
    // through updateControls.
    setupChanged();
    return view;
}

void MIDIPreferencesPane::setupChanged()
{
    if (!portPopup)
        view();
    portPopup->clear();
    portPopup->addItem(QBLLocalizedString(QStringLiteral("MIDIPreferencesPane_port_none")), qint64(0));
    // Without a controller the list keeps only the entry for no port.
    if (const auto controller = QBLMIDIController::sharedController()) {
        QList<QBLMIDIEndpointRef> inputs = controller->physicalInputs()->endpoints();
        // Inputs with equal names keep the order in which the controller lists them.
        std::stable_sort(inputs.begin(), inputs.end(), [](const QBLMIDIEndpointRef& a, const QBLMIDIEndpointRef& b) {
            return a->displayName() < b->displayName();
        });
        for (const QBLMIDIEndpointRef& input : inputs)
            portPopup->addItem(input->displayName(), qint64(input->uniqueID()));
    }
    updateControls();
}

void MIDIPreferencesPane::updateControls()
{
    if (!enabledButton)
        return;
    // The check box shows whether MIDI runs, not what "midiEnabled" holds, so the two may differ.
    const bool running = QBLMIDIController::isRunning();
    const UserDefaults& defaults = UserDefaults::standard();
    enabledButton->setChecked(running);
    portPopup->setEnabled(running);
    QBLExtension::selectItemWithData(*portPopup, defaults.integerForKey(kPort));
    channelPopup->setEnabled(running);
    QBLExtension::selectItemWithData(*channelPopup, defaults.integerForKey(kChannel));
}

void MIDIPreferencesPane::itemChanged(QObject* sender)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (sender == enabledButton) {
        if (enabledButton->isChecked()) {
            QBLErrorRef error;
            if (QBLMIDIController::startup(&error)) {
                // The stream registers with the input of the controller
                // that already runs.
                defaults.setValue(kEnabled, true);
                // The inputs can be listed now that the controller runs, so the port pop-up is
                // built again.
                setupChanged();
            } else if (error) {
                error->alert();
            }
        } else {
            // The stream unregisters from the controller that still runs.
            defaults.setValue(kEnabled, false);
            QBLMIDIController::shutdown();
        }
        // The click has already changed the box, so it is set again from isRunning, also after a
        // failed start. When switching off, the observer may have refreshed the controls before
        // shutdown, while MIDI still ran.
        updateControls();
    } else if (sender == portPopup || sender == channelPopup) {
        // With no item selected the data is invalid and the stored default stays as it is.
        const QVariant tag = static_cast<QComboBox*>(sender)->currentData();
        if (tag.isValid())
            defaults.setValue(sender == portPopup ? kPort : kChannel, tag);
    }
}
