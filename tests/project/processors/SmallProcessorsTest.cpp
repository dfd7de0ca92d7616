/*
 * Checks the fader, phase inverter, mid/side coders and DC filter by rendering known signals
 * through them offline. Most tests build a planar signal, pass it through renderOffline and
 * compare the result with sox, with a formula or with the input itself. Comparisons with sox allow
 * a small tolerance, while operations that are exact in float arithmetic are compared bit for bit.
 * Refusals and the zero rate need the chain itself, so those tests build it with
 * makeProcessorChain and initialize its stream directly.
 */
#include "project/core/QBLAudioConnection.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/processors/MSCoderAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/QBLRemoveDCAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/project/processors/SoxReference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

template <class T>
std::shared_ptr<T> make()
{
    return QBLAudioProcessor::create<T>();
}

// Root mean square of x from index `from` to the end. `from` must be below x.size(): at the size
// the division is 0 by 0, and beyond it the unsigned subtraction wraps.
double rmsFrom(const std::vector<float>& x, size_t from)
{
    double sum = 0;
    for (size_t k = from; k < x.size(); ++k)
        sum += double(x[k]) * x[k];
    return std::sqrt(sum / double(x.size() - from));
}

}  // namespace

TEST(SmallProcessors, OfflineRendersAgreeWithSox)
{
    const Planar stereo = testSignal(2, 20000, 48000);
    auto fader = make<QBLFaderAudioProcessor>();
    fader->setScalar(0.5f);
    // Each row pairs a processor with the sox effect that should do the same. The encoder halves
    // both sums: left 0.6 and right 0.2 give mid 0.4 and side 0.2, which the decoder turns back
    // into 0.4 + 0.2 and 0.4 - 0.2.
    const struct {
        const char* name;
        std::shared_ptr<QBLAudioProcessor> processor;
        QStringList effect;
    } cases[] = {
        {"fader", fader, {"vol", "0.5"}},
        {"inverter", make<InvertPhaseAudioProcessor>(), {"vol", "-1"}},
        {"mid/side encoder", make<MSEncoderAudioProcessor>(), {"remix", "-m", "1v0.5,2v0.5", "1v0.5,2v-0.5"}},
    };
    for (const auto& c : cases) {
        // The uneven block sizes make a result that depends on where blocks begin show up as a
        // difference.
        const Planar ours = renderOffline(c.processor, stereo, 48000, {512, 100, 7});
        const Planar sox = soxRender(stereo, 48000, c.effect, 2);
        ASSERT_FALSE(sox.empty()) << c.name;
        // One 24-bit step is 1/8388608, which leaves room for the two programs to round
        // differently.
        EXPECT_LE(maximum24BitDifference(ours, sox), 1) << c.name;
    }
}

TEST(SmallProcessors, MidSideRoundTripAndDoubleInversionReturnTheInput)
{
    const Planar stereo = testSignal(2, 4096, 44100);
    const Planar decoded = renderOffline(make<MSDecoderAudioProcessor>(),
                                         renderOffline(make<MSEncoderAudioProcessor>(), stereo, 44100), 44100);
    // renderOffline returns no channels when initialization fails, so the count is checked before
    // anything is indexed.
    ASSERT_EQ(decoded.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < stereo[c].size(); ++k)
            ASSERT_NEAR(decoded[c][k], stereo[c][k], 1.2e-7) << c << " " << k;
    // Changing the sign of a float loses nothing, so two inversions must give back the identical
    // samples; the mid/side round trip above adds and halves, and needs a tolerance.
    EXPECT_EQ(renderOffline(make<InvertPhaseAudioProcessor>(),
                            renderOffline(make<InvertPhaseAudioProcessor>(), stereo, 44100), 44100),
              stereo);

    // Decoding alone: equal channels double channel 0 and silence channel 1.
    const Planar equal{stereo[0], stereo[0]};
    const Planar out = renderOffline(make<MSDecoderAudioProcessor>(), equal, 44100);
    for (size_t k = 0; k < equal[0].size(); ++k) {
        // Exact comparison holds here because doubling a float of this size does not round.
        ASSERT_EQ(out[0][k], 2 * equal[0][k]);
        ASSERT_EQ(out[1][k], 0.0f);
    }
}

