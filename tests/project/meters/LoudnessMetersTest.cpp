// The two loudness meters rendered offline: windows, pace, roles and
// weights, the gates, and agreement with libebur128 on the EBU Tech 3341
// signals and on a long programme.

#include "project/core/QBLAudioConnection.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/meters/QBLLUMeterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QTemporaryDir>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Channels = std::vector<std::vector<float>>;

// Drives one meter offline: a generator plays into it and the chain's head pulls blocks through
// both. Tests assign the generator's signal, call initialize, then feed, and read the meter's
// level in between.
struct MeterRun {
    ProcessorChain chain;
    uint64_t fed = 0;

    // maxFrames is given to the chain when it is built; each test keeps the blocks it feeds within
    // it.
    MeterRun(const std::shared_ptr<QBLAudioProcessor>& meter, uint64_t channels, double rate, uint64_t maxFrames = 512)
        : chain(makeProcessorChain(meter, rate, channels, maxFrames))
    {
        chain.generator->record = false;
    }
    void initialize() { EXPECT_TRUE(chain.stream->initialize()); }
    // Plays `signal` for `frames` frames in blocks of `block`.
    void feed(uint64_t frames, uint64_t block = 512)
    {
        // The last block is cut to what is left: 4410 frames in blocks of 512 are eight full ones
        // and one of 314, so a test can stop on an exact frame.
        for (uint64_t done = 0; done < frames;) {
            const uint64_t n = std::min(block, frames - done);
            chain.head->pull(n);
            done += n;
        }
        fed += frames;
    }
};

void play(MeterRun& run, const Channels& ch)
{
    // ch is held by reference and must outlive any later pull on this run. It is read at the
    // generator's own time, not counted from this call, so play suits a run that has fed nothing
    // yet. Past its end it gives silence.
    run.chain.generator->signal = [&ch](int64_t t, uint64_t c) {
        return c < ch.size() && size_t(t) < ch[c].size() ? ch[c][size_t(t)] : 0.0f;
    };
    run.feed(ch[0].size());
}

std::shared_ptr<LUMeterAudioProcessor> luMeter(const QString& type)
{
    auto meter = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    // This meter is switched on explicitly before use; the core meter below is used without such a
    // step.
    meter->setEnabled(true);
    meter->setMeasurementType(type);
    return meter;
}

std::shared_ptr<QBLLUMeterAudioProcessor> coreMeter(const QString& type)
{
    auto meter = QBLAudioProcessor::create<QBLLUMeterAudioProcessor>();
    meter->setMeasurementType(type);
    return meter;
}

// Appends `seconds` of a 1 kHz sine to every channel at its own level (dBFS).
void appendSine(Channels& ch, double rate, double seconds, const std::vector<double>& levels, double freq = 1000.0)
{
    const size_t n = size_t(std::llround(seconds * rate));
    for (size_t c = 0; c < ch.size(); ++c) {
        // From dBFS to peak amplitude: -20 gives 0.1. A level of minus infinity gives plain zeros.
        const double a = std::isinf(levels[c]) ? 0.0 : std::pow(10.0, levels[c] / 20.0);
        const size_t start = ch[c].size();
        ch[c].resize(start + n);
        // The phase counts from the start of the channel and not of the segment, so where segments
        // of one frequency join only the level jumps.
        for (size_t i = 0; i < n; ++i)
            ch[c][start + i] = float(a * std::sin(2.0 * M_PI * freq * double(start + i) / rate));
    }
}

Channels stereo(double rate, const std::vector<std::pair<double, double>>& segments)
{
    Channels ch(2);
    for (auto [seconds, level] : segments)
        appendSine(ch, rate, seconds, {level, level});
    return ch;
}

struct Reference {
    double momentary, shortTerm, integrated;
};

