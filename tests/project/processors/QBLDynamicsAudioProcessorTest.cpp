/*
 * Checks the dynamics processor from three sides: its level curve and settings, the audio and gain
 * it produces when rendered, and the gain module beneath it, called directly. Most tests share the
 * setup of compressor(), threshold -12 dB and slope 2, which takes full scale down to -6 dB.
 * Parameters are set before the stream is initialized; a processor with an active curve then
 * delays by 256 frames, one with an identity curve by none. Expected values come from the curve
 * formula, from a plain sequential convolution and from levels measured by sox.
 */
#include "project/processors/GainDynamicsModule.h"
#include "project/processors/QBLDynamicsAudioProcessor.h"

#include "project/core/QBLBufferList.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/project/processors/SoxReference.h"
#include "tests/support/TestProcess.h"

#include <QRegularExpression>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::shared_ptr<QBLDynamicsAudioProcessor> compressor(double attack = 0.01, double release = 0.1)
{
    auto dynamics = QBLAudioProcessor::create<QBLDynamicsAudioProcessor>();
    dynamics->setCompressionEnabled(true);
    dynamics->setCompressionThreshold(-12);
    dynamics->setCompressionSlope(2);
    dynamics->setAttackTime(attack);
    dynamics->setReleaseTime(release);
    return dynamics;
}

double dB(double amplitude)
{
    return 20 * std::log10(amplitude);
}

}  // namespace

TEST(Dynamics, CurvesMapLevelsAndIdentityNeverReachesTheModule)
{
    auto dynamics = compressor();
    bool shouldProcess = false;
    // The last entry is the curve at 0 dB: (0 + 12) / 2 - 12 = -6.
    EXPECT_FLOAT_EQ(dynamics->curve(&shouldProcess).back(), -6.0f);
    EXPECT_TRUE(shouldProcess);
    dynamics->setCompressionEnabled(false);
    dynamics->setExpansionEnabled(true);
    dynamics->setExpansionThreshold(-36);
    dynamics->setExpansionSlope(2);
    // Level L is at index 96 + L, one entry per dB. At -48, 12 dB below the threshold, slope 2
    // gives -36 - 2 * 12 = -60; -30 lies above the threshold and stays as it is.
    EXPECT_FLOAT_EQ(dynamics->curve()[96 - 48], -60.0f);
    EXPECT_FLOAT_EQ(dynamics->curve()[96 - 30], -30.0f);

    // Identity: both off, or both slopes 1.
    for (bool slopesOne : {false, true}) {
        auto identity = QBLAudioProcessor::create<QBLDynamicsAudioProcessor>();
        identity->setCompressionEnabled(slopesOne);
        identity->setExpansionEnabled(slopesOne);
        // The input and output scalars still apply when the curve is the identity: together they
        // multiply the signal by 1.5.
        identity->setInputScalar(0.5f);
        identity->setOutputScalar(3.0f);
        ProcessorChain chain = makeProcessorChain(identity, 44100, 2, 512);
        chain.generator->signal = [](int64_t t, uint64_t c) { return float(std::sin(0.05 * double(t) + double(c))); };
        ASSERT_TRUE(chain.stream->initialize());
        EXPECT_FALSE(identity->shouldProcess());
        EXPECT_EQ(identity->latency(), 0u);
        const Planar out = chain.head->pullFrames(1000, {512, 100});
        for (size_t k = 0; k < 1000; ++k)
            ASSERT_EQ(out[1][k], float(std::sin(0.05 * double(k) + 1.0)) * 0.5f * 3.0f) << k;
        // A block of the wrong shape would be refused (and counted) by the module.
        auto mono = QBLAudioBufferList::withChannels(1, 64);
        identity->render(*mono, *identity->outputBus(), chain.head->info());
        EXPECT_EQ(identity->moduleErrorCount(), 0u);
        EXPECT_EQ(identity->currentScalar(), 1.0f);
    }

    // A processing stereo processor counts a mono block and passes it scaled.
    auto dynamicsChain = makeProcessorChain(dynamics, 44100, 2, 512);
    // Back to compression alone, before the stream starts, so that the curve is active and the
    // latency is 256 instead of 0.
    dynamics->setExpansionEnabled(false);
    dynamics->setCompressionEnabled(true);
    ASSERT_TRUE(dynamicsChain.stream->initialize());
    EXPECT_EQ(dynamics->latency(), 256u);
    EXPECT_EQ(dynamics->currentScalar(), 1.0f);  // before the first frame
    auto mono = QBLAudioBufferList::withChannels(1, 64);
    // The block goes straight to the processor, past the graph's two-channel buffers. Each refused
    // block adds one to the count.
    dynamics->render(*mono, *dynamics->outputBus(), dynamicsChain.head->info());
    dynamics->render(*mono, *dynamics->outputBus(), dynamicsChain.head->info());
    EXPECT_EQ(dynamics->moduleErrorCount(), 2u);
}

