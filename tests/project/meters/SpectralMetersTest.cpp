// The spectrogram and the spectrograph rendered offline: their band tables,
// framing, colouring and ballistics, and their band values beside numpy's
// transform of the same samples.

#include "project/meters/MeterClock.h"
#include "project/meters/FrequencyBandAnalysis.h"
#include "project/meters/SpectrogramAudioProcessor.h"
#include "project/meters/SpectrographAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Builds a spectrogram or spectrograph, feeds it a signal computed from sample time and channel,
// pulls blocks offline and compares what the meter reports with expected numbers. Each test takes
// the same path: a meter gets its settings, is wrapped in a chain that is initialized, frames are
// pulled from the head, and then the picture, the displayed magnitudes or the raw result
// magnitudes are read. Results change only when a whole analysis frame has been collected, so the
// pull sizes are chosen around the frame length that belongs to each speed. The spectrograph's
// display also moves between analyses, which is why the timing tests install a clock they set by
// hand. The last tests take their samples from sox and compare one frame with an independent numpy
// calculation.
template <class T>
std::shared_ptr<T> spectral(const QString& speed, const QString& resolution)
{
    auto meter = QBLAudioProcessor::create<T>();
    meter->setEnabled(true);
    meter->setValue(speed, "speed");
    meter->setValue(resolution, "resolution");
    // Only the spectrograph is given ballistics here. The check is made at compile time, so the
    // spectrogram instance contains no such call.
    if constexpr (std::is_same_v<T, SpectrographAudioProcessor>)
        meter->setValue("vu", "ballistics");
    return meter;
}

ProcessorChain chainFor(const std::shared_ptr<QBLAudioProcessor>& meter, double rate, uint64_t channels,
                        std::function<float(int64_t, uint64_t)> signal, uint64_t maxFrames = 1024)
{
    // The signal must be in place before anything is pulled. An empty function is accepted too and
    // plays as silence, which the table and colour tests use.
    ProcessorChain chain = makeProcessorChain(meter, rate, channels, maxFrames);
    chain.generator->record = false;
    chain.generator->signal = std::move(signal);
    EXPECT_TRUE(chain.stream->initialize());
    return chain;
}

std::function<float(int64_t, uint64_t)> sine(double frequency, double rate, float amplitude = 0.5f)
{
    // The parameters are captured by value because the lambda outlives this call. The phase comes
    // from the absolute sample time, so it runs on unbroken across blocks, and the channel is
    // ignored, so all channels carry identical samples.
    return [=](int64_t t, uint64_t) { return amplitude * float(std::sin(2 * M_PI * frequency * double(t) / rate)); };
}

uint64_t bandHolding(const SpectralBands& bands, float frequency)
{
    // Bands are half open, so a frequency on a shared edge belongs to the upper band alone. When
    // no band holds the frequency the result is count(), which is not a valid index.
    for (uint64_t i = 0; i < bands.count(); ++i)
        if (bands.lowerEdge(i) <= frequency && frequency < bands.upperEdge(i))
            return i;
    return bands.count();
}

}  // namespace

