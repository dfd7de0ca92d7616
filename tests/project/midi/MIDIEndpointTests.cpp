/*
 * Tests the MIDI endpoints and their controller against a loopback of made-up devices, whose ports
 * tests can add, rename and unplug. The fixture fills the loopback before it starts the
 * controller, so the first scan already finds one port to read from and one to write to. Incoming
 * bytes go from the loopback through an input, which cuts them into messages, to a collector; a
 * test waits for the deliveries before it reads the result. Setup changes reach the controller
 * through the main thread's event loop, so tests call processEvents between changing the setup and
 * checking it, unless they call update() themselves.
 */
#include "platform/audiodevice/Alsa.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/MIDILoopback.h"
#include "platform/midi/SequencerEventCoding.h"
#include "project/core/QBLMIDIController.h"
#include "tests/support/ScopedDefaults.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Collects what an input hands over.
class Collector : public QBLMIDIReceiver {
public:
    // Takes the lock because messages can arrive on another thread while the test's own thread is
    // in take().
    void midiInput(QBLMIDIEndpoint*, const QBLMIDIMessageRef& message) override
    {
        const std::lock_guard guard(m_lock);
        m_messages.push_back(message);
    }
    // Hands over the messages and leaves an empty list behind, so a second call returns only what
    // has arrived since the first.
    std::vector<QBLMIDIMessageRef> take()
    {
        const std::lock_guard guard(m_lock);
        return std::exchange(m_messages, {});
    }

private:
    std::mutex m_lock;
    std::vector<QBLMIDIMessageRef> m_messages;
};

// Two digits make one byte: "903c64" becomes 0x90 0x3c 0x64.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Gives lowercase pairs with single spaces, such as "90 3c 64"; expected strings must be written
// the same way to compare equal.
QString bytesText(const QBLMIDIMessage& m)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(m.bytes()), m.length()).toHex(' '));
}

class MIDITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loopback comes first, since the controller reads the setup when it starts. A failed
        // assertion in SetUp also keeps the test body from running.
        ASSERT_TRUE(MIDILoopback::setActive(true));
        MIDILoopback::reset();
        synth = MIDILoopback::addDevice(QStringLiteral("Synth"));
        // The order of adding fixes the port numbers the tests rely on: this source is port 0,
        // which synthInput() looks up, and the destination below is port 1.
        MIDILoopback::addPort(synth, QStringLiteral("Synth Out"), true, false);
        MIDILoopback::addPort(synth, QStringLiteral("Synth In"), false, true);
        QBLErrorRef error;
        ASSERT_TRUE(QBLMIDIController::startup(&error)) << (error ? error->description().toStdString() : "");
        controller = QBLMIDIController::sharedController();
        // Runs what the setup above may have queued for the main thread, so that a test does not
        // begin with it pending.
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The fixture gives up its own reference first; otherwise it would keep the controller
        // alive past the shutdown.
        controller.reset();
        QBLMIDIController::shutdown();
        MIDILoopback::reset();
        QCoreApplication::processEvents();
    }

    // Looks the input up anew on each call, by the present value of synth. Null if no endpoint has
    // that ID or if it is of another type.
    std::shared_ptr<QBLMIDIPhysicalInput> synthInput()
    {
        return std::dynamic_pointer_cast<QBLMIDIPhysicalInput>(
            controller->physicalInputs()->endpointWithID(MIDILoopback::endpoint(synth, 0)));
    }

    // Delivers each packet list in turn and returns what the receiver got.
    std::vector<QBLMIDIMessageRef> play(const QList<QList<MIDILoopback::Packet>>& lists)
    {
        Collector collector;
        auto input = synthInput();
        // Adding the first receiver is what starts the input, so this has to come before the
        // deliveries.
        EXPECT_TRUE(input->addReceiver(&collector));
        for (const auto& list : lists)
            MIDILoopback::deliver(MIDILoopback::endpoint(synth, 0), list);
        // Removing the last receiver stops the input, so the wait comes first; otherwise messages
        // still under way could be missed. The collector lives on this stack frame and must be
        // detached before the return.
        MIDILoopback::waitForDeliveries();
        EXPECT_TRUE(input->removeReceiver(&collector));
        return collector.take();
    }

    // Loopback number of the current "Synth" device. The replug test assigns a new one, which
    // synthInput() then follows.
    int synth = 0;
    std::shared_ptr<QBLMIDIController> controller;
};