TEST(Dynamics, OutputIsTheSameForAnyBlockSizesAndExactly256Late)
{
    const Planar input = testSignal(2, 20000, 48000);
    Planar quiet = input;
    for (auto& channel : quiet)
        for (float& x : channel)
            x *= 0.01f;  // below the threshold: unity gain
    // The cast gives both elements the same type, without which the braced list has no deducible
    // type.
    for (const Planar* signal : {&input, const_cast<const Planar*>(&quiet)}) {
        // Each run gets a new compressor, so no gain or delayed samples carry over. The results
        // must be equal, not just close: block boundaries may not change a single sample.
        const Planar reference = renderOffline(compressor(), *signal, 48000, {512});
        EXPECT_EQ(renderOffline(compressor(), *signal, 48000, {512, 100, 411, 1}), reference);
        ASSERT_EQ(reference.size(), 2u);
        if (signal == &quiet) {
            // The rendered signal still contains the delay: 256 silent frames, then input frame 0
            // at output frame 256.
            for (size_t k = 0; k < 256; ++k)
                ASSERT_EQ(reference[0][k], 0.0f);
            for (size_t k = 256; k < 20000; ++k)
                ASSERT_NEAR(reference[0][k], quiet[0][k - 256], 1e-6) << k;
        }
    }
}

TEST(Dynamics, GainFallsAtAttackSpeedAndRisesAtReleaseSpeed)
{
    const double attack = 0.005, release = 0.05, rate = 48000;
    auto dynamics = compressor(attack, release);
    ProcessorChain chain = makeProcessorChain(dynamics, rate, 1, 48);
    // Full scale for 0.5 s, then quiet (where the curve is the identity).
    chain.generator->signal = [&](int64_t t, uint64_t) { return t < int64_t(rate / 2) ? 1.0f : 0.001f; };
    ASSERT_TRUE(chain.stream->initialize());
    std::vector<double> gains;  // dB, one per millisecond
    // A block of 48 frames is 1 ms at 48 kHz, so gains[n] is the gain after n + 1 ms. The last
    // reading below is at 0.5 + 0.005 + 0.5 = 1.005 s, within the 1100 ms pulled.
    for (int ms = 0; ms < 1100; ++ms) {
        chain.head->pull(48);
        gains.push_back(dB(dynamics->currentScalar()));
    }
    // The critically damped follower is (1 + wt) e^-wt of its step away
    // after t: 74 % after one time constant, 0.05 % after ten.
    const auto at = [&](double seconds) { return gains.at(size_t(seconds * 1000)); };
    const double onset = 0.005;  // the look-ahead low-pass sees the step early
    // After one time constant about 26 % of the 6 dB step is done. The bounds allow up to 60 %:
    // the gain must still be above -3.6 dB in the attack and below -2.4 dB in the release.
    EXPECT_GT(at(attack), -6 * 0.6);
    EXPECT_NEAR(at(onset + 10 * attack), -6, 0.05);
    EXPECT_LT(at(0.5 + release), -6 * 0.4);
    EXPECT_NEAR(at(0.5 + onset + 10 * release), 0, 0.05);
}

TEST(Dynamics, SettledToneMatchesTheCurve)
{
    const double rate = 44100;
    const struct {
        bool compress;
        double amplitude;
        double expectedRmsDB;
    } cases[] = {
        // 0 dB peak sine (-3 dB power) above -12: (-3 + 12) / 2 - 12.
        {true, 1.0, -7.5},
        // -42 dB power below an expansion at -36, slope 2: -36 - 2 * 6.
        {false, std::sqrt(2.0) * std::pow(10.0, -42.0 / 20), -48},
    };
    for (const auto& c : cases) {
        auto dynamics = QBLAudioProcessor::create<QBLDynamicsAudioProcessor>();
        // The thresholds are left at their defaults, -12 and -36 dB, on which the expected levels
        // rest.
        dynamics->setCompressionEnabled(c.compress);
        dynamics->setCompressionSlope(2);
        dynamics->setExpansionEnabled(!c.compress);
        dynamics->setExpansionSlope(2);
        Planar tone(1, std::vector<float>(size_t(rate * 2)));
        for (size_t k = 0; k < tone[0].size(); ++k)
            tone[0][k] = float(c.amplitude * std::sin(2 * M_PI * 1000 * double(k) / rate));
        const Planar out = renderOffline(dynamics, tone, rate);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        // Skips the first second, in which the gain settles, and writes the next one, which holds
        // 1000 whole cycles of the tone.
        file.write(reinterpret_cast<const char*>(out[0].data() + size_t(rate)), qint64(rate * sizeof(float)));
        // Another process reads the file by name, so buffered samples have to be written out
        // first.
        file.flush();
        // sox prints its statistics to stderr, hence the redirection. The shell takes the argument
        // after the script as $0, which keeps the file name out of the script text.
        const QString stats = QString::fromUtf8(runToolForOutput(
            "sh", {"-c", "sox -t f32 -r 44100 -c 1 \"$0\" -n stats 2>&1", file.fileName()}));
        const auto match = QRegularExpression("RMS lev dB\\s+(-?[0-9.]+)").match(stats);
        ASSERT_TRUE(match.hasMatch()) << stats.toStdString();
        EXPECT_NEAR(match.captured(1).toDouble(), c.expectedRmsDB, 0.5) << stats.toStdString();
    }
}

