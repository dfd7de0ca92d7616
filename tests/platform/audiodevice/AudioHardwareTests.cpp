/*
 * Exercises the null audio devices through AudioHardware: listing, properties, IO procs,
 * listeners, and devices that come and go. A typical test registers a callback, starts the device,
 * waits with a bound for cycles or notifications, then stops and checks what the callback
 * recorded. The devices are shared by the whole process, so settings made by one test must be
 * undone for the next, and a callback must be out of use before the locals it points to are gone.
 * PortAudio is switched off at static initialisation; the one test that needs it runs in a child
 * process with its own environment.
 */
#include "platform/audiodevice/AudioHardware.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Tests never touch a sound card.
const bool g_nullOnly = [] {
    // Runs as a side effect of initialising the constant, ahead of the test bodies; the returned
    // true only gives the first test something to assert.
    AudioHardware::setPortAudioEnabled(false);
    return true;
}();

// Stands in for a program playing sound: io adds a constant to every sample and counts its calls.
// The flags and the counter are atomic because the test thread reads them while cycles run; value
// is plain and has to be set before the device starts.
struct Client {
    float value = 0;
    std::atomic<int> cycles{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> calledAfterStop{false};
    static OSStatus io(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                       AudioBufferList* out, const AudioTimeStamp*, void* data)
    {
        // data is the Client address given to createIOProcID, so the Client must outlive its IO
        // proc.
        auto* self = static_cast<Client*>(data);
        // The test sets stopped once the stop call has returned, so a call that finds it set came
        // too late.
        if (self->stopped)
            self->calledAfterStop = true;
        // A missing output list is skipped, and a buffer of zero bytes passes through the inner
        // loop untouched.
        for (uint32_t b = 0; out && b < out->mNumberBuffers; ++b) {
            auto* p = static_cast<float*>(out->mBuffers[b].mData);
            // Adds instead of assigning, so clients share one buffer: 0.25 and 0.5 give 0.75. That
            // is right only if the buffer was cleared before the first client of the cycle.
            for (uint32_t i = 0; i < out->mBuffers[b].mDataByteSize / sizeof(float); ++i)
                p[i] += self->value;
        }
        // Counted after the samples are written, so a test that sees the count rise knows that
        // cycle's output is complete.
        ++self->cycles;
        return 0;
    }
};

// Until `done`; the bound only turns a hang into a failure.
void waitFor(const std::function<bool()>& done)
{
    // Returns nothing on a timeout, so callers check the condition again afterwards. The steady
    // clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class NullDeviceTest : public ::testing::Test {
protected:
    // Puts the first null output back to no hooks and a default configuration, whichever way the
    // test ended. It runs after the locals of the test body are gone, so a hook that captures them
    // needs the device stopped before the body returns.
    void TearDown() override
    {
        AudioHardware::setNullDeviceHooks(AudioHardware::nullOutputDevice(), nullptr, nullptr);
        AudioHardware::configureNullDevice(AudioHardware::nullOutputDevice(), {});
    }
};

}  // namespace

