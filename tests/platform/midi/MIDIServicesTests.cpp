/*
 * Tests the MIDI layer through its public calls, first against an in-process loopback and then,
 * where the machine has one, against the real ALSA sequencer. The loopback tests build devices and
 * ports, run the main event loop for setup notifications and wait for deliveries before reading
 * what a read proc collected. A separate group sends byte messages through the sequencer event
 * encoder and decoder and expects the same bytes back. The loopback switch is shared by the whole
 * process, so each fixture sets it before creating its client.
 */
#include "platform/audiodevice/Alsa.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/MainThread.h"
#include "platform/midi/MIDILoopback.h"
#include "platform/midi/MIDIServices.h"
#include "platform/midi/SequencerEventCoding.h"
#include "tests/support/MappedLibraries.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// Builds the expected unique ID by passing a text such as "Synth:Port 1" to the same function that
// turns audio device UIDs into IDs, so the tests hold no literal hash values.
MIDIUniqueID idFor(const char* text)
{
    return MIDIUniqueID(AudioHardware::deviceIDForUID(QString::fromUtf8(text)));
}

// Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. After a failure
// the test goes on with whatever the call left in the string.
QString stringProperty(MIDIObjectRef object, const char* property = kMIDIPropertyName)
{
    QString value;
    EXPECT_EQ(MIDIObjectGetStringProperty(object, property, &value), 0);
    return value;
}

// Callers that expect an error pass its status and ignore the returned number. The start value of
// -1 differs from the values the tests compare with, so an output that was not filled in shows up.
int32_t integerProperty(MIDIObjectRef object, const char* property, OSStatus expected = 0)
{
    int32_t value = -1;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(object, property, &value), expected);
    return value;
}

// Takes a snapshot of refs. A call such as sources()[0] asks again, which is how the tests see a
// replug or a new endpoint without keeping an old list.
std::vector<MIDIEndpointRef> sources()
{
    std::vector<MIDIEndpointRef> list;
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i)
        list.push_back(MIDIGetSource(i));
    return list;
}

std::vector<MIDIEndpointRef> destinations()
{
    std::vector<MIDIEndpointRef> list;
    for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i)
        list.push_back(MIDIGetDestination(i));
    return list;
}

// Collects what a read proc is handed. The test thread reads the vectors while deliveries may be
// filling them, so both sides take the lock. The two vectors answer different questions: which
// packets came, and how they were grouped into lists.
struct Received {
    std::mutex lock;
    std::vector<std::pair<MIDITimeStamp, QByteArray>> packets;
    std::vector<int> listSizes;

    // The returned proc captures this object by pointer, so a Received has to outlive the port or
    // destination that was given its proc.
    MIDIReadProc proc()
    {
        return [this](const MIDIPacketList* list) {
            const std::lock_guard guard(lock);
            // One entry per call of the proc, so one list of three packets gives {3} and three
            // lists of one give {1, 1, 1}.
            listSizes.push_back(int(list->numPackets));
            // Packets vary in length, so the second one can't be reached by indexing the array.
            // The walk starts at the first packet and lets MIDIPacketNext work out where the
            // following one begins.
            const MIDIPacket* p = &list->packet[0];
            // The time stamp is copied: packets are packed, so no reference may bind to it.
            for (uint32_t i = 0; i < list->numPackets; ++i, p = MIDIPacketNext(p))
                packets.emplace_back(MIDITimeStamp(p->timeStamp), QByteArray(reinterpret_cast<const char*>(p->data), p->length));
        };
    }
};

class MIDILoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loopback is switched on before the client is created, because that choice decides
        // whether the client belongs to the loopback or to the sequencer. The reset then clears
        // devices that an earlier test added.
        ASSERT_TRUE(MIDILoopback::setActive(true));
        MIDILoopback::reset();
        ASSERT_EQ(MIDIClientCreate(QStringLiteral("test"),
                                   [this](const MIDINotification& n) {
                                       // Setup changes may be made on another thread, as one of
                                       // the tests does, but the callback is expected on the main
                                       // thread.
                                       EXPECT_TRUE(isMainThread());
                                       EXPECT_EQ(n.messageID, kMIDIMsgSetupChanged);
                                       ++notifications;
                                   },
                                   &client),
                  0);
        // Lets notifications left over from the setup arrive now and then sets the counter back,
        // so a test can compare with exact counts starting at 0.
        QCoreApplication::processEvents();
        notifications = 0;
    }
    void TearDown() override
    {
        // The client goes first, so the reset that follows does not count as a setup change for
        // it. The last turn of the event loop empties the queue before the next test starts.
        EXPECT_EQ(MIDIClientDispose(client), 0);
        MIDILoopback::reset();
        QCoreApplication::processEvents();
    }

    MIDIClientRef client = 0;
    std::atomic<int> notifications{0};
};