TEST(SpectralMeters, BandTablesFollowRateAndResolution)
{
    struct Case {
        double rate;
        const char* resolution;
        int spectrogramRows;
        int spectrographBands;
    };
    // The spectrograph counts follow round(perOctave * log2(nyquist / base)), with a base of about
    // 1.022 Hz. At 44100 Hz that is 14.397 octaves, so 1/3oct gives 43.19, hence 43, and 1/12oct
    // gives 172.76, hence 173. At 48000 Hz 1/3oct gives 43.56 and rounds up to 44.
    for (const Case& c : {Case{44100, "1/3oct", 30, 43}, Case{44100, "1/48oct", 483, 691}, Case{48000, "1/3oct", 31, 44},
                          Case{48000, "1/48oct", 489, 697}, Case{44100, "1/12oct", 121, 173},
                          Case{48000, "1/24oct", 244, 348}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.resolution);
        auto gram = spectral<SpectrogramAudioProcessor>("medium", c.resolution);
        ProcessorChain a = chainFor(gram, c.rate, 1, {});
        // The picture is 64 columns wide whatever the rate; only its height follows the band
        // table.
        EXPECT_EQ(gram->bitmapSize(), QSize(64, c.spectrogramRows));
        auto graph = spectral<SpectrographAudioProcessor>("medium", c.resolution);
        ProcessorChain b = chainFor(graph, c.rate, 1, {});
        EXPECT_EQ(graph->magnitudes().size(), size_t(c.spectrographBands));
    }
    // The first band begins at the base frequency and is a third of an octave wide: 1.022 *
    // 2^(1/3) is 1.288. The last edge may not pass the Nyquist frequency, even where the count was
    // rounded up.
    const SpectralBands lowest(44100, 32768, 3, float(SpectrographAudioProcessor::BaseFrequency));
    EXPECT_NEAR(lowest.lowerEdge(0), 1.022, 1e-3);
    EXPECT_NEAR(lowest.upperEdge(0), 1.288, 1e-3);
    EXPECT_LE(lowest.upperEdge(lowest.count() - 1), 22050.0f);

    // A narrow band inside one bin reads that bin scaled by the square root
    // of the part of the bin it covers.
    std::vector<float> magnitudes(16385);
    // Each bin holds a different value, so the folded result shows which bin was read: a 2 can
    // only come from bin 1.
    for (size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = float(k + 1);
    std::vector<float> out(lowest.count());
    lowest.fold(magnitudes.data(), out.data());
    const float binWidth = 44100.0f / 32768;
    // Bins are 1.3458 Hz wide and centred on their multiples, so bin 1 spans 0.673 to 2.019 Hz and
    // contains the whole band from 1.022 to 1.288 Hz. The band covers 0.198 of the bin, the root
    // of which is 0.445. The division by 32768 is the scaling by frame length that fold applies.
    EXPECT_FLOAT_EQ(out[0], 2 * std::sqrt((lowest.upperEdge(0) - lowest.lowerEdge(0)) / binWidth) / 32768);
}

TEST(SpectralMeters, EveryResolutionAndSpeedReachesTheNyquistBinSafely)
{
    // The top band's upper bin is the Nyquist bin at some of these: it reads
    // the Nyquist term (the address sanitizer watches the rest).
    const char* const speeds[] = {"veryFast", "verySlow"};
    const char* const resolutions[] = {"1/3oct", "1/6oct", "1/12oct", "1/24oct", "1/48oct"};
    // Samples that flip sign every time are a tone at exactly half the sample rate, so the energy
    // lies at the very end of the spectrum.
    auto alternating = [](int64_t t, uint64_t) { return t % 2 ? 0.5f : -0.5f; };
    int reachingNyquist = 0;
    for (double rate : {44100.0, 48000.0})
        for (const char* resolution : resolutions) {
            SCOPED_TRACE(testing::Message() << rate << " " << resolution);
            auto gram = spectral<SpectrogramAudioProcessor>(speeds[0], resolution);
            auto graph = spectral<SpectrographAudioProcessor>(speeds[0], resolution);
            ProcessorChain a = chainFor(gram, rate, 1, alternating);
            ProcessorChain b = chainFor(graph, rate, 1, alternating);
            // The same meters go through both speeds, so the switch between frame lengths is
            // exercised as well. 32768 frames are enough for one complete spectrograph analysis at
            // the slowest speed.
            for (const char* speed : speeds) {
                gram->setSpeed(speed);
                graph->setSpeed(speed);
                a.head->pullFrames(32768, {1024});
                b.head->pullFrames(32768, {1024});
            }
            const auto values = graph->resultMagnitudes();
            ASSERT_FALSE(values.empty());
            // This layout repeats the slowest spectrograph setup, the one in force after the loop,
            // to learn which bin the top band ends in. At 48000 Hz and 1/3oct the count rounds up
            // from 43.56 to 44, so the top edge is held at 24000 Hz and lands in bin 16384.
            const SpectralBands layout(rate, 32768, graph->resolutionValue(), float(SpectrographAudioProcessor::BaseFrequency));
            if (layout.highestBin(layout.count() - 1) == 32768 / 2) {
                ++reachingNyquist;
                EXPECT_GT(values.back(), 1e-3f);  // the whole signal is at the Nyquist frequency
            }
            for (float v : values)
                ASSERT_TRUE(std::isfinite(v));
            for (float v : gram->resultMagnitudes())
                ASSERT_TRUE(std::isfinite(v));
        }
    // Without this count the Nyquist check above could be skipped for every combination and the
    // test would still pass.
    EXPECT_GT(reachingNyquist, 0);
}

TEST(SpectralMeters, NothingIsMeasuredWithoutACompleteState)
{
    for (const QString& name : {QStringLiteral("SpectrogramAudioProcessor"), QStringLiteral("SpectrographAudioProcessor")}) {
        SCOPED_TRACE(name.toStdString());
        // Created by class name, the meter starts without the speed, resolution and ballistics
        // that the helper would have set. Pulling frames in this state has to work, and the
        // settings must not invent values for the absent keys.
        auto meter = QBLAudioProcessor::processorOfClass(name);
        meter->setValue(true, "enabled");
        ProcessorChain chain = chainFor(meter, 48000, 2, sine(1000, 48000));
        chain.head->pullFrames(40000, {1024});
        meter->setValue("slow", "speed");  // still no resolution
        chain.head->pullFrames(40000, {1024});
        const QVariantMap settings = meter->settings();
        EXPECT_FALSE(settings.contains("resolution"));
        EXPECT_FALSE(settings.contains("ballistics"));
        EXPECT_EQ(settings.value("speed"), QVariant("slow"));
        // Unknown words are kept, the rows before them stay.
        meter->setValue("1/6oct", "resolution");
        meter->setValue("1/7oct", "resolution");
        // A value of the wrong type is stored as well, so the round trip below covers more than
        // strings.
        meter->setValue(QVariantList{}, "speed");
        EXPECT_EQ(meter->valueForParameterKey("resolution"), QVariant("1/7oct"));
        auto copy = QBLAudioProcessor::processorWithSettings(meter->settings());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->settings(), meter->settings());
    }
    // The typed setters ignore unknown words as far as the working values go: the resolution stays
    // at 6 bands per octave and the exponent at 12, which is the 4096-frame length of "slow".
    auto gram = spectral<SpectrogramAudioProcessor>("slow", "1/6oct");
    gram->setResolution("1/7oct");
    EXPECT_EQ(gram->resolutionValue(), 6u);
    gram->setSpeed("warp");
    EXPECT_EQ(gram->exponent(), 12u);
}

