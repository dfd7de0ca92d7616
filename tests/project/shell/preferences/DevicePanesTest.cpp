// The MIDI pane on the loopback and the output pane on the null devices:
// what each lists and selects, what it writes, and changes that arrive while
// the pane shows, from the main thread or another one.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/midi/MIDILoopback.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLMIDIController.h"
#include "project/document/Stream.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "project/shell/preferences/MIDIPreferencesPane.h"
#include "project/shell/preferences/OutputPreferencesPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "PreferencesTestSupport.h"

namespace {

// Builds a pane by its registered class name and casts it to the wanted type. When the cast fails,
// null is returned and view() is not called. The result of view() is dropped: the call is there
// for its effect, and the tests then read the pane's widgets directly.
template <class Pane>
std::shared_ptr<Pane> makePane()
{
    auto pane = std::dynamic_pointer_cast<Pane>(ViewController::create(Pane::staticClassName()));
    if (pane)
        pane->view();
    return pane;
}

// Texts keep the popup's order, so an index into the list is also the item's index. In the MIDI
// tests index 0 is the none item and ports begin at 1.
QStringList itemTexts(const QComboBox& popup)
{
    QStringList texts;
    for (int i = 0; i < popup.count(); ++i)
        texts << popup.itemText(i);
    return texts;
}

// A further null output device with these streams, chosen in the defaults;
// being new, no router is registered for it.
struct NullOutputs {
    // The order matters: the device must exist before routerKey() can be formed from its ID, and
    // the streams are configured before the UID goes into the defaults. A pane must be made after
    // this object, so that it finds this device as the chosen one and no stored router for it.
    explicit NullOutputs(std::vector<uint32_t> streams)
    {
        AudioHardware::setPortAudioEnabled(false);
        // Counts up over the whole run, so each instance gets its own name: "Pane 1", then "Pane
        // 2".
        static int made = 0;
        device = AudioHardware::addNullOutputDeviceForTesting(QStringLiteral("Pane %1").arg(++made));
        auto configuration = AudioHardware::nullDeviceConfiguration(device);
        configuration.streams = std::move(streams);
        AudioHardware::configureNullDevice(device, configuration);
        const auto wrapper = QBLAudioDevice::deviceWithID(device);
        UserDefaults::standard().setValue("outputDeviceUID", wrapper->UID());
        UserDefaults::standard().removeValue(routerKey());
    }
    // Takes back both the device and the two defaults entries, so that a later test doesn't start
    // with a selection or router left from this one.
    ~NullOutputs()
    {
        AudioHardware::removeNullOutputDeviceForTesting(device);
        UserDefaults::standard().removeValue(routerKey());
        UserDefaults::standard().removeValue("outputDeviceUID");
    }
    QString routerKey() const { return Stream::outputDeviceRouterKey(device); }
    // Rebuilds a router from the dictionary in the defaults instead of asking the pane, so it
    // shows what was really written. Pairs are (input, output), counted from 0. As a set, the
    // result ignores the order of the ties and merges equal ones.
    std::set<std::pair<uint64_t, uint64_t>> storedTies() const
    {
        std::set<std::pair<uint64_t, uint64_t>> ties;
        const auto router = QBLAudioRouter::routerWithProperties(UserDefaults::standard().dictionaryForKey(routerKey()));
        for (const auto& tie : router->ties())
            ties.insert({tie->inputChannel(), tie->outputChannel()});
        return ties;
    }
    AudioObjectID device;
    AudioHardware::NullDeviceConfiguration saved;
};

// The straight-through routing, input n to output n: diagonal(2) is {(0,0), (1,1)}, and
// diagonal(0) is empty.
std::set<std::pair<uint64_t, uint64_t>> diagonal(uint64_t count)
{
    std::set<std::pair<uint64_t, uint64_t>> ties;
    for (uint64_t i = 0; i < count; ++i)
        ties.insert({i, i});
    return ties;
}

}  // namespace

