/*
 * Runs the built-in converter and effect units as a host would, from component lookup to rendered
 * samples. The rendering tests make a unit, set its parameters by number, connect a SignalSource,
 * configure and render. The result is then held against sox or aubiopitch, against a frequency or
 * level computed here, against the input itself, or against a stored checksum. Tests that render
 * twice from one unit rewind the source and reset the unit together, since neither does the
 * other's part.
 */
#include "platform/audiounits/BuiltInUnits.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"
#include "tests/support/MappedLibraries.h"
#include "tests/support/TestProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Each sample's phase is computed from its index in double precision, so no rounding error builds
// up over long signals.
std::vector<float> sine(double frequency, double rate, size_t frames, float amplitude = 0.5f)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(i) / rate));
    return s;
}

// Takes 10 log10 of the mean square, which equals 20 log10 of the RMS: a sine of amplitude 0.1 has
// a mean square of 0.005, about -23 dB. `from` skips a filter's settling and must be below the
// size. Silence gives minus infinity.
double rmsDb(const std::vector<float>& s, size_t from)
{
    double sum = 0;
    for (size_t i = from; i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return 10 * std::log10(sum / double(s.size() - from));
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper; the
// calling test goes on.
void writeRaw(const QString& path, const std::vector<float>& s)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(s.data()), qint64(s.size() * sizeof(float)));
}

// A file that can't be opened gives an empty vector, so callers compare the size before using the
// samples. Trailing bytes that don't fill a float are dropped.
std::vector<float> readRaw(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> s(size_t(bytes.size()) / sizeof(float));
    std::memcpy(s.data(), bytes.constData(), s.size() * sizeof(float));
    return s;
}