TEST(Spectrogram, FramesAreCutFromTheSummedChannels)
{
    auto gram = spectral<SpectrogramAudioProcessor>("veryFast", "1/12oct");
    ProcessorChain chain = chainFor(gram, 48000, 1, sine(1000, 48000));
    EXPECT_EQ(gram->columnCount(), 0u);
    // A frame is 512 samples at this speed. 700 samples complete one and leave 188 over; the next
    // 324 make that 512 again and complete the second.
    chain.head->pull(700);
    EXPECT_EQ(gram->columnCount(), 1u);
    chain.head->pull(324);
    EXPECT_EQ(gram->columnCount(), 2u);

    // Paused blocks neither fill the frame nor move the picture; resuming
    // continues from the cursor.
    const auto picture = gram->bitmap();
    // Enabling a meter that is already enabled must not disturb the picture or the column count.
    gram->setValue(true, "enabled");
    gram->setPaused(true);
    chain.head->pull(1000);
    EXPECT_EQ(gram->columnCount(), 2u);
    EXPECT_EQ(gram->bitmap(), picture);
    gram->setPaused(false);
    // The cursor stood at 0 before the pause. Had the 1000 paused samples been counted, these 500
    // would have completed a column; instead the frame is 12 short until the next pull.
    chain.head->pull(500);
    EXPECT_EQ(gram->columnCount(), 2u);
    chain.head->pull(12);
    EXPECT_EQ(gram->columnCount(), 3u);

    // A speed change keeps the picture; a resolution change and clear empty it.
    const auto before = gram->bitmap();
    gram->setValue("fast", "speed");
    EXPECT_EQ(gram->bitmap(), before);
    // At "fast" a frame is 1024 samples, so this single pull yields exactly one column.
    chain.head->pull(1024);
    EXPECT_EQ(gram->columnCount(), 4u);
    gram->clear();
    EXPECT_EQ(gram->columnCount(), 0u);
    for (uint16_t v : gram->bitmap())
        ASSERT_EQ(v, 0);
    gram->setValue("1/3oct", "resolution");
    EXPECT_EQ(gram->bitmapSize(), QSize(64, 31));

    // The same signal on both channels of a stereo input reads twice as much.
    auto mono = spectral<SpectrogramAudioProcessor>("fast", "1/3oct");
    auto stereo = spectral<SpectrogramAudioProcessor>("fast", "1/3oct");
    ProcessorChain m = chainFor(mono, 48000, 1, sine(1000, 48000));
    ProcessorChain s = chainFor(stereo, 48000, 2, sine(1000, 48000));
    m.head->pullFrames(1024, {512});
    s.head->pullFrames(1024, {512});
    const auto one = mono->resultMagnitudes();
    const auto two = stereo->resultMagnitudes();
    ASSERT_EQ(one.size(), two.size());
    // The transform and the folding are linear in amplitude, and doubling a float is exact, so the
    // ratio of 2 holds to within float rounding.
    for (size_t i = 0; i < one.size(); ++i)
        EXPECT_FLOAT_EQ(two[i], 2 * one[i]);
}