TEST(MIDIPane, OffOnAndTheSavedPortThroughReplugs)
{
    // The controller and the loopback are shared by the tests of this process, so each is brought
    // to a known state first: MIDI stopped, no devices.
    QBLMIDIController::shutdown();
    MIDILoopback::reset();
    // Zeta is added before Alpha on purpose for the check of the texts below, which expects Alpha
    // first: the popup doesn't follow the order of creation.
    const int zeta = MIDILoopback::addDevice("Zeta Keys");
    MIDILoopback::addPort(zeta, "Keys In", true, false);
    const int alpha = MIDILoopback::addDevice("Alpha Pads");
    MIDILoopback::addPort(alpha, "Pads In", true, true);
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue("midiEnabled", false);
    defaults.setValue("midiChannel", qint64(3));

    auto pane = makePane<MIDIPreferencesPane>();
    EXPECT_FALSE(pane->enabledButton->isChecked());
    // While MIDI is off the popup holds just the none item, whose data is 0.
    EXPECT_EQ(pane->portPopup->count(), 1);
    EXPECT_EQ(pane->portPopup->itemData(0), qint64(0));
    EXPECT_FALSE(pane->portPopup->isEnabled());
    EXPECT_FALSE(pane->channelPopup->isEnabled());
    EXPECT_EQ(pane->channelPopup->count(), 17);

    // The saved port is found once MIDI runs.
    const MIDIUniqueID zetaID = [&] {
        // MIDI runs here just long enough to learn the unique ID of the Zeta input. It is stopped
        // again so that the click below does the real start, and the ID has to be the same after
        // that restart.
        QBLMIDIController::startup();
        const auto id = QBLMIDIController::sharedController()->inputWithUniqueID(0);
        (void)id;
        // Stays 0 when no input matches. As 0 is also the data of the none item, the assertion
        // after the lambda must rule it out before the ID is saved as the port.
        MIDIUniqueID found = 0;
        for (const auto& input : QBLMIDIController::sharedController()->physicalInputs()->endpoints())
            if (input->displayName().startsWith("Zeta"))
                found = input->uniqueID();
        QBLMIDIController::shutdown();
        return found;
    }();
    ASSERT_NE(zetaID, 0);
    defaults.setValue("midiPort", qint64(zetaID));
    pane->enabledButton->click();
    EXPECT_TRUE(QBLMIDIController::isRunning());
    EXPECT_TRUE(defaults.boolForKey("midiEnabled"));
    EXPECT_TRUE(pane->enabledButton->isChecked());
    EXPECT_TRUE(pane->portPopup->isEnabled());
    EXPECT_TRUE(pane->channelPopup->isEnabled());
    EXPECT_EQ(pane->channelPopup->currentData(), qint64(3));
    const QStringList texts = itemTexts(*pane->portPopup);
    // An assertion, since the next lines index into the list: none, Alpha, Zeta.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_TRUE(texts[1].startsWith("Alpha")) << texts[1].toStdString();
    EXPECT_TRUE(texts[2].startsWith("Zeta")) << texts[2].toStdString();
    EXPECT_EQ(pane->portPopup->currentData(), qint64(zetaID));

    // Unplugged: listed offline, still selected; replugged: back online.
    MIDILoopback::removeDevice(zeta);
    // The change may reach the pane later, so the test polls instead of checking at once.
    EXPECT_TRUE(waitUntil([&] { return pane->portPopup->currentText().contains("offline"); }))
        << pane->portPopup->currentText().toStdString();
    EXPECT_EQ(pane->portPopup->currentData(), qint64(zetaID));
    // A device that was never there, and the same one again.
    const int zetaAgain = MIDILoopback::addDevice("Zeta Keys");
    // The new device has the same device and port names as the removed one, and is expected to be
    // matched to the saved unique ID again.
    MIDILoopback::addPort(zetaAgain, "Keys In", true, false);
    MIDILoopback::replugDevice(alpha);
    EXPECT_TRUE(waitUntil([&] { return !pane->portPopup->currentText().contains("offline"); }))
        << pane->portPopup->currentText().toStdString();
    EXPECT_EQ(pane->portPopup->currentData(), qint64(zetaID));

    // The none item stores 0.
    pane->portPopup->setCurrentIndex(0);
    // In Qt, setCurrentIndex() doesn't emit activated(), which stands for a choice by the user, so
    // the signal is sent by hand.
    emit pane->portPopup->activated(0);
    EXPECT_EQ(defaults.value("midiPort"), qint64(0));
    // The popup has 17 items, so 16 is the last index, and it stores channel 16.
    pane->channelPopup->setCurrentIndex(16);
    emit pane->channelPopup->activated(16);
    EXPECT_EQ(defaults.value("midiChannel"), qint64(16));

    // Off: the default goes first, then MIDI stops.
    pane->enabledButton->click();
    EXPECT_FALSE(QBLMIDIController::isRunning());
    EXPECT_FALSE(defaults.boolForKey("midiEnabled"));
    EXPECT_FALSE(pane->portPopup->isEnabled());

    // A change of "midiEnabled" from elsewhere, on another thread, refreshes.
    QBLMIDIController::startup();
    // The join means the value is written before the wait begins; what remains to wait for is the
    // pane's refresh on the main thread.
    std::thread([&] { defaults.setValue("midiEnabled", true); }).join();
    EXPECT_TRUE(waitUntil([&] { return pane->enabledButton->isChecked(); }));
    QBLMIDIController::shutdown();
    defaults.setValue("midiEnabled", false);
    defaults.removeValue("midiPort");
    defaults.removeValue("midiChannel");
    MIDILoopback::reset();
}

