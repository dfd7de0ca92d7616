// Manual check on a machine with sound: lists the devices the layer sees and
// plays a quiet sine through the default output for two seconds.
//   device_check            list
//   device_check --sine     list, then play
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// The sine is computed from the stream's sample position, so no phase is carried from one render
// call to the next. main prints the devices and returns unless asked to play. To play, it puts two
// processors and one connection into a stream, joins the sine's output bus to the hardware
// processor's input bus, and makes the hardware processor the render head. The stream is
// initialized before it is started.
class Sine : public QBLAudioProcessor {
public:
    QBL_CLASS(Sine)
    bool initializeForRender(QBLErrorRef* = nullptr) override
    {
        // With no output connection there is no rate to read, so 48000 stands in and render still
        // has a divisor.
        m_rate = outputConnection() ? outputConnection()->sampleRate() : 48000;
        return true;
    }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t k = 0; k < buffer.frames(); ++k) {
            // The division is done in double and only the time in seconds is narrowed. At 48000
            // Hz, sample 12000 is 0.25 s, or 110 whole cycles, so v is close to 0. The factor 0.1
            // keeps the peak 20 dB below full scale.
            const float v = 0.1f * std::sin(2 * float(M_PI) * 440.0f * float(double(info.sampleTime() + int64_t(k)) / m_rate));
            for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
                buffer.channel(c)[k] = v;
        }
    }

private:
    double m_rate = 48000;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto devices = QBLAudioDevice::devices();
    // If the device list could not be had, the empty fallback prints no rows and the check goes
    // on.
    for (const auto& d : devices.value_or(QBLAudioDevice::DeviceList{}))
        std::printf("%10u  %-50s in %2llu out %2llu  %6.0f Hz  %s\n", d->deviceID(), qPrintable(d->UID()),
                    (unsigned long long)d->numberOfInputChannels(), (unsigned long long)d->numberOfOutputChannels(),
                    d->sampleRate(), qPrintable(d->title()));
    const auto out = QBLAudioDevice::defaultOutputDevice();
    std::printf("default output: %s\n", out ? qPrintable(out->UID()) : "none");
    if (argc < 2 || QString::fromLocal8Bit(argv[1]) != QLatin1String("--sine"))
        return 0;

    auto stream = std::make_shared<QBLAudioStream>();
    auto sine = QBLAudioProcessor::create<Sine>();
    auto head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    stream->addProcessorsObject(sine);
    stream->addProcessorsObject(head);
    auto c = std::make_shared<QBLAudioConnection>();
    stream->addConnectionsObject(c);
    stream->connectOutputBus(sine->outputBuses().at(0), c);
    stream->connectInputBus(head->inputBuses().at(0), c);
    stream->setRenderHeadProcessor(head);
    QBLErrorRef error;
    // start is not tried once initialize has failed, and either one reports through the same
    // error.
    if (!stream->initialize(&error) || !stream->start(&error)) {
        std::printf("cannot play: %s\n", error ? qPrintable(error->localizedDescription()) : "");
        return 1;
    }
    std::printf("playing a 440 Hz sine on %s\n", qPrintable(head->device()->title()));
    // This thread only waits, so the sleep sets how long the tone lasts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stream->stop();
    return 0;
}