TEST_F(MIDILoopbackTest, EndpointsCarryNamesDevicesAndStableUniqueIDs)
{
    // The two flags of addPort say whether a port can be a source and a destination. Port 1 is
    // both, its namesake is a source and Hidden is neither, which gives two sources and one
    // destination.
    const int synth = MIDILoopback::addDevice(QStringLiteral("Synth"));
    MIDILoopback::addPort(synth, QStringLiteral("Port 1"), true, true);
    MIDILoopback::addPort(synth, QStringLiteral("Port 1"), true, false);
    MIDILoopback::addPort(synth, QStringLiteral("Hidden"), false, false);

    ASSERT_EQ(sources().size(), 2u);
    ASSERT_EQ(destinations().size(), 1u);
    const MIDIEndpointRef first = sources()[0];
    const MIDIEndpointRef repeat = sources()[1];
    // A ref is the client number shifted left by 8, joined with the port number, plus 1. Client
    // 128 with port 0 gives 32769. The added 1 keeps 0 free to mean "no endpoint".
    EXPECT_EQ(first, MIDIEndpointRef((synth << 8) | 0) + 1);
    // A port usable both ways has the same ref in both lists.
    EXPECT_EQ(destinations()[0], first);
    EXPECT_EQ(stringProperty(first), QStringLiteral("Port 1"));
    MIDIDeviceRef device = 0;
    ASSERT_EQ(MIDIEndpointGetDevice(first, &device), 0);
    EXPECT_EQ(stringProperty(device), QStringLiteral("Synth"));
    EXPECT_EQ(integerProperty(first, kMIDIPropertyUniqueID), idFor("Synth:Port 1"));
    // Two ports of one device share a name here, so the second gets "#2" added to the text behind
    // its ID. Without that the two IDs would be equal.
    EXPECT_EQ(integerProperty(repeat, kMIDIPropertyUniqueID), idFor("Synth:Port 1#2"));
    EXPECT_EQ(integerProperty(first, kMIDIPropertyOffline), 0);
    // This port was added without an owner process, so the property counts as unknown. Contrast
    // the port added with 4242 at the end of the test.
    integerProperty(first, kMIDIPropertyOwnerPID, kMIDIUnknownProperty);
    integerProperty(first, "noSuchProperty", kMIDIUnknownProperty);
    // The name of an endpoint that belongs to another client can be read but not changed.
    EXPECT_EQ(MIDIObjectSetStringProperty(first, kMIDIPropertyName, QStringLiteral("x")), kMIDINotPermitted);

    // A replug renumbers the client; the unique ID stays, the old ref is gone.
    const int replugged = MIDILoopback::replugDevice(synth);
    ASSERT_EQ(sources().size(), 2u);
    EXPECT_NE(sources()[0], first);
    // The replugged device has a new client number while its ports keep theirs, so port 0 is found
    // at the new number shifted by 8, plus 1.
    EXPECT_EQ(sources()[0], MIDIEndpointRef(replugged << 8) + 1);
    EXPECT_EQ(integerProperty(sources()[0], kMIDIPropertyUniqueID), idFor("Synth:Port 1"));
    integerProperty(first, kMIDIPropertyOffline, kMIDIObjectNotFound);
    QString name;
    EXPECT_EQ(MIDIObjectGetStringProperty(first, kMIDIPropertyName, &name), kMIDIObjectNotFound);

    const int owned = MIDILoopback::addDevice(QStringLiteral("Other program"));
    MIDILoopback::addPort(owned, QStringLiteral("Out"), true, false, 4242);
    EXPECT_EQ(integerProperty(MIDILoopback::endpoint(owned, 0), kMIDIPropertyOwnerPID), 4242);
}