TEST(SmallProcessors, MidSideCodersRefuseAnythingButStereo)
{
    for (uint64_t channels : {1, 6, 2}) {
        for (const QString name : {"MSEncoderAudioProcessor", "MSDecoderAudioProcessor"}) {
            auto coder = QBLAudioProcessor::processorOfClass(name);
            ASSERT_TRUE(coder);
            ProcessorChain chain = makeProcessorChain(coder, 48000, channels, 256);
            QBLErrorRef error;
            const bool ok = chain.stream->initialize(&error);
            // The channel count is refused when the stream initializes, not when the chain is
            // built. Stereo comes last in the list and shows that the same setup succeeds with two
            // channels.
            EXPECT_EQ(ok, channels == 2) << name.toStdString() << " " << channels;
            if (!ok) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code(), 1);
                EXPECT_EQ(error->domain(), name + "ErrorDomain");
            }
        }
    }
}

TEST(SmallProcessors, DisabledProcessorsPassOrCopyTheInput)
{
    const Planar stereo = testSignal(2, 1000, 48000);
    for (const QString name : {"RemoveDCAudioProcessor", "InvertPhaseAudioProcessor", "MSEncoderAudioProcessor",
                               "MSDecoderAudioProcessor", "QBLFaderAudioProcessor"}) {
        auto processor = QBLAudioProcessor::processorWithSettings({{"class", name}, {"enabled", false}});
        ASSERT_TRUE(processor) << name.toStdString();
        EXPECT_EQ(processor->settings().value("enabled"), false) << name.toStdString();
        // Disabled means bit-identical output, for the coders as well, which would otherwise mix
        // the channels.
        EXPECT_EQ(renderOffline(processor, stereo, 48000), stereo) << name.toStdString();
    }
}

TEST(SmallProcessors, EditorClassesFollowTheProcessorNames)
{
    for (const QString name : {"RemoveDCAudioProcessor", "InvertPhaseAudioProcessor", "MSEncoderAudioProcessor",
                               "MSDecoderAudioProcessor"})
        EXPECT_EQ(QBLAudioProcessor::processorOfClass(name)->editorClass(), name + "Editor");
    EXPECT_EQ(QBLAudioProcessor::processorOfClass("QBLRemoveDCAudioProcessor")->editorClass(), QString());
}

TEST(SmallProcessors, DCDecaysByThePolePerSampleAcrossBlocksUntilReset)
{
    const double R = QBLRemoveDCAudioProcessor::pole(44100);
    EXPECT_NEAR(R, 0.997143, 1e-6);
    auto filter = make<QBLRemoveDCAudioProcessor>();
    const Planar dc(1, std::vector<float>(3000, 1.0f));
    const Planar out = renderOffline(filter, dc, 44100, {512, 33});
    // A constant 1 that begins at frame 0 leaves R^k at frame k: 1 at the start, about 0.751 at
    // frame 100. The blocks of 512 and 33 frames end between the checked frames, so losing the
    // filter's state at a block border would break the curve.
    for (size_t k = 0; k < 3000; k += 100)
        ASSERT_NEAR(out[0][k], std::pow(R, double(k)), 2e-5 * std::pow(R, double(k)) + 1e-6) << k;

    // A rate of 0 builds nothing and passes the audio.
    ProcessorChain chain = makeProcessorChain(make<QBLRemoveDCAudioProcessor>(), 0, 1, 64);
    chain.generator->signal = [](int64_t, uint64_t) { return 1.0f; };
    ASSERT_TRUE(chain.stream->initialize());
    // A working filter would have let the constant decay by the last frame of the block; 1 there
    // shows that it passed untouched.
    EXPECT_EQ(chain.head->pull(64).channel(0)[63], 1.0f);
}

TEST(SmallProcessors, DCFilterResponseAgreesWithSoxHighpass)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (double f : {5.0, 10.0, 20.0, 40.0, 100.0, 1000.0, 10000.0, 20000.0}) {
            // Tones below 20 Hz get two seconds and the others half a second. The second half then
            // holds whole periods, for example 5 at 5 Hz and 5 at 20 Hz, so a cut period does not
            // skew the level measured.
            const size_t frames = size_t(rate * (f < 20 ? 2.0 : 0.5));
            const Planar tone(1, [&] {
                std::vector<float> x(frames);
                for (size_t k = 0; k < frames; ++k)
                    x[k] = float(0.5 * std::sin(2 * M_PI * f * double(k) / rate));
                return x;
            }());
            const Planar ours = renderOffline(make<QBLRemoveDCAudioProcessor>(), tone, rate);
            const Planar sox = soxRender(tone, rate, {"highpass", "-1", "20"}, 1);
            ASSERT_FALSE(sox.empty());
            const size_t settled = frames / 2;  // past the transient
            // This compares levels and not phase; 0.1 dB is a ratio of about 1.2 percent.
            const double dB = 20 * std::log10(rmsFrom(ours[0], settled) / rmsFrom(sox[0], settled));
            EXPECT_LT(std::fabs(dB), 0.1) << rate << " Hz rate, " << f << " Hz";
        }
    }
}