TEST(Spectrogram, ColoursFollowTheMapAfterGain)
{
    struct Case {
        float value;
        std::array<uint16_t, 4> colour;
    };
    // The colours are red, green, blue and alpha in 16 bits. Blue fades in from transparent, green
    // is reached at 0.1 and red at 1. Larger values stay red, and NaN is drawn like 0.
    for (const Case& c : {Case{0, {0, 0, 65535, 0}}, Case{0.01f, {0, 0, 65535, 32767}}, Case{0.1f, {0, 65535, 0, 65535}},
                          Case{1, {65535, 0, 0, 65535}}, Case{7, {65535, 0, 0, 65535}}, Case{NAN, {0, 0, 65535, 0}}}) {
        SCOPED_TRACE(c.value);
        const auto colour = SpectrogramAudioProcessor::colorForValue(c.value);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(colour[k], c.colour[k], 1);
    }

    // A band of 0.5 with +6.02 dB is drawn opaque red; silence is transparent.
    auto gram = spectral<SpectrogramAudioProcessor>("veryFast", "1/3oct");
    gram->setValue(6.02f, "gain");
    ProcessorChain chain = chainFor(gram, 48000, 1, {});
    chain.head->pull(512);
    EXPECT_EQ(gram->columnCount(), 1u);
    const auto silent = gram->bitmap();
    // Gain multiplies, so silence remains at 0 and transparent however large the gain is.
    for (size_t alpha = 3; alpha < silent.size(); alpha += 4)
        ASSERT_EQ(silent[alpha], 0);
    // 6.02 dB is a factor of 1.99986, which makes 0.99993 and not quite 1. A trace of green may
    // therefore remain, hence the limit of 16 in place of 0.
    const auto red = SpectrogramAudioProcessor::colorForValue(0.5f * std::pow(10.0f, 6.02f / 20));
    EXPECT_EQ(red[0], 65535);
    EXPECT_LT(red[1], 16);
    EXPECT_EQ(red[2], 0);
    EXPECT_EQ(red[3], 65535);

    // A non-finite gain is stored as given and colours as 0 dB.
    gram->setValue(INFINITY, "gain");
    EXPECT_EQ(gram->valueForParameterKey("gain"), QVariant(INFINITY));
    chain.generator->signal = sine(1000, 48000);
    chain.head->pull(512);
    const auto picture = gram->bitmap();
    const auto values = gram->resultMagnitudes();
    // The newest column is the rightmost, column 63, and row numbers equal band numbers. The
    // expected colour is taken from the raw value with no gain factor, which is what 0 dB means.
    for (size_t row = 0; row < values.size(); ++row) {
        const auto expected = SpectrogramAudioProcessor::colorForValue(values[row]);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(picture[(row * 64 + 63) * 4 + size_t(k)], expected[size_t(k)]) << row;
    }
}