TEST_F(MIDITest, InputCutsBytesIntoMessagesWithTheFixedRules)
{
    struct Case {
        const char* name;
        // The outer list holds packet lists, the inner one the packets of a list, each with a time
        // stamp and its bytes.
        QList<QList<MIDILoopback::Packet>> lists;
        QStringList expected;  // bytes of each delivered message
    };
    // The cases differ in what may interrupt a message. In 90 3c f8 64 the clock discards the
    // half-built note, so 64 has no status byte to belong to and only f8 comes out. The undefined
    // fd in the same place leaves the note intact, and so does a complete system exclusive
    // message. A clock inside a system exclusive message is delivered first, because it is
    // complete first. In 90 3c 64 3c 00 the last two bytes lack a status byte of their own and
    // vanish.
    const Case cases[] = {
        {"one packet", {{{1, hex("903c64803c00")}}}, {"90 3c 64", "80 3c 00"}},
        {"three packets", {{{1, hex("903c")}, {2, hex("64803c")}, {3, hex("00")}}}, {"90 3c 64", "80 3c 00"}},
        {"three lists", {{{1, hex("90")}}, {{2, hex("3c64")}}, {{3, hex("803c00")}}}, {"90 3c 64", "80 3c 00"}},
        {"running status dropped", {{{1, hex("903c643c00")}}}, {"90 3c 64"}},
        {"system exclusive split around a clock",
         {{{1, hex("f07e00")}, {2, hex("f806")}, {3, hex("01f7")}}},
         {"f8", "f0 7e 00 06 01 f7"}},
        {"a clock inside a note costs the note", {{{1, hex("903cf864")}}}, {"f8"}},
        {"a status byte ends an open system exclusive message",
         {{{1, hex("f0010203903c64047f")}, {2, hex("f7")}}},
         {"90 3c 64"}},
        {"undefined status bytes and their data are ignored",
         {{{1, hex("f4010203f50405f7060790")}, {2, hex("3c00")}}},
         {"90 3c 00"}},
        {"an undefined real-time byte changes nothing", {{{1, hex("903cfd64")}}}, {"90 3c 64"}},
        {"a system exclusive message keeps a note under assembly",
         {{{1, hex("903cf00102f764")}}},
         {"f0 01 02 f7", "90 3c 64"}},
        {"one-byte messages", {{{1, hex("f6fafcff")}}}, {"f6", "fa", "fc", "ff"}},
        {"system common", {{{1, hex("f121f20102f305")}}}, {"f1 21", "f2 01 02", "f3 05"}},
    };
    for (const Case& c : cases) {
        const auto messages = play(c.lists);
        QStringList got;
        for (const auto& m : messages)
            got.push_back(bytesText(*m));
        // Comparing the lists checks the order of delivery as well as the bytes.
        EXPECT_EQ(got, c.expected) << c.name;
    }

    // A message takes the stamp of the packet that brought its status byte.
    const auto split = play({{{1'000'000'000, hex("f07e00")}, {2'000'000'000, hex("f806")}, {3'000'000'000, hex("01f7")}}});
    ASSERT_EQ(split.size(), 2u);
    // Packet stamps are in nanoseconds, message stamps in seconds. The clock came in the packet
    // stamped 2'000'000'000 and gets 2.0; the system exclusive message ends in the third packet
    // but began in the first, so it gets 1.0.
    EXPECT_DOUBLE_EQ(split[0]->timestamp(), 2.0);
    EXPECT_DOUBLE_EQ(split[1]->timestamp(), 1.0);
    EXPECT_EQ(split[1]->className(), QStringLiteral("QBLMIDISysexMessage"));
    EXPECT_EQ(split[0]->className(), QStringLiteral("QBLMIDIClockMessage"));
}

TEST_F(MIDITest, SystemExclusiveLongerThanAPacketIsDroppedWhole)
{
    // The limit counts both framing bytes: 1 + 65533 + 1 = 65535 bytes still pass, and one data
    // byte more makes 65536 and is dropped.
    QByteArray longest = hex("f0") + QByteArray(65533, '\x01') + hex("f7");
    QByteArray tooLong = hex("f0") + QByteArray(65534, '\x01') + hex("f7");
    // The long message comes in pieces of 40000 and 25536 bytes, so the limit has to apply to the
    // assembled message. The note right behind its f7 shows that reading goes on normally after
    // the drop.
    const auto messages = play({{{1, longest}}, {{2, tooLong.left(40000)}, {3, tooLong.mid(40000) + hex("903c64")}}});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->length(), 65535);
    EXPECT_EQ(bytesText(*messages[1]), QStringLiteral("90 3c 64"));
}

TEST_F(MIDITest, ReceiversStartTheInputOnceAndStopItWithTheLast)
{
    auto input = synthInput();
    ASSERT_TRUE(input);
    Collector a, b;
    EXPECT_FALSE(input->isRunning());
    ASSERT_TRUE(input->addReceiver(&a));
    const MIDIPortRef port = input->portID();
    EXPECT_NE(port, 0u);
    // A second add of the same receiver succeeds but does not count: one removal of a and one of b
    // are enough to stop the input below.
    ASSERT_TRUE(input->addReceiver(&a));
    ASSERT_TRUE(input->addReceiver(&b));
    EXPECT_EQ(input->portID(), port) << "started once";
    ASSERT_TRUE(input->removeReceiver(&a));
    EXPECT_TRUE(input->isRunning());
    ASSERT_TRUE(input->removeReceiver(&b));
    EXPECT_FALSE(input->isRunning());
    // The number was saved while the input ran; disposing of it again must fail, which shows that
    // stopping really released the port.
    EXPECT_EQ(MIDIPortDispose(port), kMIDIInvalidPort) << "the port was disposed of";
    // Removing a stranger stops an input without receivers (already stopped).
    EXPECT_TRUE(input->removeReceiver(&a));

    // No reference: start refuses without an error.
    QBLMIDIPhysicalInput detached;
    QBLErrorRef error;
    EXPECT_FALSE(detached.start(&error));
    // A caller cannot rely on the error alone, since it stays null here although start() returned
    // false.
    EXPECT_FALSE(error);
}

TEST_F(MIDITest, OutputStampsCountFromTheFirstSend)
{
    MIDITimeStamp now = 5'000'000'000;
    // The lambda reads now by reference, so raising the variable later moves the loopback's clock.
    MIDILoopback::setClock([&] { return now; });
    auto output = std::dynamic_pointer_cast<QBLMIDIPhysicalOutput>(
        controller->physicalOutputs()->endpointWithID(MIDILoopback::endpoint(synth, 1)));
    ASSERT_TRUE(output);
    QBLErrorRef error;
    // The output has no sender yet and is not running, so the send is refused, this time with an
    // error.
    EXPECT_FALSE(output->sendMessage(QBLMIDIMessage::message<QBLMIDIClockMessage>(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->domain(), QStringLiteral("QBLMIDIErrorDomain"));

    // The fixture serves only as a key that identifies the sender; adding it starts the output.
    ASSERT_TRUE(output->addSender(this));
    auto on = QBLMIDIMessage::message<QBLMIDINoteOnMessage>();
    auto off = QBLMIDIMessage::message<QBLMIDINoteOffMessage>();
    // Message stamps are seconds counted from the time base, so this asks for half a second after
    // it.
    off->setTimestamp(0.5);
    EXPECT_TRUE(output->sendMessages({}));
    EXPECT_TRUE(MIDILoopback::sentPackets().isEmpty());
    ASSERT_TRUE(output->sendMessage(on));
    now += 100'000'000;  // the time base stays at the first send
    ASSERT_TRUE(output->sendMessage(off));
    ASSERT_TRUE(output->sendMessages({on, off}));
    const auto sent = MIDILoopback::sentPackets();
    // One packet for each of the two single sends and two for the list; the empty list before them
    // added none.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].sendTime, 5'000'000'000u);
    // The first send set the base to 5'000'000'000, and 0.5 s on top gives 5'500'000'000. Had the
    // base moved along with the clock, the result would be 5'600'000'000.
    EXPECT_EQ(sent[1].sendTime, 5'500'000'000u);
    EXPECT_EQ(sent[3].sendTime, 5'500'000'000u);
    EXPECT_EQ(sent[1].bytes, hex("800000"));

    output->resetTimebase();
    MIDILoopback::clearSentPackets();
    ASSERT_TRUE(output->sendMessage(off));
    // After the reset this send sets a new base from the clock, 5'100'000'000, and 0.5 s more
    // gives 5'600'000'000.
    EXPECT_EQ(MIDILoopback::sentPackets()[0].sendTime, 5'600'000'000u);
    ASSERT_TRUE(output->removeSender(this));
    EXPECT_TRUE(output->isRunning()) << "an output keeps its port";
}

// The device name goes in front unless the port name already begins with it, whatever the case of
// the letters. "Synthesizer" with "Synth" is joined because the port name does not hold the whole
// device name. An empty device name adds no leading space.
TEST_F(MIDITest, ComposedNames)
{
    struct Case {
        const char* device;
        const char* port;
        const char* name;
    };
    const Case cases[] = {
        {"Synth", "SYNTH Out 1", "SYNTH Out 1"},
        {"Synth", "Port 1", "Synth Port 1"},
        {"Synth", "Synth", "Synth"},
        {"Synthesizer", "Synth", "Synthesizer Synth"},
        {"", "Only Port", "Only Port"},
    };
    for (const Case& c : cases) {
        const int device = MIDILoopback::addDevice(QString::fromUtf8(c.device));
        const int port = MIDILoopback::addPort(device, QString::fromUtf8(c.port), true, false);
        EXPECT_EQ(QBLMIDIEndpoint::nameForEndpointID(MIDILoopback::endpoint(device, port)), QString::fromUtf8(c.name))
            << c.device << " / " << c.port;
    }
    // No device 300 exists; the answer is a null string, not merely an empty one.
    EXPECT_TRUE(QBLMIDIEndpoint::nameForEndpointID(MIDILoopback::endpoint(300, 0)).isNull());
}

// One input object lives through all the replugging, with its receiver attached throughout;
// nothing adds it again.
TEST_F(MIDITest, EndpointsFollowReplugsByUniqueIDThenNameAndGoOffline)
{
    auto input = synthInput();
    ASSERT_TRUE(input);
    Collector collector;
    ASSERT_TRUE(input->addReceiver(&collector));
    const MIDIUniqueID id = input->uniqueID();
    EXPECT_EQ(input->name(), QStringLiteral("Synth Out"));
    EXPECT_EQ(input->displayName(), QStringLiteral("Synth Out"));
    EXPECT_TRUE(input->isOnline());

    // Unplugged: offline, keeping its name and ID, and stopped.
    MIDILoopback::removeDevice(synth);
    QCoreApplication::processEvents();
    EXPECT_EQ(input->endpointID(), 0u);
    EXPECT_FALSE(input->isOnline());
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(input->uniqueID(), id);
    EXPECT_EQ(input->displayName(), QStringLiteral("Synth Out (offline)"));
    // An offline input stays in the list, which is what lets a returning port be matched to it.
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 1);

    // Plugged in under another number: found by unique ID and started there.
    synth = MIDILoopback::addDevice(QStringLiteral("Synth"));
    MIDILoopback::addPort(synth, QStringLiteral("Synth Out"), true, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(input->endpointID(), MIDILoopback::endpoint(synth, 0));
    // The update restarted the input by itself, because it still has a receiver.
    EXPECT_TRUE(input->isRunning());
    // Still one: the new port was joined to the waiting input instead of getting a second one.
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 1);
    MIDILoopback::deliver(MIDILoopback::endpoint(synth, 0), {hex("fa")});
    MIDILoopback::waitForDeliveries();
    EXPECT_EQ(collector.take().size(), 1u);

    // Renamed port, and replugged: the unique ID changes; the name is what
    // finds it (the name is the composed one, so the device is renamed too).
    MIDILoopback::removeDevice(synth);
    QCoreApplication::processEvents();
    const int other = MIDILoopback::addDevice(QStringLiteral("Synth"));
    MIDILoopback::addPort(other, QStringLiteral("Spare"), true, false);
    MIDILoopback::renamePort(other, 0, QStringLiteral("Synth Out"));
    MIDILoopback::addPort(other, QStringLiteral("Synth Out"), true, false);
    QCoreApplication::processEvents();
    // Two ports now carry the name looked for, and the input settles on the first.
    EXPECT_EQ(input->endpointID(), MIDILoopback::endpoint(other, 0));
    EXPECT_TRUE(input->isRunning());
    ASSERT_TRUE(input->removeReceiver(&collector));

    // Each descriptor matches in one respect only: this one by its name, the next by its unique
    // ID. Either is enough to find the input.
    const QBLMIDIEndpointDescriptor byName(QStringLiteral("Synth Out"), 12345);
    const QBLMIDIEndpointDescriptor byID(QStringLiteral("Other"), input->uniqueID());
    EXPECT_EQ(controller->physicalInputs()->endpointWithDescription(byName), input);
    EXPECT_EQ(controller->physicalInputs()->endpointWithDescription(byID), input);
    const auto back = QBLMIDIEndpointDescriptor::unarchive(byID.archivedData());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), QStringLiteral("Other"));
    EXPECT_EQ(back->uniqueID(), input->uniqueID());
}

TEST_F(MIDITest, ControllerFollowsTheSetupOnTheMainThread)
{
    EXPECT_TRUE(QBLMIDIController::startup());
    EXPECT_EQ(QBLMIDIController::sharedController(), controller) << "a second start keeps the first";
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 1);
    EXPECT_EQ(controller->physicalOutputs()->countOfEndpoints(), 1);

    std::atomic<int> posted{0};
    ScopedObserver observer(QStringLiteral("QBLMIDISetupChanged"), controller.get(), [&](const Notification&) {
        EXPECT_TRUE(isMainThread());
        ++posted;
    });
    // Others' sources: ours (by owner PID) get no physical input.
    const int other = MIDILoopback::addDevice(QStringLiteral("Other"));
    // The ports are added off the main thread, yet the observer must be called on it. Joining
    // before processEvents makes sure that all three changes are in place.
    std::thread([&] {
        // The last argument is the owner's process ID. This process's own port is skipped; a port
        // of another process, or one without an owner, gets an input.
        MIDILoopback::addPort(other, QStringLiteral("Mine"), true, false, int32_t(::getpid()));
        MIDILoopback::addPort(other, QStringLiteral("Theirs"), true, false, int32_t(::getpid()) + 1);
        MIDILoopback::addPort(other, QStringLiteral("Nobody's"), true, false);
    }).join();
    QCoreApplication::processEvents();
    // Three added ports lead to a single post, so changes that pile up before the event loop runs
    // are reported together.
    EXPECT_EQ(posted, 1);
    // "Synth Out", "Theirs" and "Nobody's".
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 3);
    EXPECT_FALSE(controller->physicalInputs()->endpointWithID(MIDILoopback::endpoint(other, 0)));

    // Suspended twice but resumed once: a single resume is enough for update() to go through
    // again.
    controller->suspendUpdates();
    controller->suspendUpdates();
    MIDILoopback::addPort(other, QStringLiteral("Late"), true, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 3);
    controller->resumeUpdates();
    // Works at once, without the event loop: the post and the new input "Late" are there when the
    // call returns.
    EXPECT_TRUE(controller->update());
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 4);

    // Virtual endpoints: ours, never physical; a physical input wins a shared ID.
    const MIDIUniqueID physicalID = synthInput()->uniqueID();
    // Takes the unique ID of a physical input on purpose, to create the clash that
    // inputWithUniqueID() has to settle.
    ASSERT_TRUE(controller->addVirtualInputWithName(QStringLiteral("Virtual In"), physicalID));
    ASSERT_TRUE(controller->addVirtualOutputWithName(QStringLiteral("Virtual Out"), 777));
    EXPECT_TRUE(controller->update());
    EXPECT_EQ(controller->physicalInputs()->countOfEndpoints(), 4);
    EXPECT_EQ(controller->inputWithUniqueID(physicalID), synthInput());
    // Four physical inputs and the virtual one; inputs() covers both kinds.
    EXPECT_EQ(controller->inputs()->countOfEndpoints(), 5);
    EXPECT_TRUE(controller->outputWithUniqueID(777));
    EXPECT_EQ(controller->restart(), true);
    EXPECT_FALSE(controller->networkEnabled());
}

TEST_F(MIDITest, DefaultsKeepOneEntryAndPostEveryTime)
{
    const ScopedDefaults defaults({QStringLiteral("QBLMIDIDefaultInputIDs")});
    // Starts from an absent key whatever the settings held, as the checks below compare the whole
    // list.
    UserDefaults::standard().removeValue(QStringLiteral("QBLMIDIDefaultInputIDs"));
    int posted = 0;
    ScopedObserver observer(QStringLiteral("QBLMIDIDefaultEndpointsChanged"), nullptr,
                            [&](const Notification&) { ++posted; });
    auto input = synthInput();
    input->addToDefaults();
    // The second call stores nothing new but still posts, so observers cannot take a post as proof
    // of a change.
    input->addToDefaults();
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(UserDefaults::standard().arrayForKey(QStringLiteral("QBLMIDIDefaultInputIDs")),
              QVariantList{qint64(input->uniqueID())});
    // The settings hold only unique IDs; the controller turns them back into the live endpoint
    // objects.
    EXPECT_EQ(controller->defaultInputs()->endpoints(), QList<QBLMIDIEndpointRef>{input});
    EXPECT_EQ(controller->defaultOutputs()->countOfEndpoints(), 0);
    input->removeFromDefaults();
    // Removing an ID that is already gone posts too, which brings the count to four.
    input->removeFromDefaults();
    EXPECT_EQ(posted, 4);
    EXPECT_TRUE(UserDefaults::standard().arrayForKey(QStringLiteral("QBLMIDIDefaultInputIDs")).isEmpty());
}

TEST_F(MIDITest, VirtualEndpointsPublishAndReceive)
{
    QBLErrorRef error;
    auto output = QBLMIDIVirtualOutput::withName(QStringLiteral("Our Out"), &error);
    ASSERT_FALSE(error);
    // A virtual output exists once it is created but refuses to send until start(), with the same
    // code as a physical one.
    EXPECT_FALSE(output->sendMessage(QBLMIDIMessage::message<QBLMIDIStartMessage>(), &error));
    EXPECT_EQ(error->code(), 1);
    ASSERT_TRUE(output->start());
    MIDITimeStamp now = 42;
    MIDILoopback::setClock([&] { return now; });
    ASSERT_TRUE(output->sendMessage(QBLMIDIMessage::message<QBLMIDIStartMessage>()));
    const auto sent = MIDILoopback::sentPackets();
    ASSERT_EQ(sent.size(), 1);
    // The packet names the output itself as its source, as others would see it, and a message
    // without a stamp of its own gets the clock's 42.
    EXPECT_EQ(sent[0].source, output->endpointID());
    EXPECT_EQ(sent[0].timeStamp, 42u);
    output->setIsPrivate(true);
    EXPECT_TRUE(output->isPrivate());

    // Still holds the refused send from above, which would make the check after withName() fail.
    error.reset();
    auto input = QBLMIDIVirtualInput::withName(QStringLiteral("Our In"), &error);
    ASSERT_FALSE(error);
    Collector collector;
    ASSERT_TRUE(input->addReceiver(&collector));
    // The note is split over two deliveries without stamps. The clock set above still reads 42 ns,
    // so the stamp becomes 42e-9 seconds.
    MIDILoopback::deliver(input->endpointID(), {hex("903c")});
    MIDILoopback::deliver(input->endpointID(), {hex("64")});
    MIDILoopback::waitForDeliveries();
    const auto got = collector.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0]->timestamp(), 42e-9) << "a stamp of 0 is now on a virtual input";
    input->removeReceiver(&collector);
}

