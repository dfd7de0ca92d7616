// The controller on the ALSA sequencer. Without /dev/snd/seq (this machine,
// CI) only the refusal runs; with snd-seq loaded the ports are real and
// alsa-utils reads and writes them.

#include "platform/midi/MIDILoopback.h"
#include "project/core/QBLMIDIController.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// A device node that exists but cannot be both read and written counts as absent. The refusal test
// runs when this is false and the fixture's tests when it is true, so a machine runs one group or
// the other.
bool haveSequencer()
{
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

TEST(MIDISequencer, StartupWithoutASequencerFailsAtOnceWithTheErrno)
{
    if (haveSequencer())
        GTEST_SKIP() << "this machine has a sequencer (/dev/snd/seq)";
    // Startup itself is under test, so the controller has to be stopped and the loopback off
    // before it is called.
    QBLMIDIController::shutdown();
    ASSERT_TRUE(MIDILoopback::setActive(false));
    // The ALSA library prints its errors to stderr by default. The failure should reach the caller
    // through the error object alone, so the captured text has to be empty.
    testing::internal::CaptureStderr();
    QBLErrorRef error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(QBLMIDIController::startup(&error));
    // Five seconds is far more than a failed open needs; the bound catches a startup that waits or
    // retries.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(QBLMIDIController::isRunning());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("QBLMIDIErrorDomain"));
    // ENOENT is what opening a device node that does not exist reports, so the code is the
    // system's own error number.
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_TRUE(error->localizedDescription().startsWith(QStringLiteral("MIDI could not be started")));
}

class MIDISequencerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here returns before startup, and googletest then leaves out the test body but
        // still calls TearDown().
        if (!haveSequencer())
            GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq); load snd-seq to run";
        ASSERT_TRUE(MIDILoopback::setActive(false));
        QBLErrorRef error;
        ASSERT_TRUE(QBLMIDIController::startup(&error));
        controller = QBLMIDIController::sharedController();
    }
    void TearDown() override
    {
        // Our reference goes first so that it does not outlive the shutdown. After a skipped
        // SetUp() the pointer is empty and the reset does nothing.
        controller.reset();
        QBLMIDIController::shutdown();
    }

    // "client:port" of one of our endpoints, as alsa-utils names it.
    static QString address(const QBLMIDIEndpoint& endpoint)
    {
        // The endpoint ID is the reference plus one, and the reference holds the client above its
        // low eight bits and the port in them. ID 32770 gives 32769, which is 128 × 256 + 1, so
        // "128:1".
        const MIDIEndpointRef ref = endpoint.endpointID() - 1;
        return QStringLiteral("%1:%2").arg(ref >> 8).arg(ref & 0xFF);
    }

    std::shared_ptr<QBLMIDIController> controller;
};

// Keeps each message it receives. The lock lets midiInput() run on another thread while the test
// looks at the list.
class Collector : public QBLMIDIReceiver {
public:
    void midiInput(QBLMIDIEndpoint*, const QBLMIDIMessageRef& message) override
    {
        const std::lock_guard guard(lock);
        messages.push_back(message);
    }
    std::mutex lock;
    std::vector<QBLMIDIMessageRef> messages;
};

TEST_F(MIDISequencerTest, AconnectListsOurVirtualPorts)
{
    ASSERT_TRUE(controller->addVirtualOutputWithName(QStringLiteral("Sonavel Test Out"), 11));
    ASSERT_TRUE(controller->addVirtualInputWithName(QStringLiteral("Sonavel Test In"), 12));
    // An outside tool does the listing, so the names are checked as other programs see them and
    // not as the controller reports them.
    const QByteArray listing = runToolForOutput(QStringLiteral("aconnect"), {QStringLiteral("-l")});
    EXPECT_TRUE(listing.contains("Sonavel Test Out")) << listing.constData();
    EXPECT_TRUE(listing.contains("Sonavel Test In")) << listing.constData();
    // The client that owns the ports carries the application's name.
    EXPECT_TRUE(listing.contains(QCoreApplication::applicationName().toUtf8())) << listing.constData();
    EXPECT_FALSE(listing.contains("QBMIDIInput")) << "private ports stay hidden";
}