TEST(Spectrograph, AnalysesPerFrameAndMovesPerCall)
{
    ManualMeterClock clock;
    ScopedMeterClock scoped(clock);
    auto graph = spectral<SpectrographAudioProcessor>("medium", "1/12oct");
    ProcessorChain chain = chainFor(graph, 48000, 1, sine(1500, 48000), 512);
    std::vector<float> previous;
    for (int call = 1; call <= 32; ++call) {
        // Time stands still unless the test moves it, so it is advanced by the length of the block
        // before each pull.
        clock.advance(512.0 / 48000);
        chain.head->pull(512);
        // 8192 frames are 16 blocks of 512: the integer division gives 0 up to call 15, 1 from
        // call 16 and 2 at call 32.
        EXPECT_EQ(graph->analysedFrames(), uint64_t(call / 16));
        const auto now = graph->magnitudes();
        if (call > 16) {  // every call moves the display, one analysis per 8192 frames
            EXPECT_NE(now, previous) << call;
        }
        previous = now;
    }
    // Setting the current speed again keeps the samples collected; another
    // speed drops them.
    chain.head->pull(512);
    graph->setSpeed("medium");
    // Together with the 512 before the setter this makes 8192. If setting the same speed had
    // dropped those samples, only 7680 would be there and the count would still be 2.
    chain.head->pullFrames(8192 - 512, {512});
    EXPECT_EQ(graph->analysedFrames(), 3u);
    chain.head->pull(512);
    graph->setSpeed("fast");
    // Here the 512 samples collected at "medium" must be gone: kept, they would complete the
    // 4096-frame "fast" frame. The expected 0 also shows that the change of speed restarts the
    // count of analyses.
    chain.head->pullFrames(4096 - 512, {512});
    EXPECT_EQ(graph->analysedFrames(), 0u);
    chain.head->pull(512);
    EXPECT_EQ(graph->analysedFrames(), 1u);
}