// Runs without the fixture, since the conversions are static and need no running controller.
TEST(MIDIController, NotesAndFrequencies)
{
    EXPECT_EQ(QBLMIDIController::MIDINoteForFrequency(440), 69);
    // Rounds to the nearest note: 261.63 is not exactly the frequency of note 60.
    EXPECT_EQ(QBLMIDIController::MIDINoteForFrequency(261.63f), 60);
    // Zero, negative and NaN inputs have no logarithm to work with and yield note 0.
    EXPECT_EQ(QBLMIDIController::MIDINoteForFrequency(0), 0);
    EXPECT_EQ(QBLMIDIController::MIDINoteForFrequency(-5), 0);
    EXPECT_EQ(QBLMIDIController::MIDINoteForFrequency(NAN), 0);
    EXPECT_NEAR(QBLMIDIController::frequencyForMIDINote(60), 261.6256f, 1e-3);
    // Twelve notes above 69 is one octave, so 440 doubles to 880.
    EXPECT_FLOAT_EQ(QBLMIDIController::frequencyForMIDINote(81), 880.0f);
    QBLMIDIController::shutdown();
    // Shutting down twice, or with nothing started, has to be harmless.
    QBLMIDIController::shutdown();
    EXPECT_FALSE(QBLMIDIController::isRunning());
}