TEST_F(MIDISequencerTest, AseqdumpReadsWhatOurVirtualOutputPublishes)
{
    ASSERT_TRUE(controller->addVirtualOutputWithName(QStringLiteral("Sonavel Dump"), 21));
    auto output = std::dynamic_pointer_cast<QBLMIDIVirtualOutput>(controller->virtualOutputs()->endpoints()[0]);
    ASSERT_TRUE(output->start());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dump.txt"));
    // aseqdump runs until it is stopped; a shell gives it a second.
    const QString script = QStringLiteral("timeout 2 aseqdump -p %1 > %2").arg(address(*output), log);
    // runTool() holds its caller until the shell ends, so it needs a thread of its own for the
    // test to send in the meantime. The script is captured by reference and has to outlive that
    // thread.
    std::thread dump([&] { runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}); });
    // The sequencer delivers to ports already connected, so anything sent before aseqdump has
    // subscribed would be lost. 700 ms gives it time to connect and still falls well inside its
    // two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto on = QBLMIDIMessage::message<QBLMIDINoteOnMessage>();
    on->setNote(60);
    on->setVelocity(100);
    ASSERT_TRUE(output->sendMessage(on));
    // A system exclusive message has no fixed length and so tests a different path from the note.
    // fromHex() skips the blank in the text.
    ASSERT_TRUE(output->sendMessage(QBLMIDIMessage::messageWithData(QByteArray::fromHex("f07e0006 01f7"), 0)));
    // The file is complete only when the shell has ended, so the join comes before the reading.
    dump.join();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("Note on")) << text.constData();
    EXPECT_TRUE(text.contains("60, velocity 100")) << text.constData();
    EXPECT_TRUE(text.contains("System exclusive")) << text.constData();
}

TEST_F(MIDISequencerTest, AplaymidiPlaysAFileIntoOurVirtualInputMessageForMessage)
{
    ASSERT_TRUE(controller->addVirtualInputWithName(QStringLiteral("Sonavel Play"), 31));
    auto input = std::dynamic_pointer_cast<QBLMIDIVirtualInput>(controller->virtualInputs()->endpoints()[0]);
    Collector collector;
    // Registered before aplaymidi starts, so that the first event cannot slip by.
    ASSERT_TRUE(input->addReceiver(&collector));
    // A format-0 file: note on, controller, program change, note off.
    const QByteArray events = QByteArray::fromHex("00903c64" "00b00740" "00c005" "10803c00" "00ff2f00");
    // MThd with its length of 6, then format 0, one track and 96 ticks to a quarter note, then the
    // name of the track chunk, MTrk. Its length has to follow directly.
    QByteArray file = QByteArray::fromHex("4d546864000000060000000100604d54726b");
    // The chunk length is four bytes with the highest first, so it is written by shifts and not
    // copied from memory. The events are 19 bytes long.
    const quint32 length = quint32(events.size());
    file.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    file.append(events);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.mid"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    EXPECT_EQ(runTool(QStringLiteral("aplaymidi"), {QStringLiteral("-p"), address(*input), path}), 0);
    // An upper limit for a slow machine; the loop ends as soon as four messages are there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QStringList got;
    while (std::chrono::steady_clock::now() < end) {
        {
            // The inner block frees the lock before the sleep. Held through it, the lock would
            // keep midiInput() waiting.
            const std::lock_guard guard(collector.lock);
            if (collector.messages.size() >= 4)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        const std::lock_guard guard(collector.lock);
        for (const auto& m : collector.messages)
            got.push_back(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(m->bytes()), m->length()).toHex(' ')));
    }
    // The collector is a local object and the input keeps only its address, so it is taken off
    // before it is destroyed.
    input->removeReceiver(&collector);
    // aplaymidi may end with "all notes off" controllers of its own.
    ASSERT_GE(got.size(), 4);
    // The file's events have to arrive first and in order, and the program change keeps its two
    // bytes.
    EXPECT_EQ(got.mid(0, 4), (QStringList{"90 3c 64", "b0 07 40", "c0 05", "80 3c 00"}));
}

}  // namespace