TEST(MIDIPane, AFailedStartAlertsAndKeepsTheDefault)
{
    // With a system sequencer present, a start could succeed even without the loopback, and there
    // would be no failure to test.
    if (QFileInfo::exists("/dev/snd/seq"))
        GTEST_SKIP() << "a sequencer exists here";
    QBLMIDIController::shutdown();
    // Turning the loopback off takes away the backend that lets the other MIDI tests start.
    ASSERT_TRUE(MIDILoopback::setActive(false));
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue("midiEnabled", true);
    std::vector<QString> alerts;
    // The hook holds a reference to the local vector, so it must be replaced before the test
    // returns; the normal alert is put back below.
    QBLError::setAlertHook([&](const QBLError& error) { alerts.push_back(error.localizedDescription()); });
    auto pane = makePane<MIDIPreferencesPane>();
    // The default says on but MIDI isn't running, so the box is clear and the click is a request
    // to start.
    EXPECT_FALSE(pane->enabledButton->isChecked());
    pane->enabledButton->click();
    EXPECT_FALSE(QBLMIDIController::isRunning());
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(pane->enabledButton->isChecked());
    // The failed start leaves the stored wish at true, although the box is clear again.
    EXPECT_EQ(defaults.value("midiEnabled"), true);
    QBLError::setAlertHook(&ShellUserInterface::alert);
    MIDILoopback::setActive(true);
    defaults.setValue("midiEnabled", false);
}

TEST(MIDIPane, SetupChangesFromAnotherThreadWhileShown)
{
    QBLMIDIController::shutdown();
    MIDILoopback::reset();
    QBLMIDIController::startup();
    auto pane = makePane<MIDIPreferencesPane>();
    // Set by the other thread after its last change and read by the main thread while it polls,
    // hence atomic.
    std::atomic<bool> done = false;
    std::thread changer([&] {
        for (int i = 0; i < 20; ++i) {
            const int device = MIDILoopback::addDevice(QStringLiteral("Device %1").arg(i));
            MIDILoopback::addPort(device, "In", true, false);
            // Odd devices leave right after they came, so of 0 to 19 the ten even ones stay.
            if (i % 2)
                MIDILoopback::removeDevice(device);
        }
        done = true;
    });
    // Half of them left again. One that the main thread saw before it left
    // stays listed, offline: endpoints are never dropped.
    QStringList online;
    // True when each even device is online exactly once and ten are online in all, which leaves no
    // room for an odd one. The list is rebuilt on each call, so a failure message shows the last
    // state seen.
    const auto allEvenOnline = [&] {
        online.clear();
        // mid(1) skips the none item.
        for (const QString& text : itemTexts(*pane->portPopup).mid(1))
            if (!text.contains("offline"))
                online << text;
        for (int i = 0; i < 20; i += 2)
            if (online.filter(QRegularExpression(QStringLiteral("^Device %1\\b").arg(i))).size() != 1)
                return false;
        return done && online.size() == 10;
    };
    EXPECT_TRUE(waitUntil(allEvenOnline)) << online.join(", ").toStdString();
    changer.join();
    // Notifications still under way get time to arrive, and the result must hold after them as
    // well.
    processEventsFor(50);
    EXPECT_TRUE(allEvenOnline()) << online.join(", ").toStdString();
    for (const QString& text : itemTexts(*pane->portPopup).mid(1)) {
        if (text.contains("offline")) {
            // Takes the second word of the text: "Device 7 ..." gives 7, and 7 % 2 is 1. An
            // offline entry may only be a device that was removed.
            EXPECT_EQ(text.section(' ', 1, 1).toInt() % 2, 1) << text.toStdString();
        }
    }
    QBLMIDIController::shutdown();
    MIDILoopback::reset();
}