// libebur128 with the BS.1770 weights of L R C Ls Rs, or of L R C LFE Ls Rs
// for six channels.
Reference libebur128(const Channels& ch, double rate)
{
    // The short-term mode includes the momentary one, so these two flags cover all three readings.
    ebur128_state* st = ebur128_init(unsigned(ch.size()), unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_S);
    if (ch.size() == 5 || ch.size() == 6) {
        const int five[5] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND,
                             EBUR128_RIGHT_SURROUND};
        // An unused channel is left out of the sum altogether, which is how the LFE is treated.
        const int six[6] = {EBUR128_LEFT,   EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                            EBUR128_RIGHT_SURROUND};
        for (unsigned c = 0; c < ch.size(); ++c)
            ebur128_set_channel(st, c, ch.size() == 5 ? five[c] : six[c]);
    }
    const size_t frames = ch[0].size();
    // The library takes frames with their channels side by side, while Channels keeps one list per
    // channel.
    std::vector<float> interleaved(frames * ch.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < ch.size(); ++c)
            interleaved[i * ch.size() + c] = ch[c][i];
    ebur128_add_frames_float(st, interleaved.data(), frames);
    Reference r{};
    // Momentary and short-term are read once at the end and so describe the last 0.4 s and 3 s;
    // integrated covers the whole signal.
    ebur128_loudness_momentary(st, &r.momentary);
    ebur128_loudness_shortterm(st, &r.shortTerm);
    ebur128_loudness_global(st, &r.integrated);
    ebur128_destroy(&st);
    return r;
}

// Our three readings (LUFS) of the whole signal.
template <class Make>
Reference measured(const Channels& ch, double rate, Make make, const std::function<void(QBLAudioProcessor&)>& roles)
{
    // The meters' level is relative to -23 LUFS, so 23 is taken off below to compare with the
    // library: a level of 0 is -23 LUFS.
    Reference r{};
    double* out[3] = {&r.momentary, &r.shortTerm, &r.integrated};
    const QString types[3] = {"momentary", "shortTerm", "integrated"};
    for (int i = 0; i < 3; ++i) {
        // A meter shows one type at a time, so each reading gets a fresh meter and plays the whole
        // signal again.
        auto meter = make(types[i]);
        if (roles)
            roles(*meter);
        // Roles are set before this point, so the meter has them from its first block.
        MeterRun run(meter, ch.size(), rate);
        run.initialize();
        play(run, ch);
        *out[i] = double(meter->level()) - 23.0;
    }
    return r;
}

// `seconds` of sox's repeatable pink noise at `rate`, one channel per list.
Channels soxPinkNoise(uint64_t channels, double rate, double seconds)
{
    // The directory goes away on return; by then the samples are in memory.
    QTemporaryDir dir;
    const QString path = dir.filePath("pink.wav");
    // -R repeats the same noise on every run, so the readings compared do not vary, and the file
    // holds floats, which adds no rounding to integer steps.
    EXPECT_EQ(runTool("/usr/bin/sox", {"-R", "-V1", "-n", "-r", QString::number(rate), "-c", QString::number(channels),
                                       "-b", "32", "-e", "floating-point", path, "synth", QString::number(seconds),
                                       "pinknoise", "gain", "-12"}),
              0);
    const QByteArray raw = runToolForOutput("/usr/bin/sox", {path, "-t", "f32", "-"});
    std::vector<float> interleaved(size_t(raw.size()) / sizeof(float));
    std::memcpy(interleaved.data(), raw.constData(), interleaved.size() * sizeof(float));
    Channels ch(channels);
    // Sample i belongs to channel i modulo the count, which undoes the interleaving.
    for (size_t i = 0; i < interleaved.size(); ++i)
        ch[i % channels].push_back(interleaved[i]);
    return ch;
}

void setFiveRoles(QBLAudioProcessor& p)
{
    // The cast is unchecked, so this may be handed only to a LUMeterAudioProcessor. It takes the
    // base type to fit the roles argument of measured.
    auto& meter = static_cast<LUMeterAudioProcessor&>(p);
    // Role r reads channel r, which matches the L R C Ls Rs order libebur128 is given for five
    // channels.
    for (int r = 0; r < 5; ++r)
        meter.setChannelIndex(LUMeterAudioProcessor::Role(r), r);
}

}  // namespace