// Well-formed streams: every message with its status byte, real-time bytes
// between messages, system exclusive messages closed. alsa-lib's byte
// encoder (no kernel needed) must see the same messages.
TEST_F(MIDITest, WellFormedStreamsGiveTheMessagesAlsaLibSees)
{
    // The fixed seed gives the same streams on every run, so a round number in a failure can be
    // reproduced.
    std::mt19937 random(7);
    // Gives 0 to n - 1; n must be above zero.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 20; ++round) {
        QByteArray stream;
        for (int m = 0; m < 300; ++m) {
            // Out of ten, six are channel messages, one is system common, one system exclusive and
            // two are real-time.
            const int kind = pick(10);
            if (kind < 6) {
                // Ranges from 0x80 to 0x80 + 0x60 + 15 = 0xEF, so it covers the channel messages
                // and stops short of the system ones. Picks of 4 and 3 give 0xC3, which takes one
                // data byte.
                const uint8_t status = uint8_t(0x80 + 0x10 * pick(7) + pick(16));
                stream.append(char(status));
                const int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                for (int d = 0; d < data; ++d)
                    stream.append(char(pick(128)));
            } else if (kind == 6) {
                // Leaves out the undefined 0xF4 and 0xF5, which would make the stream less than
                // well-formed.
                const uint8_t common[] = {0xF1, 0xF2, 0xF3, 0xF6};
                const uint8_t status = common[pick(4)];
                stream.append(char(status));
                const int data = status == 0xF2 ? 2 : status == 0xF6 ? 0 : 1;
                for (int d = 0; d < data; ++d)
                    stream.append(char(pick(128)));
            } else if (kind == 7) {
                stream.append(char(0xF0));
                // Zero to 39 data bytes, so F0 directly followed by F7 occurs too.
                const int n = pick(40);
                for (int d = 0; d < n; ++d)
                    stream.append(char(pick(128)));
                stream.append(char(0xF7));
            } else {
                const uint8_t realtime[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
                stream.append(char(realtime[pick(6)]));
            }
        }
        // Ours, with the stream cut into packets at random.
        QList<MIDILoopback::Packet> packets;
        for (qsizetype i = 0; i < stream.size();) {
            // One to seven bytes, cut to what is left. It is at least 1 while the loop runs, so i
            // moves on each time and the loop ends.
            const qsizetype n = std::min<qsizetype>(1 + pick(7), stream.size() - i);
            packets.push_back({1, stream.mid(i, n)});
            i += n;
        }
        QStringList ours;
        for (const auto& m : play({packets}))
            ours.push_back(bytesText(*m));

        // alsa-lib's, decoded back to bytes.
        QStringList theirs;
        snd_midi_event_t* encoder = nullptr;
        // The buffer is far larger than the longest message here, 1 + 39 + 1 = 41 bytes, so the
        // encoder does not split a system exclusive message into several events.
        ASSERT_EQ(snd_midi_event_new(1024, &encoder), 0);
        SequencerEventDecoder decoder;
        for (const char c : stream) {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            // Returns 1 when this byte completes an event and 0 while more are needed. A system
            // exclusive event points into the encoder's own buffer, so it has to be decoded before
            // the next byte goes in.
            if (snd_midi_event_encode_byte(encoder, uint8_t(c), &event) == 1) {
                std::vector<uint8_t> bytes;
                decoder.decode(event, bytes);
                theirs.push_back(
                    QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex(' ')));
            }
        }
        // Freed before the assertion, which leaves the function when it fails.
        snd_midi_event_free(encoder);
        ASSERT_EQ(ours, theirs) << "round " << round;
    }
}