// A mono 32-bit float WAVE file, for tools that read only containers.
void writeWave(const QString& path, const std::vector<float>& s, uint32_t rate)
{
    QByteArray b;
    // Appends in the machine's byte order, which is what RIFF wants on a little-endian machine.
    auto u32 = [&b](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&b](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = uint32_t(s.size() * 4);
    b.append("RIFF");
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk with
    // its header and 8 of the data chunk's header, 36 in all, plus the samples.
    u32(36 + data);
    b.append("WAVEfmt ");
    u32(16);
    // Format tag 3 means IEEE float; with the tag for integer PCM a reader would take the same
    // bytes for integers.
    u16(3);
    u16(1);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(32);
    b.append("data");
    u32(data);
    b.append(reinterpret_cast<const char*>(s.data()), qsizetype(data));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

// The median of aubiopitch's non-zero estimates over the file's middle half.
double aubioPitch(const QString& path)
{
    int code = -1;
    // The exit code isn't looked at: a tool that fails or prints nothing leaves no rows, and the
    // result is 0.
    const QByteArray out = runToolForOutput("aubiopitch", {"-i", path, "-p", "yinfft", "-u", "Hz"}, &code);
    std::vector<std::pair<double, double>> rows;
    for (const QByteArray& line : out.split('\n')) {
        // Collapsing the white space first makes the split reliable; lines without exactly two
        // fields, such as the empty one after the last newline, are skipped.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 2)
            rows.emplace_back(parts[0].toDouble(), parts[1].toDouble());
    }
    if (rows.empty())
        return 0;
    // The last estimate's time stands for the file's length. Leaving out the first and last
    // quarters keeps start-up and tail out of the median.
    const double end = rows.back().first;
    std::vector<double> pitches;
    for (const auto& [t, p] : rows)
        if (t > end * 0.25 && t < end * 0.75 && p > 0)
            pitches.push_back(p);
    if (pitches.empty())
        return 0;
    // Only the middle element has to be in its place, so a full sort isn't needed. For an even
    // count this is the upper of the two middle values: index 2 of 4.
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}

// The mean frequency of a tone over the second half of `x`, from its
// rising zero crossings: a pitch that wanders shows here as an offset,
// where a median of short-time estimates can hide it.
double zeroCrossingFrequency(const std::vector<float>& x, double rate)
{
    // -1 marks "none yet". It can't be mistaken for a crossing, since positions in the second half
    // are never negative.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = x.size() / 2 + 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Interpolates between the two samples: from -0.1 to 0.3 the line crosses zero a
            // quarter of the way, so the position is i - 1 + 0.25. The divisor is positive because
            // the samples lie on either side of zero.
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    // N crossings span N - 1 periods: 221 crossings over 22050 frames at 44100 Hz give 220 * 44100
    // / 22050 = 440 Hz. Fewer than three crossings give 0.
    return crossings > 2 ? (crossings - 1) * rate / (last - first) : 0;
}

// 1200 cents make an octave, and a positive result means f is higher. A measured frequency of 0
// gives minus infinity, so a failed measurement also fails the EXPECT_NEAR around it.
double cents(double f, double reference)
{
    return 1200 * std::log2(f / reference);
}

std::unique_ptr<AudioUnitInstance> builtIn(uint32_t type, uint32_t subtype)
{
    return makeUnit(type, subtype, kAudioUnitManufacturer_Apple);
}

}  // namespace

TEST(BuiltInUnits, ListedUnderOurMakerWithTheirCodes)
{
    const struct {
        uint32_t type;
        uint32_t subtype;
        const char* name;
    } units[] = {
        {kAudioUnitType_FormatConverter, BuiltInUnits::kConverter, "Sonavel: Sample Rate Converter"},
        {kAudioUnitType_FormatConverter, BuiltInUnits::kVarispeed, "Sonavel: Varispeed"},
        {kAudioUnitType_FormatConverter, BuiltInUnits::kTimePitch, "Sonavel: Time Pitch"},
        {kAudioUnitType_FormatConverter, BuiltInUnits::kNewTimePitch, "Sonavel: New Time Pitch"},
        {kAudioUnitType_Effect, BuiltInUnits::kParametricEQ, "Sonavel: Parametric EQ"},
        {kAudioUnitType_Effect, BuiltInUnits::kPeakLimiter, "Sonavel: Peak Limiter"},
        {kAudioUnitType_Effect, BuiltInUnits::kDynamics, "Sonavel: Dynamics Processor"},
    };
    for (const auto& u : units) {
        AudioComponentDescription d{u.type, u.subtype, kAudioUnitManufacturer_Apple, 0, 0};
        AudioComponent c = AudioComponentFindNext(nullptr, &d);
        // Stops here when the lookup finds nothing, before the name is asked of a null component.
        ASSERT_TRUE(c) << u.name;
        QString name;
        AudioComponentCopyName(c, &name);
        EXPECT_EQ(name, u.name);
    }
    auto dynamics = builtIn(kAudioUnitType_Effect, BuiltInUnits::kDynamics);
    uint32_t size = 0;
    ASSERT_EQ(dynamics->getPropertyInfo(kAudioUnitProperty_ParameterList, 0, 0, &size, nullptr), noErr);
    // The list's size comes in bytes, so this checks for eight parameters without fetching them.
    EXPECT_EQ(size, 8 * sizeof(AudioUnitParameterID));
}

// Compares steady levels, not samples: for each setting, tones around the centre frequency go
// through the unit and through sox, and the two RMS levels must agree within 0.05 dB.
TEST(BuiltInUnits, ParametricEQMatchesSoxEqualizer)
{
    QTemporaryDir dir;
    const double rate = 48000;
    const struct {
        float center;
        float octaves;
        float gain;
    } settings[] = {{1000, 1, 6}, {250, 2, -9}, {8000, 0.5f, 12}};
    for (const auto& s : settings) {
        for (double f : {100.0, 500.0, 1000.0, 3000.0, 8000.0}) {
            SCOPED_TRACE(f);
            const auto input = sine(f, rate, 24000, 0.1f);  // sox clips at full scale
            auto eq = builtIn(kAudioUnitType_Effect, BuiltInUnits::kParametricEQ);
            // Parameter 0 is the centre in Hz, 1 the bandwidth in octaves and 2 the gain in dB. At
            // the largest gain, 12 dB, the input's 0.1 amplitude grows to about 0.4, still below
            // full scale.
            eq->setParameter(0, 0, 0, s.center, 0);
            eq->setParameter(1, 0, 0, s.octaves, 0);
            eq->setParameter(2, 0, 0, s.gain, 0);
            SignalSource source;
            source.signal = {input};
            source.install(*eq);
            ASSERT_EQ(configure(*eq, rate, rate, 1, 512), noErr);
            const auto ours = renderAll(*eq, 1, input.size(), 512);

            const QString in = dir.filePath("in.raw");
            const QString out = dir.filePath("out.raw");
            writeRaw(in, input);
            // Raw files have no header, so the same format options are given twice, before the
            // input and before the output.
            const QStringList raw{"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "1"};
            int code = -1;
            // -D turns off dither, which would add noise to sox's side. The "o" after the width
            // tells the equalizer that it is in octaves.
            runToolForOutput("sox", QStringList{"-D"} + raw + QStringList{in} + raw
                                 + QStringList{out, "equalizer", QString::number(s.center),
                                               QString::number(s.octaves) + "o", QString::number(s.gain)},
                             &code);
            // Must stop the test: out.raw is reused on each pass, and after a failed run the
            // previous tone's output could be read in its place.
            ASSERT_EQ(code, 0);
            const auto theirs = readRaw(out);
            ASSERT_EQ(theirs.size(), input.size());
            // Only the second half of the 24000 frames counts, by which time the filters' start-up
            // has died away.
            EXPECT_NEAR(rmsDb(ours[0], 12000), rmsDb(theirs, 12000), 0.05);
        }
    }
}

// The bandwidth's prewarp grows without bound as the centre nears Nyquist
// (at 44.1 kHz the top frequency is held just below it).
TEST(BuiltInUnits, ParametricEQStaysFiniteAtItsExtremes)
{
    // The third case puts the centre far above the 4000 Hz Nyquist limit of its rate; the fourth
    // pairs a very low centre with a very narrow band.
    const struct {
        double rate;
        float center;
        float octaves;
        float gain;
    } settings[] = {{44100, 22050, 5, 20}, {44100, 22000, 2, -20}, {8000, 22050, 5, 20}, {48000, 20, 0.05f, 20}};
    for (const auto& s : settings) {
        SCOPED_TRACE(testing::Message() << s.rate << " " << s.center << " " << s.octaves);
        const auto input = sine(997, s.rate, 4096);
        auto eq = builtIn(kAudioUnitType_Effect, BuiltInUnits::kParametricEQ);
        eq->setParameter(0, 0, 0, s.center, 0);
        eq->setParameter(1, 0, 0, s.octaves, 0);
        eq->setParameter(2, 0, 0, s.gain, 0);
        SignalSource source;
        source.signal = {input};
        source.install(*eq);
        ASSERT_EQ(configure(*eq, s.rate, s.rate, 1, 512), noErr);
        const auto out = renderAll(*eq, 1, input.size(), 512);
        // renderAll returns no channels when a render fails, so this has to hold before out[0] is
        // read.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float x) { return std::isfinite(x); }));
    }
}

TEST(BuiltInUnits, PeakLimiterHoldsABurstAtFullScaleAfterItsLookAhead)
{
    const double rate = 48000;
    auto limiter = builtIn(kAudioUnitType_Effect, BuiltInUnits::kPeakLimiter);
    limiter->setParameter(0, 0, 0, 0.005f, 0);  // 240 frames of look-ahead
    // Quiet, then 12 dB over full scale, then quiet again.
    std::vector<float> input = sine(997, rate, 48000, 0.5f);
    // 0.5 * 8 = 4.0, which is 12 dB above full scale.
    for (size_t i = 12000; i < 24000; ++i)
        input[i] *= 8.0f;
    SignalSource source;
    source.signal = {input, input};
    source.install(*limiter);
    ASSERT_EQ(configure(*limiter, rate, rate, 2, 512), noErr);
    double latency = 0;
    uint32_t size = 8;
    limiter->getProperty(kAudioUnitProperty_Latency, 0, 0, &latency, &size);
    // 0.005 s at 48000 Hz is 240 frames, the same delay the sample comparison at the end relies
    // on.
    EXPECT_DOUBLE_EQ(latency * rate, 240.0);
    // Blocks of 333 frames don't line up with the burst: it starts at frame 12000, inside the 37th
    // block, so the limiter has to act across block edges.
    const auto out = renderAll(*limiter, 2, input.size(), 333);
    float peak = 0;
    for (const auto& ch : out)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    // The lower bound catches a limiter that turns the burst down too far or renders silence,
    // which the upper bound alone would accept.
    EXPECT_GT(peak, 0.9f);
    // Before the burst the quiet signal passes, delayed by the look-ahead.
    for (size_t i = 240; i < 11000; ++i)
        ASSERT_FLOAT_EQ(out[0][i], input[i - 240]) << i;
}

TEST(BuiltInUnits, VarispeedPassesUnityThroughAndAtRateTwoHalvesTheLengthAndDoublesThePitch)
{
    const double rate = 44100;
    const auto input = sine(440, rate, 88200);
    auto vari = builtIn(kAudioUnitType_FormatConverter, BuiltInUnits::kVarispeed);
    SignalSource source;
    source.signal = {input};
    source.install(*vari);
    ASSERT_EQ(configure(*vari, rate, rate, 1, 512), noErr);
    const auto unity = renderAll(*vari, 1, 4000, 500);
    // Compared exactly: at equal rates and the default speed the samples must come out unchanged
    // and undelayed.
    EXPECT_EQ(unity[0], std::vector<float>(input.begin(), input.begin() + 4000));

    // Both are needed to start afresh: the reset concerns the unit only, while the source would go
    // on from where the first render left it.
    source.position = 0;
    vari->reset(0, 0);
    vari->setParameter(0, 0, 0, 2.0f, 0);
    // 42052 output frames at double speed need 84104 input frames, the lower end of the range
    // accepted below; the upper end leaves 8192 frames for reading ahead.
    const auto fast = renderAll(*vari, 1, 44100 - 2048, 512);
    // The whole input (two seconds) is used up in about one second.
    EXPECT_NEAR(double(source.position), 88200.0, 4096.0);
    QTemporaryDir dir;
    writeWave(dir.filePath("fast.wav"), fast[0], 44100);
    // 440 Hz played twice as fast sounds at 880 Hz; ten cents either way are about 5 Hz.
    EXPECT_NEAR(cents(aubioPitch(dir.filePath("fast.wav")), 880), 0, 10);
}

// A playback stream's varispeed makes its resampler only when asked: until
// then it passes its input through at any rate, and from then on it sounds
// exactly as one made at initialization does.
TEST(BuiltInUnits, AVarispeedResamplerMadeOnDemandSoundsAsOneMadeAtInitialization)
{
    const double rate = 44100;
    const auto input = sine(440, rate, 44100);
    // Takes one unit through its whole life and returns 8192 frames. `onDemand` defers the
    // resampler, and `passesFirst` renders before it is made, so it only makes sense together with
    // `onDemand`. The checks are EXPECTs because an ASSERT can't be used in a function that
    // returns a value.
    const auto rendered = [&](bool onDemand, bool passesFirst) {
        auto vari = builtIn(kAudioUnitType_FormatConverter, BuiltInUnits::kVarispeed);
        SignalSource source;
        source.signal = {input};
        source.install(*vari);
        const uint32_t yes = 1;
        uint32_t made = 0;
        uint32_t size = sizeof made;
        if (onDemand) {
            EXPECT_EQ(vari->setProperty(BuiltInUnits::kVarispeedProperty_ResamplerOnDemand, kAudioUnitScope_Global, 0,
                                        &yes, sizeof yes),
                      noErr);
        }
        EXPECT_EQ(configure(*vari, rate, rate, 1, 512), noErr);
        // Once the unit is initialized the choice is closed, whichever way it was made.
        EXPECT_EQ(vari->setProperty(BuiltInUnits::kVarispeedProperty_ResamplerOnDemand, kAudioUnitScope_Global, 0,
                                    &yes, sizeof yes),
                  kAudioUnitErr_Initialized);
        // Would change the sound if a resampler were at work, so the pass-through check below
        // shows that none is.
        vari->setParameter(1, 0, 0, 700.0f, 0);
        EXPECT_EQ(vari->getProperty(BuiltInUnits::kVarispeedProperty_MakeResampler, kAudioUnitScope_Global, 0, &made,
                                    &size),
                  noErr);
        // Without the on-demand property, configure has already made the resampler.
        EXPECT_EQ(made, onDemand ? 0u : 1u);
        if (passesFirst) {
            EXPECT_EQ(renderAll(*vari, 1, 2048, 512)[0], std::vector<float>(input.begin(), input.begin() + 2048));
            // Back to the signal's start, so that the frames returned below cover the same input
            // as in the run that didn't render first.
            source.position = 0;
            vari->reset(0, 0);
        }
        // Allowed on an initialized unit, unlike the property above. Where the resampler already
        // exists, the request still succeeds and the value stays 1.
        EXPECT_EQ(vari->setProperty(BuiltInUnits::kVarispeedProperty_MakeResampler, kAudioUnitScope_Global, 0, &yes,
                                    sizeof yes),
                  noErr);
        EXPECT_EQ(vari->getProperty(BuiltInUnits::kVarispeedProperty_MakeResampler, kAudioUnitScope_Global, 0, &made,
                                    &size),
                  noErr);
        EXPECT_EQ(made, 1u);
        return renderAll(*vari, 1, 8192, 512)[0];
    };
    const auto atInitialization = rendered(false, false);
    EXPECT_EQ(rendered(true, true), atInitialization);
    // Rules out that both runs merely passed the input through, in which case their being equal
    // would prove nothing.
    EXPECT_NE(atInitialization, std::vector<float>(input.begin(), input.begin() + 8192));
}

// The stretcher's exact output (both engines, two channels, a speed and a
// pitch change mid-stream and a reset), so that a change in how the unit
// drives Rubber Band shows as a different checksum.
TEST(BuiltInUnits, TimePitchOutputIsUnchangedBitForBit)
{
    const double rate = 44100;
    // The channels differ in frequency and level, so swapped or mixed channels change the checksum
    // too.
    const auto left = sine(440, rate, 44100);
    const auto right = sine(1000, rate, 44100, 0.25f);
    // The checksums cover exact float bits, so another build of Rubber Band can change them as
    // well as a change in the unit.
    const struct {
        uint32_t subtype;
        uint64_t checksum;
        double latencyFrames;
    } cases[] = {
        {BuiltInUnits::kTimePitch, 15219522138169361395ull, 1218},
        {BuiltInUnits::kNewTimePitch, 9232392842071072270ull, 2436},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtype);
        auto unit = builtIn(kAudioUnitType_FormatConverter, c.subtype);
        unit->setParameter(0, 0, 0, 1.25f, 0);
        unit->setParameter(1, 0, 0, -300, 0);
        SignalSource source;
        source.signal = {left, right};
        source.install(*unit);
        ASSERT_EQ(configure(*unit, rate, rate, 2, 512), noErr);
        double latency = 0;
        uint32_t size = sizeof latency;
        unit->getProperty(kAudioUnitProperty_Latency, 0, 0, &latency, &size);
        std::vector<float> out;
        // Adds each render's left channel and then its right. The checksum depends on this order.
        auto append = [&out](const std::vector<std::vector<float>>& rendered) {
            for (const auto& channel : rendered)
                out.insert(out.end(), channel.begin(), channel.end());
        };
        append(renderAll(*unit, 2, 8192, 512));
        unit->setParameter(0, 0, 0, 0.8f, 0);
        unit->setParameter(1, 0, 0, 700, 0);
        // The same number of frames as before in blocks of half the size, so the new speed and
        // pitch also meet another block length.
        append(renderAll(*unit, 2, 8192, 256));
        unit->reset(kAudioUnitScope_Global, 0);
        source.position = 0;
        append(renderAll(*unit, 2, 4096, 512));
        // A failed render would add nothing and leave fewer than 40960 samples; this stops the
        // test before a checksum of partial output is compared.
        ASSERT_EQ(out.size(), size_t(2 * (8192 + 8192 + 4096)));
        uint64_t hash = 1469598103934665603ull;
        for (const float v : out) {
            // The float's bit pattern is hashed, so even 0.0 and -0.0 count as different.
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            // FNV-1a's steps, xor and then multiply, taken over 32-bit words instead of bytes. The
            // product wraps modulo 2^64, which is well defined for unsigned integers.
            hash = (hash ^ bits) * 1099511628211ull;
        }
        EXPECT_EQ(hash, c.checksum) << std::hex << hash;
        EXPECT_DOUBLE_EQ(latency * rate, c.latencyFrames);
    }
}

// The varispeed's and the time-pitch's libraries are mapped when such a unit
// is first initialized, not when a program linking the audio units starts
// (checked in a fresh process).
TEST(BuiltInUnits, ResamplingLibrariesAreMappedOnFirstInitializationOnly)
{
    // The "threadsafe" style runs the test program anew for the child, so libraries mapped by
    // earlier tests in this process don't count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        uint32_t subtype;
        const char* library;
    } cases[] = {{BuiltInUnits::kTimePitch, "librubberband"}, {BuiltInUnits::kVarispeed, "libsamplerate"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // The child looks at the mappings in a set order: before a unit exists, after it is made
        // and after configure. It exits with 0 only if the library appears at the last step, and
        // the checks on `unit` keep a failed lookup from being dereferenced.
        EXPECT_EXIT(
            {
                const bool atStart = libraryMapped(c.library);
                auto unit = builtIn(kAudioUnitType_FormatConverter, c.subtype);
                const bool listed = unit && !libraryMapped(c.library);
                const bool initialized = unit && configure(*unit, 44100, 44100, 2, 512) == noErr;
                std::exit(!atStart && listed && initialized && libraryMapped(c.library) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(BuiltInUnits, TimePitchKeepsThePitchWhenChangingSpeedAndShiftsItByCents)
{
    const double rate = 44100;
    // Four seconds of input cover the fastest case, where one second of output uses up about two.
    const auto input = sine(440, rate, 44100 * 4);
    for (uint32_t subtype : {BuiltInUnits::kTimePitch, BuiltInUnits::kNewTimePitch}) {
        SCOPED_TRACE(subtype);
        // The first three cases change only the speed, so the tone must stay at 440 Hz; the last
        // raises it by 1200 cents, one octave, at normal speed.
        const struct {
            float speed;
            float cents;
            double expected;
        } cases[] = {{2, 0, 440}, {0.5f, 0, 440}, {0.75f, 0, 440}, {1, 1200, 880}};
        for (const auto& c : cases) {
            auto unit = builtIn(kAudioUnitType_FormatConverter, subtype);
            unit->setParameter(0, 0, 0, c.speed, 0);
            unit->setParameter(1, 0, 0, c.cents, 0);
            SignalSource source;
            source.signal = {input};
            source.install(*unit);
            ASSERT_EQ(configure(*unit, rate, rate, 1, 512), noErr);
            const auto out = renderAll(*unit, 1, 44100, 512);
            // Two cents at 440 Hz are about half a hertz. Only the second half of the output is
            // measured, clear of the stretcher's start-up.
            EXPECT_NEAR(cents(zeroCrossingFrequency(out[0], rate), c.expected), 0, 2) << c.speed;
            // Checks that the speed really changed, which the pitch can't show: at 0.5 about 22050
            // input frames should be used. The margin is 4410 frames at every speed and has to
            // cover what the unit reads ahead.
            EXPECT_NEAR(double(source.position), 44100.0 * c.speed, 44100.0 * 0.1);
        }
    }
}