TEST(LoudnessMeters, SilenceWindowsAndPace)
{
    // Digital silence: short-term reads -73 from the first measurement on,
    // integrated stays at -96.
    for (const bool core : {false, true}) {
        SCOPED_TRACE(core ? "core" : "LU");
        auto shortTerm = core ? std::shared_ptr<QBLAudioProcessor>(coreMeter("shortTerm")) : luMeter("shortTerm");
        auto integrated = core ? std::shared_ptr<QBLAudioProcessor>(coreMeter("integrated")) : luMeter("integrated");
        // The level is read from the concrete meter classes, so the type has to be found first.
        auto levelOf = [](QBLAudioProcessor& p) {
            if (auto* m = dynamic_cast<LUMeterAudioProcessor*>(&p))
                return m->level();
            return static_cast<QBLLUMeterAudioProcessor&>(p).level();
        };
        // The larger block limit lets 4409 frames go through in one pull.
        MeterRun a(shortTerm, 2, 44100, 8192), b(integrated, 2, 44100, 8192);
        a.initialize();
        b.initialize();
        EXPECT_EQ(levelOf(*shortTerm), -96.0f);
        // One frame short of 4410, a tenth of a second at this rate, so nothing has been measured
        // and the starting value still stands. The single frame after it completes the step.
        a.feed(4409, 4409);
        EXPECT_EQ(levelOf(*shortTerm), -96.0f);
        a.feed(1, 1);
        // -73 on the meter is -96 LUFS once 23 is taken off; the -96 before it is only the value
        // shown until a first measurement.
        EXPECT_EQ(levelOf(*shortTerm), -73.0f);
        // Two seconds are twenty measurements, yet silence passes no gate, so integrated has
        // nothing to average.
        b.feed(44100 * 2);
        EXPECT_EQ(levelOf(*integrated), -96.0f);
    }

    // Windows: 3 s for short-term, 0.4 s otherwise; a value per 4410 frames.
    auto meter = luMeter("shortTerm");
    MeterRun run(meter, 2, 44100);
    run.initialize();
    EXPECT_EQ(meter->windowFrames(), 132300u);
    EXPECT_EQ(meter->analysisFrames(), 4410u);
    for (const QString type : {"momentary", "integrated", "shortTerm", "none"}) {
        meter->setMeasurementType(type);
        run.feed(1, 1);  // the render thread takes the change at a block start
        EXPECT_EQ(meter->windowFrames(), type == "shortTerm" ? 132300u : 17640u) << type.toStdString();
    }

    // A tone starting after silence: the momentary value moves only at each
    // 4410-frame boundary.
    auto momentary = luMeter("momentary");
    MeterRun tone(momentary, 2, 44100, 8192);
    tone.chain.generator->signal = [](int64_t t, uint64_t) { return float(0.1 * std::sin(0.1 * double(t))); };
    tone.initialize();
    // Ten blocks of 441 end exactly on the first boundary.
    tone.feed(4410, 441);
    const float first = momentary->level();
    tone.feed(4409, 4409);
    EXPECT_EQ(momentary->level(), first);
    tone.feed(1, 1);
    // The 0.4 s window now holds 0.2 s of tone instead of 0.1 s, about twice the power, so the
    // level has to rise.
    EXPECT_GT(momentary->level(), first);
}

TEST(LoudnessMeters, RolesAndWeights)
{
    // The core meter sets its roles from the channel count.
    struct RoleCase {
        uint64_t channels;
        int64_t center, leftSurround, rightSurround;
    };
    const int64_t none = QBLLUMeterAudioProcessor::NoChannel;
    // With eight channels the surrounds are 4 and 5, since index 3 is the LFE and gets no role;
    // with five channels they follow the centre directly.
    for (const RoleCase& c : {RoleCase{2, none, none, none}, RoleCase{3, 2, none, none}, RoleCase{5, 2, 3, 4},
                              RoleCase{8, 2, 4, 5}}) {
        auto meter = coreMeter("shortTerm");
        MeterRun run(meter, c.channels, 48000);
        // The roles follow from the channel count, so they are checked after initialization.
        run.initialize();
        EXPECT_EQ(meter->leftChannelIndex(), 0);
        EXPECT_EQ(meter->rightChannelIndex(), 1);
        EXPECT_EQ(meter->centerChannelIndex(), c.center) << c.channels;
        EXPECT_EQ(meter->leftSurroundChannelIndex(), c.leftSurround) << c.channels;
        EXPECT_EQ(meter->rightSurroundChannelIndex(), c.rightSurround) << c.channels;
    }

    // A new loudness meter plays stereo only.
    auto fresh = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    EXPECT_EQ(fresh->leftChannelIndex(), 0);
    EXPECT_EQ(fresh->rightChannelIndex(), 1);
    EXPECT_EQ(fresh->centerChannelIndex(), -1);
    EXPECT_EQ(fresh->rightSurroundChannelIndex(), -1);

    // One tone on one channel of four, read through different roles.
    const auto read = [](const std::function<void(LUMeterAudioProcessor&)>& roles, uint64_t toneChannel) {
        auto meter = luMeter("momentary");
        // Clears all five roles, including the default left and right, so a case counts only the
        // roles it sets itself.
        for (int r = 0; r < 5; ++r)
            meter->setChannelIndex(LUMeterAudioProcessor::Role(r), -1);
        roles(*meter);
        MeterRun run(meter, 4, 44100);
        run.chain.generator->signal = [toneChannel](int64_t t, uint64_t c) {
            return c == toneChannel ? float(0.25 * std::sin(2 * M_PI * 997.0 * double(t) / 44100.0)) : 0.0f;
        };
        run.initialize();
        // One second, more than twice the 0.4 s window, so the level no longer contains the
        // silence from before the tone.
        run.feed(44100);
        return double(meter->level());
    };
    using M = LUMeterAudioProcessor;
    const double onLeft = read([](M& m) { m.setLeftChannelIndex(0); }, 0);
    const double onSurround = read([](M& m) { m.setLeftSurroundChannelIndex(3); }, 3);
    // Surrounds weigh 1.41 in power, which is about 1.49 dB.
    EXPECT_NEAR(onSurround - onLeft, 10 * std::log10(1.41), 0.005);
    // A channel named by two roles is summed twice, which doubles its power and adds 3.01 dB.
    const double twice = read([](M& m) { m.setLeftChannelIndex(0); m.setCenterChannelIndex(0); }, 0);
    EXPECT_NEAR(twice - onLeft, 10 * std::log10(2.0), 0.005);
    // An index naming no channel leaves its role empty.
    EXPECT_EQ(read([](M& m) { m.setLeftChannelIndex(4); m.setRightChannelIndex(-7); }, 0), -73.0);
}