TEST(OutputPane, ColumnsAndFirstRouterFollowTheChannelCount)
{
    // The columns are the output channels plus one for the channel names. The ties of a first
    // router are the smaller of the channel count and the 48 rows: 2 channels give 3 columns and 2
    // ties, 64 give 65 columns and 48 ties.
    struct Case {
        uint32_t channels;
        int columns;
        uint64_t ties;
    };
    for (const Case c : {Case{2, 3, 2}, Case{64, 65, 48}}) {
        SCOPED_TRACE(c.channels);
        // Declared before the panes, so the local pane pointers are released before the device and
        // its defaults go.
        NullOutputs outputs({c.channels});
        auto pane = makePane<OutputPreferencesPane>();
        QAbstractItemModel* model = pane->routerTable->model();
        EXPECT_EQ(model->rowCount(), 48);
        ASSERT_EQ(model->columnCount(), c.columns);
        EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole), "Channel");
        EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole), "1");
        EXPECT_EQ(model->headerData(c.columns - 1, Qt::Horizontal, Qt::DisplayRole), QString::number(c.columns - 1));
        EXPECT_EQ(pane->routerTable->columnWidth(1), 23);
        EXPECT_EQ(model->data(model->index(47, 0), Qt::DisplayRole), "Channel 48");
        // Nothing has been clicked yet: making the pane is enough to store the first router.
        EXPECT_EQ(outputs.storedTies(), diagonal(c.ties));
        // Column 0 holds the names, so column c stands for output c - 1. Index (1, 2) is input 1
        // to output 1, on the diagonal; (1, 1) is input 1 to output 0, which is not tied.
        EXPECT_EQ(model->data(model->index(1, 2), Qt::CheckStateRole), Qt::Checked);
        EXPECT_EQ(model->data(model->index(1, 1), Qt::CheckStateRole), Qt::Unchecked);
        EXPECT_EQ(pane->outputDevicesPopup->currentData(), UserDefaults::standard().stringForKey("outputDeviceUID"));
        // No configuration program on this system.
        EXPECT_FALSE(pane->configureButton->isEnabled());

        // Ticking row 3 in column 1 adds input 2 -> output 0.
        ASSERT_TRUE(model->setData(model->index(2, 1), Qt::Checked, Qt::CheckStateRole));
        // The new tie joins the others and replaces none: with 2 channels the set becomes (0,0),
        // (1,1), (2,0), and output 0 has two inputs.
        auto expected = diagonal(c.ties);
        expected.insert({2, 0});
        EXPECT_EQ(outputs.storedTies(), expected);
        // A fresh pane reads the saved router.
        auto again = makePane<OutputPreferencesPane>();
        EXPECT_EQ(again->routerTable->model()->data(again->routerTable->model()->index(2, 1), Qt::CheckStateRole), Qt::Checked);
    }
}