TEST_F(MIDILoopbackTest, SetupChangesOfOthersReachTheMainThreadOncePerTurn)
{
    const int synth = MIDILoopback::addDevice(QStringLiteral("Synth"));
    MIDILoopback::addPort(synth, QStringLiteral("A"), true, false);
    MIDILoopback::renamePort(synth, 0, QStringLiteral("B"));
    // Adding the device, adding the port and renaming it all happened on the main thread, yet
    // nothing is reported before the event loop turns. The three changes then arrive as one
    // notification.
    EXPECT_EQ(notifications, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(notifications, 1);

    // From another thread as well.
    std::thread([&] { MIDILoopback::removeDevice(synth); }).join();
    // The thread was joined first, so the removal has happened before the loop turns and its
    // notification can be counted exactly.
    QCoreApplication::processEvents();
    EXPECT_EQ(notifications, 2);

    // Our own endpoints are no setup change of others.
    MIDIEndpointRef source = 0;
    // Creating and disposing are two changes, yet the count stays at 2 because both concern an
    // endpoint of our own client.
    ASSERT_EQ(MIDISourceCreate(client, QStringLiteral("Mine"), &source), 0);
    ASSERT_EQ(MIDIEndpointDispose(source), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(notifications, 2);
}

TEST_F(MIDILoopbackTest, InputPortsReceiveThePacketsOfConnectedSourcesOnly)
{
    const int synth = MIDILoopback::addDevice(QStringLiteral("Synth"));
    MIDILoopback::addPort(synth, QStringLiteral("Out"), true, false);
    MIDILoopback::addPort(synth, QStringLiteral("Out 2"), true, false);
    const MIDIEndpointRef out = MIDILoopback::endpoint(synth, 0);
    const MIDIEndpointRef out2 = MIDILoopback::endpoint(synth, 1);

    Received received;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIInputPortCreate(client, QStringLiteral("in"), received.proc(), &port), 0);
    EXPECT_EQ(sources().size(), 2u) << "our input port is not an endpoint";
    ASSERT_EQ(MIDIPortConnectSource(port, out), 0);
    // The device has ports 0 and 1, so port 9 stands for an endpoint that doesn't exist.
    EXPECT_EQ(MIDIPortConnectSource(port, MIDILoopback::endpoint(synth, 9)), kMIDIUnknownEndpoint);

    // The bytes are cut in the middle of messages on purpose. The first packet lacks its last data
    // byte, which follows in the second. The port must hand them over as they came, with their own
    // stamps, and not join them.
    MIDILoopback::deliver(out, {{5, QByteArray("\x90\x3C", 2)}, {6, QByteArray("\x64", 1)}, {7, QByteArray("\x80", 1)}});
    // Nothing is connected to the second source, so this byte must not reach the proc. It would
    // show up as a second entry in the list sizes.
    MIDILoopback::deliver(out2, {QByteArray("\xF8", 1)});
    MIDILoopback::waitForDeliveries();
    {
        // The inner block releases the lock before the next delivery. If it were still held, the
        // proc could not store its packets and the next wait might not end.
        const std::lock_guard guard(received.lock);
        EXPECT_EQ(received.listSizes, std::vector<int>{3});
        ASSERT_EQ(received.packets.size(), 3u);
        EXPECT_EQ(received.packets[0], std::make_pair(MIDITimeStamp(5), QByteArray("\x90\x3C", 2)));
        EXPECT_EQ(received.packets[2], std::make_pair(MIDITimeStamp(7), QByteArray("\x80", 1)));
        // Emptied so that the check at the end of the test covers just the deliveries made after
        // the disconnect and after the port was disposed.
        received.packets.clear();
    }

    ASSERT_EQ(MIDIPortDisconnectSource(port, out), 0);
    EXPECT_EQ(MIDIPortDisconnectSource(port, out), kMIDINoConnection);
    MIDILoopback::deliver(out, {QByteArray("\xF8", 1)});
    MIDILoopback::waitForDeliveries();
    // Connected again so that the following dispose acts on a live connection. Disposing the port
    // must stop its deliveries without an explicit disconnect.
    ASSERT_EQ(MIDIPortConnectSource(port, out), 0);
    ASSERT_EQ(MIDIPortDispose(port), 0);
    MIDILoopback::deliver(out, {QByteArray("\xF8", 1)});
    MIDILoopback::waitForDeliveries();
    const std::lock_guard guard(received.lock);
    EXPECT_TRUE(received.packets.empty());
}

TEST_F(MIDILoopbackTest, VirtualEndpointsAreOursAndCanBeRenamedRenumberedAndHidden)
{
    Received received;
    MIDIEndpointRef source = 0, destination = 0;
    ASSERT_EQ(MIDISourceCreate(client, QStringLiteral("Virtual Out"), &source), 0);
    ASSERT_EQ(MIDIDestinationCreate(client, QStringLiteral("Virtual In"), received.proc(), &destination), 0);
    // The loopback was reset and has no devices, so the lists hold exactly our own endpoints.
    EXPECT_EQ(sources(), std::vector<MIDIEndpointRef>{source});
    EXPECT_EQ(destinations(), std::vector<MIDIEndpointRef>{destination});
    EXPECT_EQ(integerProperty(source, kMIDIPropertyOwnerPID), int32_t(::getpid()));
    // For a virtual endpoint the client's name, "test", takes the place of the device name in the
    // text behind the ID.
    EXPECT_EQ(integerProperty(source, kMIDIPropertyUniqueID), idFor("test:Virtual Out"));
    MIDIDeviceRef device = 0;
    ASSERT_EQ(MIDIEndpointGetDevice(source, &device), 0);
    EXPECT_EQ(stringProperty(device), QStringLiteral("test"));

    ASSERT_EQ(MIDIObjectSetStringProperty(source, kMIDIPropertyName, QStringLiteral("Renamed")), 0);
    // The ID can be replaced because the endpoint is ours. The checks below show that 1234 also
    // outlasts making the endpoint private.
    ASSERT_EQ(MIDIObjectSetIntegerProperty(source, kMIDIPropertyUniqueID, 1234), 0);
    EXPECT_EQ(stringProperty(sources()[0]), QStringLiteral("Renamed"));
    EXPECT_EQ(integerProperty(source, kMIDIPropertyUniqueID), 1234);
    // Private: hidden from the others (the loopback's own listing), not from us.
    ASSERT_EQ(MIDIObjectSetIntegerProperty(source, kMIDIPropertyPrivate, 1), 0);
    EXPECT_EQ(sources(), std::vector<MIDIEndpointRef>{source});
    EXPECT_EQ(integerProperty(source, kMIDIPropertyPrivate), 1);
    EXPECT_EQ(integerProperty(source, kMIDIPropertyUniqueID), 1234);

    std::vector<uint8_t> buffer(64);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    packet = MIDIPacketListAdd(list, buffer.size(), packet, 0, 3, reinterpret_cast<const uint8_t*>("\x90\x3C\x64"));
    ASSERT_TRUE(packet);
    // For a virtual source, MIDIReceived means sending to whoever listens to it. The packet is
    // therefore logged with our source and destination 0, since no particular receiver was named.
    ASSERT_EQ(MIDIReceived(source, list), 0);
    const auto sent = MIDILoopback::sentPackets();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].source, source);
    EXPECT_EQ(sent[0].destination, 0u);
    EXPECT_EQ(sent[0].bytes, QByteArray("\x90\x3C\x64"));
    // Packets can be sent out from a source but not from a destination, so the same list is
    // refused here.
    EXPECT_EQ(MIDIReceived(destination, list), kMIDIUnknownEndpoint);

    MIDILoopback::deliver(destination, {QByteArray("\xFA", 1)});
    MIDILoopback::waitForDeliveries();
    {
        const std::lock_guard guard(received.lock);
        ASSERT_EQ(received.packets.size(), 1u);
        EXPECT_EQ(received.packets[0].second, QByteArray("\xFA", 1));
    }
    // Done inside the test because the proc points at the local Received, which is gone by the
    // time TearDown disposes the client.
    ASSERT_EQ(MIDIEndpointDispose(destination), 0);
    EXPECT_TRUE(destinations().empty());
    // The ref became invalid with the first dispose, so a second one reports an unknown endpoint.
    EXPECT_EQ(MIDIEndpointDispose(destination), kMIDIUnknownEndpoint);
}