TEST(LoudnessMeters, SettingsSkipNullsAndBadTypes)
{
    auto meter = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    QVariantMap settings = meter->settings();
    // Names not yet set are left out of the settings, while numbers such as the right channel's
    // default 1 are written.
    EXPECT_FALSE(settings.contains("scaleType"));
    EXPECT_FALSE(settings.contains("measurementType"));
    EXPECT_EQ(settings.value("rightChannelIndex"), QVariant(qint64(1)));

    // The two values of the wrong kind, a word for a channel index and a list for a height, are
    // skipped, and those fields keep what they had: 1 and 0. The other entries in the same map
    // still apply.
    meter->setSettings({{"measurementType", "integrated"}, {"scaleType", "plus18"}, {"width", 320},
                        {"centerChannelIndex", 2}, {"rightChannelIndex", "three"}, {"height", QVariantList{}}});
    EXPECT_EQ(meter->measurementType(), "integrated");
    EXPECT_EQ(meter->scaleType(), "plus18");
    EXPECT_EQ(meter->width(), 320.0);
    EXPECT_EQ(meter->height(), 0.0);
    EXPECT_EQ(meter->centerChannelIndex(), 2);
    EXPECT_EQ(meter->rightChannelIndex(), 1);
    // A number is not turned into text: the type stays as it was instead of becoming "5".
    meter->setSettings({{"measurementType", 5}});
    EXPECT_EQ(meter->measurementType(), "integrated");

    // A round trip: the settings must carry enough to rebuild a meter of the same class whose own
    // settings come out equal.
    auto copy = QBLAudioProcessor::processorWithSettings(meter->settings());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->settings(), meter->settings());
}

TEST(LoudnessMeters, IntegratedKeepsTheWholeProgrammeAcrossTypeChanges)
{
    // Six minutes at -20 dBFS and then one at -30: a meter that forgot blocks
    // older than five minutes would read the quiet minute alone far louder.
    const double rate = 8000;
    // The quiet minute stays just above the relative gate, so it counts. Against the loud part's
    // power the mean is (360 + 60 * 0.1) / 420 = 0.871, or 0.6 dB down; the gate lies ten below
    // that, near -30.6.
    Channels ch = stereo(rate, {{360, -20}, {60, -30}});
    const Reference ref = libebur128(ch, rate);
    auto meter = luMeter("integrated");
    MeterRun run(meter, 2, rate);
    run.initialize();
    play(run, ch);
    EXPECT_NEAR(meter->level() - 23.0, ref.integrated, 0.2);

    // Switching away and back keeps integrating.
    Channels quiet = stereo(rate, {{30, -40}});
    meter->setMeasurementType("shortTerm");
    // Time has already run past the seven minutes, so the index wraps; without the modulo it would
    // read far beyond the end. It also keeps the signal going for the extra second fed further
    // down.
    run.chain.generator->signal = [&quiet](int64_t t, uint64_t c) { return quiet[c][size_t(t) % quiet[c].size()]; };
    run.feed(quiet[0].size());
    // A sine's mean square is 3 dB under its peak level, and summing two equal channels gives that
    // back.
    EXPECT_NEAR(meter->level() - 23.0, -40.0 - 3.0 + 3.01, 0.3);  // a stereo sine at -40 dBFS reads about -40 LUFS
    meter->setMeasurementType("integrated");
    // The second at -40 lies under the relative gate, so it leaves the integrated value where it
    // was.
    run.feed(rate);
    EXPECT_NEAR(meter->level() - 23.0, ref.integrated, 0.2);
}