TEST(Dynamics, ModuleRefusesShortTimesAndSmallTables)
{
    gdm::gdm_t* module = nullptr;
    // Room for a one-entry table is refused and leaves the pointer null; room for two is accepted.
    EXPECT_EQ(gdm::create(2, 64, 512, 1, &module, 44100), 1);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(gdm::create(2, 64, 512, 2, &module, 44100), 0);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(gdm::set_attack_time_constant_sec(module, 0.002f), 0);
    EXPECT_EQ(gdm::set_release_time_constant_sec(module, 0.2f), 0);
    // NaN is included because it fails every ordered comparison, so a check written as tau < limit
    // would let it through.
    for (float tau : {0.0009f, 0.0f, -1.0f, NAN}) {
        EXPECT_EQ(gdm::set_attack_time_constant_sec(module, tau), 1) << tau;
        EXPECT_EQ(gdm::set_release_time_constant_sec(module, tau), 1) << tau;
    }
    // The refused calls must leave the earlier times in force. The expected rates widen the float
    // first, since 0.002f is not exactly 0.002.
    EXPECT_DOUBLE_EQ(module->attack_rate, 1 / double(0.002f));
    EXPECT_DOUBLE_EQ(module->release_rate, 1 / double(0.2f));
    const float table[3] = {0, 0, 0};
    // Three entries exceed the two the module was created for, and a range from 0 to 0 has no
    // width; the third call meets both conditions.
    EXPECT_EQ(gdm::set_power_transfer_function(module, table, 3, -10, 0), 1);
    EXPECT_EQ(gdm::set_power_transfer_function(module, table, 2, 0, 0), 1);
    EXPECT_EQ(gdm::set_power_transfer_function(module, table, 2, -10, 0), 0);
    gdm::destroy(module);
}

TEST(Dynamics, SettingsAndFailedModuleCreation)
{
    auto dynamics = QBLAudioProcessor::processorWithSettings(
        {{"class", "QBLDynamicsAudioProcessor"}, {"compressionEnabled", true}, {"compressionThreshold", -20},
         {"compressionSlope", 4}, {"attackTime", 0.02}, {"releaseTime", 0.3}, {"outputScalar", 2}});
    ASSERT_TRUE(dynamics);
    const QVariantMap s = dynamics->settings();
    EXPECT_EQ(s.value("compressionThreshold").toFloat(), -20.0f);
    EXPECT_EQ(s.value("releaseTime").toDouble(), 0.3);
    EXPECT_EQ(s.value("expansionThreshold").toFloat(), -36.0f);
    // Settings must survive a round trip unchanged, including values that were not given, such as
    // the expansion threshold's default of -36.
    EXPECT_EQ(QBLAudioProcessor::processorWithSettings(s)->settings(), s);

    // With a rate of 0 the module cannot be created, and the stream's caller must receive the
    // processor's own error domain and code.
    ProcessorChain chain = makeProcessorChain(dynamics, 0, 2, 512);  // no rate
    QBLErrorRef error;
    EXPECT_FALSE(chain.stream->initialize(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLDynamicsAudioProcessorErrorDomain");
    EXPECT_EQ(error->code(), 1);
}

TEST(Dynamics, EveryBuildOfThePowerLowPassGivesTheSequentialSums)
{
    // Odd lengths reach every tail of the tiled kernels.
    const size_t taps = 512, longest = 600;
    // The last output of the longest run reads up to x[599 + 511], which taps + longest samples
    // cover.
    std::vector<float> x(taps + longest), h(taps);
    uint32_t seed = 1;
    const auto next = [&seed] {
        // The seed wraps at 32 bits. Its upper 24 bits fit a float exactly and give a value in [0,
        // 1), the same sequence on every run.
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (float& v : x)
        v = next();
    for (float& v : h)
        v = next() - 0.5f;
    const auto kernels = gdm::available_convolutions();
    ASSERT_FALSE(kernels.empty());
    for (size_t n : {size_t(1), size_t(7), size_t(33), size_t(100), size_t(129), size_t(411), size_t(600)}) {
        std::vector<float> expected(n);
        // Float sums depend on the order of addition. This loop adds the products by rising p, and
        // the exact comparison below holds each kernel to the same result.
        for (size_t k = 0; k < n; ++k) {
            float sum = 0;
            for (size_t p = 0; p < taps; ++p)
                sum = x[k + p] * h[p] + sum;
            expected[k] = sum;
        }
        for (size_t i = 0; i < kernels.size(); ++i) {
            // The extra element keeps its -1 unless a kernel writes beyond n outputs.
            std::vector<float> y(n + 1, -1.0f);
            kernels[i](x.data(), h.data(), taps, y.data(), n);
            EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + long(n)), expected) << "build " << i << ", n " << n;
            EXPECT_EQ(y[n], -1.0f) << "build " << i << " wrote past n " << n;
        }
    }
}