TEST_F(MIDILoopbackTest, SentPacketsGoOutAtTheirStampOnTheLoopbackClock)
{
    MIDITimeStamp now = 1'000'000'000;
    // The clock stands still at 1,000,000,000 because nothing in the test changes the variable.
    // Send times can then be compared exactly.
    MIDILoopback::setClock([&] { return now; });
    EXPECT_EQ(MIDIGetCurrentHostTime(), now);
    const int synth = MIDILoopback::addDevice(QStringLiteral("Synth"));
    MIDILoopback::addPort(synth, QStringLiteral("In"), false, true);
    const MIDIEndpointRef in = MIDILoopback::endpoint(synth, 0);

    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIOutputPortCreate(client, QStringLiteral("out"), &port), 0);
    // Sized to the byte for two packets of three data bytes each, so that a third packet has no
    // room.
    std::vector<uint8_t> buffer(kMIDIPacketListHeaderSize + 2 * (kMIDIPacketHeaderSize + 3));
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    packet = MIDIPacketListAdd(list, buffer.size(), packet, 0, 3, reinterpret_cast<const uint8_t*>("\x90\x3C\x64"));
    // This stamp is 1,500,000,000, half a second ahead of the clock if it counts nanoseconds. The
    // packet before it has stamp 0, which means at once.
    packet = MIDIPacketListAdd(list, buffer.size(), packet, now + 500'000'000, 3,
                               reinterpret_cast<const uint8_t*>("\x80\x3C\x00"));
    ASSERT_TRUE(packet);
    // Even one byte needs a packet header as well, so it doesn't fit. The result is null and is
    // not stored, and the list keeps its two packets for the send below.
    EXPECT_FALSE(MIDIPacketListAdd(list, buffer.size(), packet, 0, 1, reinterpret_cast<const uint8_t*>("\xF8")))
        << "the list is full";
    ASSERT_EQ(MIDISend(port, in, list), 0);
    EXPECT_EQ(MIDISend(port, MIDILoopback::endpoint(synth, 3), list), kMIDIUnknownEndpoint);

    auto sent = MIDILoopback::sentPackets();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].destination, in);
    // Stamp 0 was replaced with the current clock value, 1,000,000,000. The later packet is listed
    // too, although its time has not come.
    EXPECT_EQ(sent[0].sendTime, now);
    EXPECT_EQ(sent[1].sendTime, now + 500'000'000);
    // The length is given because the last byte is zero. Without it QByteArray would stop at that
    // byte and hold two bytes.
    EXPECT_EQ(sent[1].bytes, QByteArray("\x80\x3C\x00", 3));

    // A flush drops only what has not gone out yet.
    ASSERT_EQ(MIDIFlushOutput(in), 0);
    sent = MIDILoopback::sentPackets();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].sendTime, now);
    ASSERT_EQ(MIDIPortDispose(port), 0);
}