// make builds the signal for a given sample rate, so the same cases can run at any rate the suite
// is given.
struct Tech3341Case {
    const char* name;
    std::function<Channels(double)> make;
};

// The parameter is the sample rate in Hz.
class LoudnessAgainstLibebur128 : public ::testing::TestWithParam<double> {};

TEST_P(LoudnessAgainstLibebur128, Tech3341Cases)
{
    const double rate = GetParam();
    // Cases 3 and 4 exercise the gates. In case 3 the mean power against the -23 part is (60 + 20
    // * 0.05) / 80 = 0.76, about -24.2, so the relative gate near -34.2 drops the -36 parts. In
    // case 4 the -72 parts already fall to the absolute gate at -70 LUFS and do not pull that mean
    // down.
    const Tech3341Case cases[] = {
        {"1", [](double fs) { return stereo(fs, {{20, -23}}); }},
        {"2", [](double fs) { return stereo(fs, {{20, -33}}); }},
        {"3", [](double fs) { return stereo(fs, {{10, -36}, {60, -23}, {10, -36}}); }},
        {"4", [](double fs) { return stereo(fs, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}); }},
        {"5", [](double fs) { return stereo(fs, {{20, -26}, {20.1, -20}, {20, -26}}); }},
        {"6",
         [](double fs) {
             // Five channels in the order L R C Ls Rs, with the surrounds at their own level so
             // that their weight shows in the sum.
             Channels ch(5);
             appendSine(ch, fs, 20, {-28, -28, -24, -30, -30});
             return ch;
         }},
    };
    for (const Tech3341Case& c : cases) {
        SCOPED_TRACE(std::string("case ") + c.name);
        const Channels ch = c.make(rate);
        const Reference ref = libebur128(ch, rate);
        // Stereo needs no roles, as a new LU meter already reads channels 0 and 1; measured skips
        // an empty function.
        const auto roles = ch.size() == 5 ? std::function<void(QBLAudioProcessor&)>(setFiveRoles) : nullptr;
        // The core meter gets no roles because it takes them from the channel count.
        const Reference core = measured(ch, rate, coreMeter, nullptr);
        const Reference lu = measured(ch, rate, luMeter, roles);
        EXPECT_NEAR(core.momentary, ref.momentary, 0.1);
        EXPECT_NEAR(core.shortTerm, ref.shortTerm, 0.1);
        EXPECT_NEAR(core.integrated, ref.integrated, 0.1);
        // The LU meter is allowed twice the core meter's tolerance.
        EXPECT_NEAR(lu.momentary, ref.momentary, 0.2);
        EXPECT_NEAR(lu.shortTerm, ref.shortTerm, 0.2);
        EXPECT_NEAR(lu.integrated, ref.integrated, 0.2);
    }
}

// Each rate listed here runs all six cases again.
INSTANTIATE_TEST_SUITE_P(Rates, LoudnessAgainstLibebur128, ::testing::Values(48000.0));