TEST(Spectrograph, BallisticsRiseFallAndHold)
{
    // 1500 Hz fills every 2048-frame frame alike, so each analysis gives the
    // same result. 10 ms calls; the signal stops at the end of frame 40, so
    // call 175 analyses the first silent frame. From that call on the clock
    // runs 5 ms late, so that no hold ends on a call's time.
    struct Case {
        const char* ballistics;
        double risenRatio;  // display / result 30 calls after the first analysis
        int heldCalls;      // from the call that sees silence
        int fallCalls;      // after those
        double fallenRatio;
    };
    // Rounds up 2048 * 41 / 480 = 174.93 to 175, the first call by which frame 41, the first
    // silent one, is complete.
    const int dropCall = (2048 * 41 + 479) / 480;
    // At 10 ms a call, "vu" covers 99 % of the way in 300 ms in both directions, "ppmTypeII" falls
    // 24 dB (a ratio of 0.0631) in 2.8 s after its hold, and "digital" falls 20 dB in 0.85 s.
    for (const Case& c : {Case{"vu", 0.99, 0, 30, 0.01}, Case{"ppmTypeII", 1.0, 9, 280, 0.0631},
                          Case{"digital", 1.0, 0, 85, 0.1}}) {
        SCOPED_TRACE(c.ballistics);
        ManualMeterClock clock;
        ScopedMeterClock scoped(clock);
        auto graph = spectral<SpectrographAudioProcessor>("veryFast", "1/3oct");
        graph->setValue(c.ballistics, "ballistics");
        ProcessorChain chain = chainFor(graph, 48000, 1, [](int64_t t, uint64_t) {
            return t < 2048 * 40 ? 0.5f * float(std::sin(2 * M_PI * 1500 * double(t) / 48000)) : 0.0f;
        }, 480);
        // 1500 Hz is 64 whole cycles in 2048 samples. The table must use the meter's own rate,
        // frame length and resolution, or the index would point at another band.
        const uint64_t band = bandHolding(SpectralBands(48000, 2048, 3, float(SpectrographAudioProcessor::BaseFrequency)), 1500);
        int call = 0;
        // The target is an absolute call number, so a target already reached pulls nothing.
        auto pullTo = [&](int last) {
            while (call < last) {
                ++call;
                // With the late 5 ms, call 183 comes 95 ms after call 174 and call 184 comes 105
                // ms after it, so a hold limit of 100 ms would fall clearly between two calls.
                clock.set(1000 + 0.01 * call + (call >= dropCall ? 0.005 : 0));
                chain.head->pull(480);
            }
        };
        // Four calls bring 1920 samples, short of 2048. The first analysis happens in call 5, so
        // calls 5 to 34 are the 30 that the rise is measured over.
        pullTo(4);
        EXPECT_EQ(graph->analysedFrames(), 0u);
        pullTo(4 + 30);
        const float result = graph->resultMagnitudes()[band];
        // Makes sure the band really carries the tone before its value is used as a divisor.
        EXPECT_GT(result, 0.05f);
        EXPECT_NEAR(graph->magnitudes()[band] / result, c.risenRatio, 1e-4);

        pullTo(dropCall - 1);
        const float top = graph->magnitudes()[band];
        // A ratio of 1 means that the display jumps to the result, so the two must be equal
        // exactly.
        if (c.risenRatio == 1.0) {
            EXPECT_EQ(top, result);  // so an equal value kept restarting the hold
        }
        pullTo(dropCall);
        EXPECT_EQ(graph->resultMagnitudes()[band], 0.0f);
        // Ballistics without a hold have already begun to fall in the call that sees silence, so
        // the comparison with the top applies only where calls are held.
        if (c.heldCalls > 0) {
            pullTo(dropCall - 1 + c.heldCalls);
            EXPECT_EQ(graph->magnitudes()[band], top);
        }
        // For "ppmTypeII" this is call 174 + 9 + 280 = 463; for "vu" it is call 204.
        pullTo(dropCall - 1 + c.heldCalls + c.fallCalls);
        EXPECT_NEAR(graph->magnitudes()[band] / top, c.fallenRatio, 1e-4);
    }
}

TEST(Spectrograph, ClearZeroesAtOnceAlsoWhilePaused)
{
    auto graph = spectral<SpectrographAudioProcessor>("veryFast", "1/6oct");
    ProcessorChain chain = chainFor(graph, 44100, 2, sine(1000, 44100));
    chain.head->pullFrames(44100, {512});
    auto positive = [](const std::vector<float>& v) { return std::count_if(v.begin(), v.end(), [](float x) { return x > 0; }); };
    EXPECT_GT(positive(graph->magnitudes()), 0);
    graph->setPaused(true);
    graph->clear();
    EXPECT_EQ(positive(graph->magnitudes()), 0);
    // 8192 samples would be four frames at this speed, so a meter that still analysed while paused
    // would show values here.
    chain.head->pullFrames(8192, {512});
    EXPECT_EQ(positive(graph->magnitudes()), 0);
    graph->setPaused(false);
    chain.head->pullFrames(8192, {512});
    EXPECT_GT(positive(graph->magnitudes()), 0);

    // A finer resolution keeps the values the bands share, new ones start at 0.
    const auto before = graph->magnitudes();
    graph->setResolution("1/12oct");
    const auto after = graph->magnitudes();
    ASSERT_EQ(after.size(), 173u);
    // Values are carried over by band index, not by frequency: the first 86 of the 173 bands keep
    // theirs and the remaining 87 start at 0.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + long(before.size()), after.end(), [](float x) { return x == 0; }));
}