TEST(SequencerEventCoding, EventsCarryMessagesAndSystemExclusiveRunsBothWays)
{
    // Each entry must survive as one event with its bytes unchanged. A note-on with velocity 0
    // must not turn into a note-off, and a system exclusive message without its closing F7 must
    // come back without one.
    const QList<QByteArray> cases = {
        QByteArray("\x90\x3C\x64", 3), QByteArray("\x80\x3C\x00", 3), QByteArray("\x9F\x3C\x00", 3),
        QByteArray("\xA1\x3C\x10", 3), QByteArray("\xB2\x07\x7F", 3), QByteArray("\xC3\x05", 2),
        QByteArray("\xD4\x40", 2), QByteArray("\xE5\x00\x40", 3), QByteArray("\xF1\x21", 2),
        QByteArray("\xF2\x10\x20", 3), QByteArray("\xF3\x05", 2), QByteArray("\xF6", 1),
        QByteArray("\xF8", 1), QByteArray("\xFA", 1), QByteArray("\xFC", 1), QByteArray("\xFF", 1),
        QByteArray("\xF0\x7E\x00\x06\x01\xF7", 6), QByteArray("\xF0\x41\x10", 3),
    };
    // One encoder and one decoder serve every case, so any state they keep carries over. The
    // unfinished system exclusive message comes last, which makes the run below start right after
    // it.
    SequencerEventEncoder encoder;
    SequencerEventDecoder decoder;
    for (const QByteArray& bytes : cases) {
        std::vector<uint8_t> decoded;
        int events = 0;
        encoder.encode(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                       [&](snd_seq_event_t& event) {
                           ++events;
                           EXPECT_TRUE(decoder.decode(event, decoded));
                           // The callback returns 0 for success. The test with a real sequencer
                           // returns 1 when its output fails.
                           return 0;
                       });
        EXPECT_EQ(events, 1) << bytes.toHex().constData();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(decoded.data()), qsizetype(decoded.size())), bytes)
            << bytes.toHex().constData();
    }
    // Several messages in one run each become an event of their own.
    std::vector<uint8_t> decoded;
    // Eleven bytes holding four messages of 3, 4, 1 and 3 bytes: a note-on, a closed system
    // exclusive message, a clock byte and a note-off. The length is needed because the run ends in
    // a zero byte.
    const QByteArray run("\x90\x3C\x64\xF0\x01\x02\xF7\xF8\x80\x3C\x00", 11);
    int events = 0;
    encoder.encode(reinterpret_cast<const uint8_t*>(run.constData()), size_t(run.size()), [&](snd_seq_event_t& e) {
        ++events;
        // The decoder appends to the vector, so after four events it holds the whole run and can
        // be compared in one go.
        decoder.decode(e, decoded);
        return 0;
    });
    EXPECT_EQ(events, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(decoded.data()), qsizetype(decoded.size())), run);
}