TEST_F(NullDeviceTest, ListsTheNullDevicesWithStableIdentifiers)
{
    ASSERT_TRUE(g_nullOnly);
    std::vector<AudioObjectID> ids;
    ASSERT_EQ(AudioHardware::devices(ids), 0);
    const AudioObjectID out = AudioHardware::nullOutputDevice();
    const AudioObjectID in = AudioHardware::nullInputDevice();
    // The order counts here too: output first, then input. Devices added later are expected after
    // these two.
    EXPECT_EQ(ids, (std::vector<AudioObjectID>{out, in}));
    QString uid, name;
    ASSERT_EQ(AudioHardware::uid(out, uid), 0);
    ASSERT_EQ(AudioHardware::name(out, name), 0);
    // The identifier is made of the prefix and the device name, so it stays the same from run to
    // run, unlike an ID that was merely handed out.
    EXPECT_EQ(uid, "Null:Null Output");
    EXPECT_EQ(name, "Null Output");
    EXPECT_EQ(out, AudioHardware::deviceIDForUID(uid));
    // In Core Audio's numbering 0 is the unknown object and 1 the system object, so a device must
    // lie above both.
    EXPECT_GT(out, 1u);
    AudioObjectID def = 0;
    AudioHardware::defaultOutputDevice(def);
    EXPECT_EQ(def, out);
    AudioHardware::defaultInputDevice(def);
    EXPECT_EQ(def, in);

    std::vector<uint32_t> streams;
    EXPECT_EQ(AudioHardware::streamConfiguration(out, kAudioObjectPropertyScopeOutput, streams), 0);
    EXPECT_EQ(streams, std::vector<uint32_t>{2});
    // streams still holds the {2} of the call before, so finding it empty shows that the call
    // replaces the old content instead of appending to it.
    EXPECT_EQ(AudioHardware::streamConfiguration(out, kAudioObjectPropertyScopeInput, streams), 0);
    EXPECT_TRUE(streams.empty());

    // What Linux lacks answers as a device without the property.
    std::vector<uint32_t> sources;
    int32_t pid = 0;
    QString app;
    EXPECT_EQ(AudioHardware::dataSources(out, kAudioObjectPropertyScopeOutput, sources), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(AudioHardware::hogModeOwner(out, pid), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(AudioHardware::configurationApplication(out, app), kAudioHardwareUnknownPropertyError);
    // An ID that no device has is a different error from a property that a real device lacks.
    EXPECT_EQ(AudioHardware::name(12345, name), kAudioHardwareBadDeviceError);
}

TEST_F(NullDeviceTest, ClientsAddIntoAClearedBufferAtTheConfiguredSplitAndSizes)
{
    const AudioObjectID dev = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    // Three buffers per cycle, the middle one without channels, to show that an empty stream keeps
    // its place in the list.
    c.streams = {2, 0, 6};
    // Cycles are to alternate between 100 and 300 frames, which the last loop of the test checks.
    c.callbackFrames = {100, 300};
    ASSERT_EQ(AudioHardware::configureNullDevice(dev, c), 0);
    std::mutex lock;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> channels;
    int both = 0;
    bool onlySums = true;
    // The hook sees the output once the clients have added to it. It shares the captured locals
    // with the test thread, hence the lock on both sides.
    AudioHardware::setNullDeviceHooks(dev, nullptr, [&](AudioBufferList*, const AudioBufferList* out, const AudioTimeStamp&) {
        std::lock_guard l(lock);
        // Keeps the layout of the latest cycle only.
        channels.clear();
        for (uint32_t b = 0; b < out->mNumberBuffers; ++b) {
            channels.push_back(out->mBuffers[b].mNumberChannels);
            // Exact comparison works because 0.25, 0.5 and 0.75 have exact float values. 0.5 is
            // left out on purpose: the second client starts last and stops first, so it is never
            // alone. A buffer that was not cleared would show sums such as 1.0 or 1.5.
            const auto* p = static_cast<const float*>(out->mBuffers[b].mData);
            const uint32_t n = out->mBuffers[b].mDataByteSize / sizeof(float);
            for (uint32_t i = 0; i < n; ++i)
                onlySums = onlySums && (p[i] == 0.75f || p[i] == 0.25f || p[i] == 0.0f);
            // Counts buffers, not cycles: a cycle with both clients adds two, one for the
            // 2-channel and one for the 6-channel buffer. The test on n comes first so that the
            // empty buffer is not read.
            both += n && p[0] == 0.75f;
        }
        // Frames from bytes: 100 frames of two 4-byte channels are 800 bytes, and 800 / 4 / 2 is
        // 100 again.
        sizes.push_back(out->mBuffers[0].mDataByteSize / sizeof(float) / 2);
    });
    Client a, b;
    a.value = 0.25f;
    b.value = 0.5f;
    AudioDeviceIOProcID pa = nullptr, pb = nullptr;
    ASSERT_EQ(AudioHardware::createIOProcID(dev, &Client::io, &a, pa), 0);
    ASSERT_EQ(AudioHardware::createIOProcID(dev, &Client::io, &b, pb), 0);
    ASSERT_EQ(AudioHardware::deviceStart(dev, pa), 0);
    ASSERT_EQ(AudioHardware::deviceStart(dev, pb), 0);
    waitFor([&] { return a.cycles > 6 && b.cycles > 6; });
    // The last started stops first: cycles between the two stops have the
    // first client alone, as those between the two starts had.
    AudioHardware::deviceStop(dev, pb);
    AudioHardware::deviceStop(dev, pa);
    // Set only after both stops have returned, since calls up to then are legitimate.
    a.stopped = b.stopped = true;
    EXPECT_FALSE(AudioHardware::isRunning(dev));
    // Gives a late call time to show itself: 300 frames at 48000 last 6.25 ms, so several cycles
    // would fit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(a.calledAfterStop);
    AudioHardware::destroyIOProcID(dev, pa);
    AudioHardware::destroyIOProcID(dev, pb);

    std::lock_guard l(lock);
    // Never a stale sample: one client alone, or both summed, or silence
    // where a cycle met a start or stop changing the clients.
    EXPECT_TRUE(onlySums);
    // At two buffers per cycle this takes at least three cycles with both clients.
    EXPECT_GT(both, 4);
    EXPECT_EQ(channels, (std::vector<uint32_t>{2, 0, 6}));
    ASSERT_GE(sizes.size(), 4u);
    // Neighbouring cycles must differ in size, also across the start and stop of the second
    // client.
    for (size_t i = 1; i < sizes.size(); ++i)
        EXPECT_NE(sizes[i], sizes[i - 1]);
}

TEST_F(NullDeviceTest, RateChangeRestartsTheCyclesAndTellsTheListeners)
{
    const AudioObjectID dev = AudioHardware::nullOutputDevice();
    struct Heard {
        std::mutex lock;
        std::condition_variable cv;
        std::vector<uint32_t> selectors;
        std::thread::id thread;
    } heard;
    // Captures nothing, so it converts to a plain function pointer; the state arrives through
    // data. Removal later names the same function and data as the registration.
    auto listener = [](AudioObjectID, uint32_t n, const AudioObjectPropertyAddress* a, void* data) -> OSStatus {
        auto* h = static_cast<Heard*>(data);
        std::lock_guard l(h->lock);
        for (uint32_t i = 0; i < n; ++i)
            h->selectors.push_back(a[i].mSelector);
        h->thread = std::this_thread::get_id();
        h->cv.notify_all();
        return 0;
    };
    const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeWildcard,
                                          kAudioObjectPropertyElementWildcard};
    ASSERT_EQ(AudioHardware::addPropertyListener(dev, rate, listener, &heard), 0);
    Client a;
    AudioDeviceIOProcID p = nullptr;
    ASSERT_EQ(AudioHardware::createIOProcID(dev, &Client::io, &a, p), 0);
    ASSERT_EQ(AudioHardware::deviceStart(dev, p), 0);
    // A refused rate must not be announced either: the list checked below holds exactly one
    // selector, that of the change to 44100.
    EXPECT_EQ(AudioHardware::setNominalSampleRate(dev, 7000), kAudioDeviceUnsupportedFormatError);
    ASSERT_EQ(AudioHardware::setNominalSampleRate(dev, 44100), 0);
    double r = 0;
    AudioHardware::nominalSampleRate(dev, r);
    EXPECT_EQ(r, 44100);
    {
        std::unique_lock l(heard.lock);
        // The predicate covers a notification that arrived before the wait began.
        ASSERT_TRUE(heard.cv.wait_for(l, std::chrono::seconds(20), [&] { return !heard.selectors.empty(); }));
        EXPECT_EQ(heard.selectors, std::vector<uint32_t>{kAudioDevicePropertyNominalSampleRate});
        // Listeners are called on another thread, not from inside the setter, so a listener has to
        // lock what it shares.
        EXPECT_NE(heard.thread, std::this_thread::get_id());
    }
    // The device is not started again here: further cycles show that the running client survived
    // the change of rate.
    const int before = a.cycles;
    waitFor([&] { return a.cycles > before + 2; });
    EXPECT_GT(a.cycles, before + 2);
    // The IO proc is destroyed without a stop, and before the Client it points to goes out of
    // scope.
    AudioHardware::destroyIOProcID(dev, p);
    AudioHardware::removePropertyListener(dev, rate, listener, &heard);
    heard.selectors.clear();
    // A real change, from 44100, so a listener that was still registered would hear it.
    AudioHardware::setNominalSampleRate(dev, 48000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard l(heard.lock);
    EXPECT_TRUE(heard.selectors.empty());
}

TEST_F(NullDeviceTest, ASecondNullOutputComesAndGoesAsADeviceListChange)
{
    struct Heard {
        std::mutex lock;
        std::condition_variable cv;
        int changes = 0;
    } heard;
    auto listener = [](AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void* data) -> OSStatus {
        auto* h = static_cast<Heard*>(data);
        std::lock_guard l(h->lock);
        ++h->changes;
        h->cv.notify_all();
        return 0;
    };
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    ASSERT_EQ(AudioHardware::addPropertyListener(kAudioObjectSystemObject, devices, listener, &heard), 0);
    // n counts all changes since registration, not those since the last call: 1 and 2 for the
    // first add and removal, 3 and 4 for the second pair.
    const auto waitForChanges = [&](int n) {
        std::unique_lock l(heard.lock);
        return heard.cv.wait_for(l, std::chrono::seconds(20), [&] { return heard.changes >= n; });
    };
    const AudioObjectID out = AudioHardware::nullOutputDevice();
    const AudioObjectID in = AudioHardware::nullInputDevice();

    const AudioObjectID second = AudioHardware::addNullOutputDeviceForTesting("Second Output");
    EXPECT_TRUE(waitForChanges(1));
    std::vector<AudioObjectID> ids;
    AudioHardware::devices(ids);
    EXPECT_EQ(ids, (std::vector<AudioObjectID>{out, in, second}));
    QString uid;
    ASSERT_EQ(AudioHardware::uid(second, uid), 0);
    EXPECT_EQ(uid, "Null:Second Output");
    AudioObjectID def = 0;
    AudioHardware::defaultOutputDevice(def);
    EXPECT_EQ(def, out);

    Client a;
    AudioDeviceIOProcID p = nullptr;
    ASSERT_EQ(AudioHardware::createIOProcID(second, &Client::io, &a, p), 0);
    ASSERT_EQ(AudioHardware::deviceStart(second, p), 0);
    waitFor([&] { return a.cycles > 2; });
    EXPECT_GT(a.cycles, 2);
    // Removed while its client is running, with no stop before it; the client must not be called
    // once this returns.
    AudioHardware::removeNullOutputDeviceForTesting(second);
    a.stopped = true;
    EXPECT_TRUE(waitForChanges(2));
    AudioHardware::devices(ids);
    EXPECT_EQ(ids, (std::vector<AudioObjectID>{out, in}));
    EXPECT_EQ(AudioHardware::uid(second, uid), kAudioHardwareBadDeviceError);
    EXPECT_EQ(AudioHardware::deviceStop(second, p), kAudioHardwareBadDeviceError);
    // Asking a device that is gone whether it runs answers false, where the calls above return an
    // error.
    EXPECT_FALSE(AudioHardware::isRunning(second));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(a.calledAfterStop);

    // The first null output stays; the same name comes back under its ID.
    AudioHardware::removeNullOutputDeviceForTesting(out);
    EXPECT_EQ(AudioHardware::addNullOutputDeviceForTesting("Second Output"), second);
    EXPECT_TRUE(waitForChanges(3));
    AudioHardware::removeNullOutputDeviceForTesting(second);
    EXPECT_TRUE(waitForChanges(4));
    AudioHardware::devices(ids);
    EXPECT_EQ(ids, (std::vector<AudioObjectID>{out, in}));
    // Must happen before heard goes out of scope, as the registration holds its address.
    AudioHardware::removePropertyListener(kAudioObjectSystemObject, devices, listener, &heard);
}

namespace {

// How often the device-control thread has gone to sleep and woken, from the
// kernel's count; -1 while there is no such thread.
long controlThreadSwitches()
{
    // Each thread has a directory here, with its name in comm. Linux keeps at most 15 characters
    // of a name, and this one fits.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "AudioControl")
            continue;
        std::ifstream status(task.path() / "status");
        // Matches only at the start of the line, which keeps nonvoluntary_ctxt_switches out. The
        // number follows the colon and a tab, and stol skips the tab.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

}  // namespace

// Stopped, the devices wake nothing: the control thread sleeps until a
// change is announced (only PortAudio's devices, absent here, are polled).
TEST_F(NullDeviceTest, TheControlThreadSleepsUntilAChangeIsAnnounced)
{
    auto listener = [](AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void*) -> OSStatus { return 0; };
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    ASSERT_EQ(AudioHardware::addPropertyListener(kAudioObjectSystemObject, devices, listener, nullptr), 0);
    waitFor([] { return controlThreadSwitches() >= 0; });
    // Changes announced by earlier tests may still be on their way on a
    // loaded machine: the thread is quiet once a fifth of a second passes
    // without it waking.
    long before = controlThreadSwitches();
    // At most 100 rounds of 200 ms, so about 20 seconds for a thread that does not settle.
    for (int settled = 0; settled < 100; ++settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = controlThreadSwitches();
        if (now == before)
            break;
        before = now;
    }
    // With no such thread both readings are -1 and the loop ends at once as if settled; this
    // catches that case.
    ASSERT_GE(before, 0);
    // Longer than the interval at which PortAudio's devices are polled.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    // Equality is strict on purpose: a single wake-up and return to sleep raises the count.
    EXPECT_EQ(controlThreadSwitches(), before);
    // An announced change still wakes it.
    const AudioObjectID second = AudioHardware::addNullOutputDeviceForTesting("Waking Output");
    waitFor([&] { return controlThreadSwitches() > before; });
    EXPECT_GT(controlThreadSwitches(), before);
    AudioHardware::removeNullOutputDeviceForTesting(second);
    AudioHardware::removePropertyListener(kAudioObjectSystemObject, devices, listener, nullptr);
}

// With PortAudio on, its device list is read again when the system's sound
// device nodes come or go (the folder itself too, as with a first card), and
// never on a timer. In a child, whose PortAudio sees an empty ALSA
// configuration and no JACK server, so no card is touched.
TEST(DeviceFolder, TheListIsReadAgainOnlyWhenTheDeviceNodesChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("asound.conf")));
    // Only a null PCM: nothing for PortAudio to open.
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("pcm.!default { type null }\npcm.null { type null }\nctl.!default { type hw card 0 }\n");
    config.close();
    // Runs this same test program again, limited to the child test. The snd folder is named but
    // not created, because its appearance is the first change the child makes.
    ChildProcess child(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                       {QStringLiteral("--gtest_filter=DeviceFolderChild.*")},
                       {QStringLiteral("SONAVEL_TEST_DEVICE_FOLDER_CHILD=1"),
                        QStringLiteral("SONAVEL_SOUND_DEVICE_FOLDER=") + dir.filePath(QStringLiteral("snd")),
                        QStringLiteral("ALSA_CONFIG_PATH=") + config.fileName(), QStringLiteral("JACK_NO_START_SERVER=1")},
                       {}, true);
    // Well above the child's longest course: a sleep of 5.5 seconds and two waits of up to 20 make
    // 45.5.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // An exit code of 0 would also come from a skipped test, so a printed line has to show that
    // the body ran to one of its ends.
    EXPECT_TRUE(output.contains("device folder: ok") || output.contains("no PortAudio")) << output.constData();
}

TEST(DeviceFolderChild, ReadsAgainOnChanges)
{
    // Skips in an ordinary run, where PortAudio has to stay off.
    if (qgetenv("SONAVEL_TEST_DEVICE_FOLDER_CHILD") != "1")
        GTEST_SKIP();
    AudioHardware::setPortAudioEnabled(true);
    std::vector<AudioObjectID> ids;
    ASSERT_EQ(AudioHardware::devices(ids), 0);
    // PortAudio can be off even after the request above; there is nothing to watch then, and the
    // parent accepts this line as an answer.
    if (!AudioHardware::isPortAudioEnabled()) {
        std::printf("no PortAudio\n");
        return;
    }
    const QString folder = qEnvironmentVariable("SONAVEL_SOUND_DEVICE_FOLDER");
    // Taken after the first listing, so only later reads count as changes.
    const uint64_t start = AudioHardware::deviceListReadsForTesting();
    // Longer than any poll's interval would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_EQ(AudioHardware::deviceListReadsForTesting(), start);
    // The folder comes (a first card), then a node in it.
    ASSERT_TRUE(QDir().mkpath(folder));
    waitFor([&] { return AudioHardware::deviceListReadsForTesting() > start; });
    EXPECT_GT(AudioHardware::deviceListReadsForTesting(), start);
    const uint64_t made = AudioHardware::deviceListReadsForTesting();
    // Named as ALSA names a playback node (card 0, device 0). An ordinary file will do, as its
    // appearance in the folder is what is tested.
    QFile node(folder + QStringLiteral("/pcmC0D0p"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    waitFor([&] { return AudioHardware::deviceListReadsForTesting() > made; });
    EXPECT_GT(AudioHardware::deviceListReadsForTesting(), made);
    // Printed only if no check failed, since the parent takes the line as proof of success.
    if (!::testing::Test::HasFailure())
        std::printf("device folder: ok\n");
    std::fflush(stdout);
}