// Receivers come and go and the setup changes while the loopback delivers;
// run under the thread sanitizer.
TEST_F(MIDITest, ReceiversAndSetupChangeWhileInputArrives)
{
    auto input = synthInput();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done) {
            // The packet borders cut through the note and the system exclusive message, so
            // receivers and setup can change while a message is half assembled.
            MIDILoopback::deliver(MIDILoopback::endpoint(synth, 0), {hex("903c"), hex("64f0"), hex("0102f7")});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread changer([&] {
        // Each round plugs in and removes a device unrelated to the input under test, which keeps
        // controller updates coming while input is running.
        for (int i = 0; i < 50 && !done; ++i) {
            const int d = MIDILoopback::addDevice(QStringLiteral("Hot"));
            MIDILoopback::addPort(d, QStringLiteral("Plug"), true, true);
            MIDILoopback::removeDevice(d);
        }
    });
    Collector a, b;
    for (int i = 0; i < 200; ++i) {
        input->addReceiver(&a);
        input->addReceiver(&b);
        // Lets the setup changes be handled on this thread while both receivers are attached and
        // messages arrive.
        QCoreApplication::processEvents();
        input->removeReceiver(&a);
        input->removeReceiver(&b);
    }
    // Must be set before the joins, as the sender loops until it sees it.
    done = true;
    sender.join();
    changer.join();
    // The collectors are locals, so deliveries have to be over before they go out of scope.
    MIDILoopback::waitForDeliveries();
    QCoreApplication::processEvents();
    a.take();
    // Nothing emptied b before, so this is what it got over all 200 rounds. How much that is
    // depends on timing, hence only the kinds are checked: the sender's bytes can form nothing but
    // a note-on and a system exclusive message.
    const auto last = b.take();
    for (const auto& m : last)
        EXPECT_TRUE(m->className() == QStringLiteral("QBLMIDINoteOnMessage") ||
                    m->className() == QStringLiteral("QBLMIDISysexMessage"));
}

}  // namespace