// Asks for both reading and writing, so a device node that exists but is closed to this user
// counts as no sequencer.
bool haveSequencer()
{
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

TEST(MIDIAlsaSequencer, WithoutASequencerTheClientIsRefusedAtOnceAndQuietly)
{
    if (haveSequencer())
        GTEST_SKIP() << "this machine has a sequencer (/dev/snd/seq)";
    ASSERT_TRUE(MIDILoopback::setActive(false));
    // alsa-lib prints its own error messages to stderr by default, so the test captures that
    // stream to see that a failed open stays silent.
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    MIDIClientRef client = 0;
    const OSStatus status = MIDIClientCreate(QStringLiteral("test"), {}, &client);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_GT(status, 0) << "a positive errno";
    EXPECT_EQ(client, 0u);
    EXPECT_EQ(printed, "");
    // A generous bound that tells an immediate refusal from waiting or retrying, without depending
    // on how fast the machine is.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
}

// alsa-lib is mapped when the first sequencer client is made (whether or not
// the machine has a sequencer), not when a program linking the MIDI layer
// starts, nor for a loopback client. The threadsafe style runs the check in a
// fresh process, before any other test has made a client.
TEST(MIDIAlsaSequencer, AlsaLibIsMappedOnFirstSequencerClientOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process can answer only with its exit code. It is 0 when the library was absent at
    // the start, a loopback client worked without it, the sequencer client gave the status this
    // machine calls for, and the library was mapped afterwards.
    EXPECT_EXIT(
        {
            const bool atStart = libraryMapped("libasound");
            MIDIClientRef client = 0;
            const bool loopback = MIDILoopback::setActive(true) &&
                                  MIDIClientCreate(QStringLiteral("test"), {}, &client) == 0 &&
                                  MIDIClientDispose(client) == 0 && !libraryMapped("libasound");
            MIDILoopback::setActive(false);
            client = 0;
            const OSStatus status = MIDIClientCreate(QStringLiteral("test"), {}, &client);
            const bool answered = haveSequencer() ? status == 0 : status > 0;
            std::exit(!atStart && loopback && answered && libraryMapped("libasound") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With snd-seq loaded (no sound card needed): a second sequencer client made
// here stands for a device whose ports come and go.
class MIDIAlsaSequencerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves the client at 0 and the device null, and TearDown still runs. That
        // is why TearDown tests both before closing them.
        if (!haveSequencer())
            GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq); load snd-seq to run";
        ASSERT_TRUE(MIDILoopback::setActive(false));
        // The client exists before the second sequencer client opens, so the ports that one makes
        // later reach it as setup changes.
        ASSERT_EQ(MIDIClientCreate(QStringLiteral("test"), [this](const MIDINotification&) { ++notifications; },
                                   &client),
                  0);
        ASSERT_EQ(snd_seq_open(&device, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
        snd_seq_set_client_name(device, "Sonavel Test Device");
        // The sequencer assigns this number. The tests need it to work out the ref they expect for
        // a port of the device.
        deviceClient = snd_seq_client_id(device);
    }
    void TearDown() override
    {
        if (device)
            snd_seq_close(device);
        if (client)
            MIDIClientDispose(client);
    }

    // Runs the main loop until `done`; the bound only turns a hang into a failure.
    template <class F>
    bool waitFor(F&& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            // Notifications arrive through the event loop, so a plain sleep would wait for
            // nothing. The short pause keeps the loop from using a whole core.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more after the loop, so a condition that comes true right at the time limit
        // still counts.
        return done();
    }

    // Compares the device name as well as the port name, because another client on the same
    // machine may have a port called "Keys". Returns 0 when nothing matches.
    MIDIEndpointRef findSource(const QString& name)
    {
        for (const MIDIEndpointRef ref : sources()) {
            MIDIDeviceRef dev = 0;
            QString portName, deviceName;
            MIDIObjectGetStringProperty(ref, kMIDIPropertyName, &portName);
            MIDIEndpointGetDevice(ref, &dev);
            MIDIObjectGetStringProperty(dev, kMIDIPropertyName, &deviceName);
            if (portName == name && deviceName == QStringLiteral("Sonavel Test Device"))
                return ref;
        }
        return 0;
    }

    MIDIClientRef client = 0;
    snd_seq_t* device = nullptr;
    int deviceClient = -1;
    std::atomic<int> notifications{0};
};

TEST_F(MIDIAlsaSequencerTest, PortsOfAnotherClientComeAndGoAndDeliverBytes)
{
    // Readable and open to subscription: these two capabilities let other clients listen to the
    // port, which makes it a source for the MIDI layer.
    const int port = snd_seq_create_simple_port(device, "Keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_GE(port, 0);
    ASSERT_TRUE(waitFor([&] { return notifications > 0; }));
    const MIDIEndpointRef source = findSource(QStringLiteral("Keys"));
    ASSERT_EQ(source, MIDIEndpointRef((deviceClient << 8) | port) + 1);
    EXPECT_EQ(integerProperty(source, kMIDIPropertyUniqueID), idFor("Sonavel Test Device:Keys"));

    Received received;
    MIDIPortRef in = 0;
    ASSERT_EQ(MIDIInputPortCreate(client, QStringLiteral("in"), received.proc(), &in), 0);
    ASSERT_EQ(MIDIPortConnectSource(in, source), 0);
    SequencerEventEncoder encoder;
    // A note-on of three bytes followed by a system exclusive message of six. The encoder makes
    // two events of them, which should arrive as two packets.
    const QByteArray bytes("\x90\x3C\x64\xF0\x7E\x00\x06\x01\xF7", 9);
    encoder.encode(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                   [&](snd_seq_event_t& event) {
                       // The event comes from our port, goes to whoever subscribed to it and
                       // bypasses the queues. The connection made above is that subscription.
                       snd_seq_ev_set_source(&event, port);
                       snd_seq_ev_set_subs(&event);
                       snd_seq_ev_set_direct(&event);
                       return snd_seq_event_output_direct(device, &event) < 0 ? 1 : 0;
                   });
    ASSERT_TRUE(waitFor([&] {
        // The lock is taken anew on each poll and released in between, so that the proc can add
        // packets while the test waits.
        const std::lock_guard guard(received.lock);
        return received.packets.size() >= 2;
    }));
    {
        const std::lock_guard guard(received.lock);
        EXPECT_EQ(received.packets[0].second, bytes.left(3));
        EXPECT_EQ(received.packets[1].second, bytes.mid(3));
        // The event was sent without a time of its own, so a stamp above 0 shows that the
        // receiving side supplied one.
        EXPECT_GT(received.packets[0].first, 0u);
    }

    // Earlier steps may have caused more than one notification, so the test waits for the count to
    // rise from here and not for a fixed number.
    const int before = notifications;
    snd_seq_delete_simple_port(device, port);
    ASSERT_TRUE(waitFor([&] { return notifications > before; }));
    EXPECT_EQ(findSource(QStringLiteral("Keys")), 0u);
    integerProperty(source, kMIDIPropertyOffline, kMIDIObjectNotFound);
    // Disposed before the local Received goes out of scope, since the proc still points at it.
    MIDIPortDispose(in);
}

}  // namespace