namespace {

// Mono float samples made by sox from `effect` ("synth ...").
std::vector<float> soxSamples(const QTemporaryDir& dir, const QString& name, double rate, uint64_t frames,
                              const QStringList& effect)
{
    const QString path = dir.filePath(name);
    // -R keeps the random generator repeatable, so the noise is the same on each run. -n means
    // there is no input file, and the "s" after the number makes the length a count of samples
    // instead of seconds.
    QStringList args{"-R", "-r", QString::number(rate), "-n", "-r", QString::number(rate), "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", path,
                     "synth", QString::number(frames) + "s"};
    args << effect;
    // Failures return an empty vector, which the callers catch by asserting the sample count.
    if (runTool(QStandardPaths::findExecutable("sox"), args) != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The file is raw floats with no header, so its size alone gives the count; an incomplete last
    // sample would be dropped.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// numpy's real transform of one frame, windowed and folded into bands by
// the published steps in single precision, written independently of ours.
const char* const foldScript = R"(
import sys, numpy as np
path, rate, n, per_octave, f0 = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), np.float32(sys.argv[5])
x = np.fromfile(path, dtype=np.float32)[:n].astype(np.float64)
k = np.arange(n)
w = 0.42 - 0.5 * np.cos(2 * np.pi * k / n) + 0.08 * np.cos(4 * np.pi * k / n)
X = 2 * np.fft.rfft(x * w)  # the packed form is twice the plain DFT
m = np.abs(X[: n // 2 + 1]).astype(np.float32)
m[0] = np.float32(np.hypot(X[0].real, X[n // 2].real))
nyq = np.float32(rate / 2)
count = int(round(np.log(rate / 2 / float(f0)) / np.log(2 ** (1 / per_octave))))
D = np.float32(rate) / np.float32(n)
H = D / np.float32(2)
p = 48 // per_octave
q = np.float32(1.0072464) ** np.float32(p)
for i in range(count):
    c = np.float32(1.0072464) ** np.float32(p * (2 * i + 1)) * f0
    lo = c / q
    hi = min(c * q, nyq)
    L = int((H + lo) / D)
    U = int((H + hi) / D)
    if L == U:
        v = m[L] * np.sqrt((hi - lo) / D)
    else:
        wl = (np.float32(L) * D + H - lo) / D
        wu = (hi - (np.float32(U) * D - H)) / D
        v = (m[L] * wl + m[U] * wu + m[L + 1 : U].sum(dtype=np.float64)) / np.sqrt(wl + (U - L - 1) + wu)
    print(repr(max(0.0, float(v) / n)))
)";

std::vector<double> numpyBands(const QTemporaryDir& dir, const QString& samples, double rate, uint64_t n, unsigned perOctave,
                               double f0)
{
    int code = -1;
    // The arguments after the script become sys.argv[1] to [5] in this order. Printing f0 with 17
    // digits lets the double survive the trip through text, so both sides start from the same base
    // frequency.
    const QByteArray printed =
        runToolForOutput("/usr/bin/python3", {"-c", foldScript, dir.filePath(samples), QString::number(rate),
                                              QString::number(n), QString::number(perOctave), QString::number(f0, 'g', 17)},
                         &code);
    if (code != 0)
        return {};
    std::vector<double> out;
    // The output ends in a newline, which leaves an empty last piece after the split; it must not
    // be read as a band of 0.
    for (const QByteArray& line : printed.split('\n'))
        if (!line.isEmpty())
            out.push_back(line.toDouble());
    return out;
}

}  // namespace

TEST(SpectralMeters, BandsMatchNumpyOnSoxPinkNoise)
{
    QTemporaryDir dir;
    const std::vector<float> pink = soxSamples(dir, "pink.f32", 48000, 8192, {"pinknoise", "vol", "0.5"});
    ASSERT_EQ(pink.size(), 8192u);
    // Reads past the recording return silence, so a pull beyond the 8192 samples would not run off
    // the vector.
    auto play = [&pink](int64_t t, uint64_t) { return t < int64_t(pink.size()) ? pink[size_t(t)] : 0.0f; };

    struct Case {
        bool spectrograph;
        const char* speed;
        uint64_t n;
        const char* resolution;
        unsigned perOctave;
    };
    // n has to be the frame length of the meter at that speed. Pulling exactly n samples then
    // gives one analysis of the first n samples, the same ones the script cuts from the file.
    for (const Case& c : {Case{true, "medium", 8192, "1/12oct", 12}, Case{true, "medium", 8192, "1/3oct", 3},
                          Case{false, "medium", 2048, "1/24oct", 24}, Case{false, "veryFast", 512, "1/48oct", 48}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.resolution);
        std::vector<float> ours;
        double f0;
        if (c.spectrograph) {
            auto graph = spectral<SpectrographAudioProcessor>(c.speed, c.resolution);
            ProcessorChain chain = chainFor(graph, 48000, 1, play);
            chain.head->pullFrames(c.n, {512});
            // The raw result is compared, not the displayed magnitudes, because those have passed
            // through the ballistics.
            ours = graph->resultMagnitudes();
            f0 = SpectrographAudioProcessor::BaseFrequency;
        } else {
            auto gram = spectral<SpectrogramAudioProcessor>(c.speed, c.resolution);
            ProcessorChain chain = chainFor(gram, 48000, 1, play);
            chain.head->pullFrames(c.n, {512});
            ours = gram->resultMagnitudes();
            f0 = SpectrogramAudioProcessor::BaseFrequency;
        }
        const std::vector<double> theirs = numpyBands(dir, "pink.f32", 48000, c.n, c.perOctave, f0);
        ASSERT_EQ(ours.size(), theirs.size());
        // The tolerance is one part in ten thousand of the expected value; the tiny constant keeps
        // a band of exactly 0 from demanding a bit-exact match.
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_NEAR(ours[i], theirs[i], 1e-4 * theirs[i] + 1e-12) << "band " << i;
    }
}

TEST(SpectralMeters, ASoxSineLightsTheBandsHoldingIt)
{
    QTemporaryDir dir;
    const std::vector<float> tone = soxSamples(dir, "sine.f32", 44100, 44100, {"sine", "1000", "vol", "0.1"});
    ASSERT_EQ(tone.size(), 44100u);
    // One second holds 1000 whole cycles, so wrapping round at the end continues the sine without
    // a jump that would spread energy into other bands.
    auto play = [&tone](int64_t t, uint64_t) { return tone[size_t(t) % tone.size()]; };

    auto gram = spectral<SpectrogramAudioProcessor>("medium", "1/12oct");
    ProcessorChain a = chainFor(gram, 44100, 1, play);
    a.head->pullFrames(4 * 2048, {1024});
    const auto picture = gram->bitmap();
    // The brightest row of the newest column: the highest red plus green.
    int brightest = -1;
    int best = -1;
    for (int row = 0; row < gram->bitmapSize().height(); ++row) {
        const uint16_t* px = picture.data() + (size_t(row) * 64 + 63) * 4;
        // A faint band is pure blue, with neither red nor green. The extra 1 for a non-zero alpha
        // ranks it above a transparent one.
        const int score = px[0] + px[1] + (px[3] ? 1 : 0);
        // The strict comparison keeps the lowest row when scores are equal.
        if (score > best) {
            best = score;
            brightest = row;
        }
    }
    EXPECT_EQ(uint64_t(brightest), bandHolding(SpectralBands(44100, 2048, 12, float(SpectrogramAudioProcessor::BaseFrequency)), 1000));

    auto graph = spectral<SpectrographAudioProcessor>("medium", "1/12oct");
    ProcessorChain b = chainFor(graph, 44100, 1, play);
    // One second is five complete frames of 8192 samples, which gives the display time to rise
    // before the highest band is looked up.
    b.head->pullFrames(44100, {1024});
    const auto levels = graph->magnitudes();
    const auto highest = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_EQ(uint64_t(highest), bandHolding(SpectralBands(44100, 8192, 12, float(SpectrographAudioProcessor::BaseFrequency)), 1000));
}