TEST(LoudnessMeters, TwelveMinuteProgrammeMatchesLibebur128)
{
    // Noise bursts at changing levels, some below the relative gate, for
    // twelve minutes at 44.1 kHz; each sample a hash of its frame, so no
    // copy of the programme is kept.
    const double rate = 44100;
    // A part is 7.5 s, or 330750 frames; eight parts make a minute.
    const int64_t part = int64_t(rate * 7.5);
    const int64_t total = 12 * 8 * part;
    const auto sample = [part](int64_t t, uint64_t c) {
        // One gain per part of a minute, from 0.2 down to 0.001, which is -60 dB.
        static constexpr float gains[] = {0.126f, 0.0316f, 0.0631f, 0.001f, 0.2f, 0.01f, 0.0794f, 0.0447f};
        uint64_t z = uint64_t(t) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
        // The upper 32 bits, read as a signed number and divided by 2^31, fall between -1 and 1.
        // The lower 32 bits give a second noise in the same way.
        const float left = float(int32_t(z >> 32)) / 2147483648.0f;
        const float other = float(int32_t(z)) / 2147483648.0f;
        // The second term moves the order on by one each minute: minute 0 starts with gain 0, and
        // minute 1 starts at part 8 with (8 + 1) % 8, gain 1.
        const float a = gains[(t / part + t / (8 * part)) % 8];
        // The right channel is half the left and half the other noise, so the two are related but
        // not equal.
        return a * (c == 0 ? left : 0.5f * left + 0.5f * other);
    };
    ebur128_state* st = ebur128_init(2, unsigned(rate), EBUR128_MODE_I);
    std::vector<float> chunk(2 * 4096);
    for (int64_t t = 0; t < total; t += 4096) {
        // The last chunk is shorter: after 7751 full ones 3904 frames remain.
        const int64_t n = std::min<int64_t>(4096, total - t);
        for (int64_t i = 0; i < n; ++i)
            for (uint64_t c = 0; c < 2; ++c)
                chunk[size_t(2 * i) + c] = sample(t + i, c);
        ebur128_add_frames_float(st, chunk.data(), size_t(n));
    }
    double reference = 0;
    ebur128_loudness_global(st, &reference);
    ebur128_destroy(&st);

    auto core = coreMeter("integrated");
    auto lu = luMeter("integrated");
    MeterRun coreRun(core, 2, rate, 4096), luRun(lu, 2, rate, 4096);
    for (MeterRun* run : {&coreRun, &luRun}) {
        run->initialize();
        // The value depends only on frame and channel, so both meters hear exactly what the
        // library was given.
        run->chain.generator->signal = sample;
        run->feed(uint64_t(total), 4096);
    }
    EXPECT_NEAR(core->level() - 23.0, reference, 0.1);
    EXPECT_NEAR(lu->level() - 23.0, reference, 0.2);
}

TEST(LoudnessMeters, ShortItemsIntegrateOnlyTheirOwnBlocks)
{
    // Gating blocks from before the window has filled hold the silence the
    // meter started with, and pull a short item's reading down.
    const double rate = 48000;
    // In 0.5 s only two full 0.4 s blocks fit at steps of 0.1 s, ending at 0.4 and 0.5 s, so a
    // single block holding earlier silence would show clearly.
    for (const double seconds : {0.5, 1.0, 2.0, 5.0}) {
        SCOPED_TRACE(testing::Message() << seconds << " s");
        const Channels ch = soxPinkNoise(2, rate, seconds);
        // Both sides must see the same number of frames, since one more or fewer can add or drop a
        // gating block.
        ASSERT_EQ(ch[0].size(), size_t(seconds * rate));
        const double reference = libebur128(ch, rate).integrated;
        for (const bool core : {false, true}) {
            SCOPED_TRACE(core ? "core" : "LU");
            const std::shared_ptr<QBLAudioProcessor> meter =
                core ? std::shared_ptr<QBLAudioProcessor>(coreMeter("integrated")) : luMeter("integrated");
            MeterRun run(meter, 2, rate);
            run.initialize();
            play(run, ch);
            const float level = core ? static_cast<QBLLUMeterAudioProcessor&>(*meter).level()
                                     : static_cast<LUMeterAudioProcessor&>(*meter).level();
            EXPECT_NEAR(level - 23.0, reference, 0.05);
        }
    }
}

// The integrated reading (LUFS) of one meter that played `ch` in 512-frame blocks.
double integrated(const Channels& ch, double rate, bool core, const std::array<int64_t, 5>& roles = {0, 1, -1, -1, -1})
{
    std::shared_ptr<QBLAudioProcessor> meter;
    // The roles argument is used only for the LU meter; the core meter takes its roles from the
    // channel count.
    if (core) {
        meter = coreMeter("integrated");
    } else {
        auto lu = luMeter("integrated");
        // All five are set, so a -1 also clears a role the meter has by default.
        for (int r = 0; r < 5; ++r)
            lu->setChannelIndex(LUMeterAudioProcessor::Role(r), roles[r]);
        meter = lu;
    }
    MeterRun run(meter, ch.size(), rate);
    run.initialize();
    play(run, ch);
    const float level = core ? static_cast<QBLLUMeterAudioProcessor&>(*meter).level()
                             : static_cast<LUMeterAudioProcessor&>(*meter).level();
    return double(level) - 23.0;
}