TEST(OutputPane, AnUnknownDeviceHasOnlyTheChannelColumn)
{
    UserDefaults& defaults = UserDefaults::standard();
    // For a UID that matches no device, the router is stored under the key of device ID 0.
    const QString key = Stream::outputDeviceRouterKey(0);
    defaults.setValue("outputDeviceUID", "no-such-device");
    defaults.removeValue(key);
    auto pane = makePane<OutputPreferencesPane>();
    EXPECT_EQ(pane->outputDevicesPopup->currentIndex(), -1);
    // At least one real device must be listed, since index 0 is chosen further down.
    EXPECT_GE(pane->outputDevicesPopup->count(), 1);
    EXPECT_EQ(pane->routerTable->model()->columnCount(), 1);
    EXPECT_FALSE(pane->configureButton->isEnabled());
    const QVariant stored = defaults.value(key);
    // A router is stored even without a device, as a map with no ties.
    ASSERT_EQ(stored.typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(stored.toMap().value("ties").toList().isEmpty());

    // A device whose channel count cannot be read (one unplugged) gives no
    // columns rather than 2^63 - 1 of them.
    const AudioObjectID gone = AudioHardware::addNullOutputDeviceForTesting("Gone");
    AudioHardware::removeNullOutputDeviceForTesting(gone);
    const auto unplugged = QBLAudioDevice::deviceWithID(gone);
    ASSERT_EQ(unplugged->numberOfOutputChannels(), QBLAudioDevice::NotFound);
    EXPECT_EQ(OutputPreferencesPane::numberOfOutputColumns(unplugged.get()), 0);

    // Choosing a device writes its UID and loads its router.
    DefaultsRecorder recorder({"outputDeviceUID", "playbackAntiClickOnStart"});
    pane->outputDevicesPopup->setCurrentIndex(0);
    emit pane->outputDevicesPopup->activated(0);
    EXPECT_EQ(defaults.stringForKey("outputDeviceUID"), pane->outputDevicesPopup->itemData(0).toString());
    EXPECT_GT(pane->routerTable->model()->columnCount(), 1);
    pane->antiClickOnStartButton->click();
    // Compared with the box itself, so the test doesn't depend on the state the box had before the
    // click.
    EXPECT_EQ(defaults.value("playbackAntiClickOnStart"), pane->antiClickOnStartButton->isChecked());
    EXPECT_EQ(recorder.changes.size(), 2);
    defaults.removeValue("outputDeviceUID");
    defaults.removeValue("playbackAntiClickOnStart");
    defaults.removeValue(key);
}

TEST(OutputPane, DevicesComingAndGoingOnAnotherThreadReachTheList)
{
    NullOutputs outputs({2});
    auto pane = makePane<OutputPreferencesPane>();
    std::atomic<bool> done = false;
    std::vector<AudioObjectID> added;
    // Taken before the thread starts, so it is a fixed base for the counts below.
    const int before = pane->outputDevicesPopup->count();
    std::thread changer([&] {
        for (int i = 0; i < 10; ++i) {
            const AudioObjectID device = AudioHardware::addNullOutputDeviceForTesting(QStringLiteral("Extra %1").arg(i));
            // Odd devices go again at once; 0, 2, 4, 6 and 8 stay, which makes the 5 in the
            // checks.
            if (i % 2)
                AudioHardware::removeNullOutputDeviceForTesting(device);
            else
                added.push_back(device);
        }
        done = true;
    });
    // The last one added is listed only after all the others came or went.
    const auto allListed = [&] {
        // done is tested first, so the popup isn't looked at until the other thread has made its
        // last change.
        return done && pane->outputDevicesPopup->findText("Extra 8", Qt::MatchContains) >= 0
            && pane->outputDevicesPopup->count() == before + 5;
    };
    EXPECT_TRUE(waitUntil(allListed)) << pane->outputDevicesPopup->count() - before;
    // After the join the main thread alone uses the vector of added devices, so the cleanup loop
    // can read it without a lock.
    changer.join();
    processEventsFor(50);
    EXPECT_EQ(pane->outputDevicesPopup->count(), before + 5);
    // The selection and the grid stay with the device of the defaults.
    EXPECT_EQ(pane->outputDevicesPopup->currentData(), UserDefaults::standard().stringForKey("outputDeviceUID"));
    // Two outputs plus the channel column: the extra devices must not change the grid.
    EXPECT_EQ(pane->routerTable->model()->columnCount(), 3);
    // The test gives up its pane before the extra devices are removed.
    pane.reset();
    for (AudioObjectID device : added)
        AudioHardware::removeNullOutputDeviceForTesting(device);
}