TEST(LoudnessMeters, KWeightingIsBS1770sFrom20HzTo20kHz)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        // The highest tone stays below half of the lowest rate, 22050 Hz, so every pair can be
        // played.
        for (const double freq : {20.0, 25.0, 31.5, 40.0, 63.0, 80.0, 125.0, 250.0, 1000.0, 1500.0, 3150.0, 8000.0,
                                  16000.0, 20000.0}) {
            SCOPED_TRACE(testing::Message() << freq << " Hz at " << rate);
            Channels ch(2);
            // The channels differ by 6 dB, so mixing up or dropping one would change the sum.
            appendSine(ch, rate, 3.0, {-20.0, -26.0}, freq);
            const double reference = libebur128(ch, rate).integrated;
            EXPECT_NEAR(integrated(ch, rate, false), reference, 0.05) << "LU";
            EXPECT_NEAR(integrated(ch, rate, true), reference, 0.05) << "core";
        }
    }
}

TEST(LoudnessMeters, FivePointOneLeavesOutTheLFEAndWeightsBothSurrounds)
{
    // L R C LFE Ls Rs, each at its own level, the LFE loudest.
    const double rate = 48000;
    Channels ch = soxPinkNoise(6, rate, 4.0);
    // The LFE would dominate if it were counted. With equal noise the other channels sum to 1 +
    // 0.49 + 0.25 + 1.41 * (0.1225 + 0.0625), about 2.0 in power, and the LFE's 4.0 would raise
    // the reading by nearly 5 dB.
    const float gains[6] = {1.0f, 0.7f, 0.5f, 2.0f, 0.35f, 0.25f};
    for (size_t c = 0; c < 6; ++c)
        for (float& x : ch[c])
            x *= gains[c];
    const double reference = libebur128(ch, rate).integrated;
    EXPECT_NEAR(integrated(ch, rate, true), reference, 0.05) << "core";
    // Index 3 is passed over, so no role reads the LFE.
    EXPECT_NEAR(integrated(ch, rate, false, {0, 1, 2, 4, 5}), reference, 0.05) << "LU";
    auto core = coreMeter("shortTerm");
    MeterRun run(core, 6, rate);
    run.initialize();
    EXPECT_EQ(core->leftSurroundChannelIndex(), 4);
    EXPECT_EQ(core->rightSurroundChannelIndex(), 5);
}

// The thread sanitizer's test: another thread renders while this one changes
// the type and the roles and reads the levels.
TEST(LoudnessMeters, TypeChangesAndReadsWhileRendering)
{
    auto meter = luMeter("momentary");
    auto core = coreMeter("shortTerm");
    MeterRun a(meter, 2, 48000, 1024), b(core, 2, 48000, 1024);
    // Signals and initialization are finished before the render thread starts. The signal captures
    // nothing, so it adds no shared state of its own.
    for (MeterRun* run : {&a, &b}) {
        run->chain.generator->signal = [](int64_t t, uint64_t c) { return float(0.3 * std::sin(0.01 * double(t + c))); };
        run->initialize();
    }
    // Atomic because the render thread sets it while the loop below polls it.
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int block = 0; block < 1000; ++block) {
            a.chain.head->pull(1024);
            b.chain.head->pull(1024);
        }
        done = true;
    });
    const QString types[] = {"integrated", "shortTerm", "momentary"};
    float sum = 0;
    // Runs for as long as rendering lasts, so the number of changes differs from run to run.
    for (int i = 0; !done; ++i) {
        // The offset of one keeps the two meters on different types at each step.
        meter->setMeasurementType(types[i % 3]);
        core->setMeasurementType(types[(i + 1) % 3]);
        // Cycles through -1, 0 and 1, so the centre role is emptied and filled again during
        // rendering.
        meter->setCenterChannelIndex(i % 3 - 1);
        // The sum puts every level read to use, and one NaN or infinity among them would still
        // show in the check at the end.
        sum += meter->level() + core->level();
        std::this_thread::yield();
    }
    // The thread uses a, b and done by reference, so it must end before they go out of scope.
    render.join();
    EXPECT_TRUE(std::isfinite(sum));
}
