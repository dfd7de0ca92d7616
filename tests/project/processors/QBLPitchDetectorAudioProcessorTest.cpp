/*
 * Checks pitch tracking at two levels: the ptm module, given sample blocks by hand, and the
 * detector processor, pulled through a chain from a sine generator. In both, samples gather until
 * a window of twice the analysis size is full, and each further analysis size of input then yields
 * one more result. The detector keeps the latest semitone and level for its getters, the semitone
 * passing through a smoothing ring that can be switched off. Settings may come before the stream
 * is initialized, but frames are pulled only after it.
 */
#include "project/processors/PitchTrackingModule.h"
#include "project/processors/QBLPitchDetectorAudioProcessor.h"

#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The chain is handed over uninitialized, so a test can still change settings before it calls
// initialize(). The typed detector pointer stays beside the chain for reading results after a
// pull.
struct Tone {
    std::shared_ptr<QBLPitchDetectorAudioProcessor> detector;
    ProcessorChain chain;
};

// A detector fed a sine of `hz` (amplitude 0 for silence).
Tone toneChain(double hz, double rate, float amplitude = 0.5f)
{
    Tone tone;
    tone.detector = QBLAudioProcessor::create<QBLPitchDetectorAudioProcessor>();
    tone.chain = makeProcessorChain(tone.detector, rate, 1, 512);
    tone.chain.generator->record = false;
    // Captured by value, because the lambda is called long after toneChain has returned and its
    // parameters are gone. The phase depends on the frame time t alone, so the tone runs on
    // unbroken across pulls of differing sizes.
    tone.chain.generator->signal = [=](int64_t t, uint64_t) {
        return amplitude * float(std::sin(2 * M_PI * hz * double(t) / rate));
    };
    return tone;
}

}  // namespace

TEST(PitchTracking, CorrelationEqualsTheDirectSum)
{
    ptm::ptm_t* module = nullptr;
    ASSERT_EQ(ptm::create(100, &module, 8000, 8.0f), 0);
    EXPECT_EQ(module->fft_n, 512);  // 2^ceil(log2 300)
    std::vector<float> x(200);
    QRandomGenerator random(3);
    for (float& v : x)
        v = float(random.generateDouble() * 2 - 1);
    ASSERT_EQ(ptm::process_input_samples(module, x.data(), 200, 0), 0);
    const float* r = module->ir_t.data();
    // Each sum takes 100 products, the first half of the 200 samples against the samples tau
    // further on, so the highest index read is 99 + 99 = 198. The 512-point transform exceeds 100
    // + 200 = 300, so no shift wraps round into another.
    for (int tau = 0; tau < 100; ++tau) {
        double direct = 0;
        for (int k = 0; k < 100; ++k)
            direct += double(r[k]) * r[k + tau];
        ASSERT_NEAR(module->c_t[size_t(tau)], direct, 1e-4 * 100) << tau;
    }
    EXPECT_NEAR(module->cn_t[0], 1.0f, 1e-5);
    // A block of zero samples is refused with 1 and noted in its own error counter.
    EXPECT_EQ(ptm::process_input_samples(module, x.data(), 0, 0), 1);
    EXPECT_EQ(module->error_counts[int(ptm::ProcessError::sampleCount)], 1u);
    ptm::destroy(module);
}

TEST(PitchTracking, SilenceReportsNothingAndNotesCount)
{
    ptm::ptm_t* module = nullptr;
    ASSERT_EQ(ptm::create(1024, &module, 44100, 8.1757989f), 0);
    struct Result {
        int notes;
        float semitone, level;
    };
    std::vector<Result> results;
    // The lambda captures nothing and reaches the vector through the context pointer, so results
    // must stay alive while samples are fed.
    ptm::set_output_destination(
        module,
        [](void* context, int64_t, int notes, float semitone, float level) {
            static_cast<std::vector<Result>*>(context)->push_back({notes, semitone, level});
            return 0;
        },
        &results);
    const auto feed = [&](double hz, float amplitude, int blocks) {
        std::vector<float> x(1024);
        for (int b = 0; b < blocks; ++b) {
            for (size_t k = 0; k < x.size(); ++k)
                x[k] = amplitude * float(std::sin(2 * M_PI * hz * double(b * 1024 + int(k)) / 44100));
            ptm::process_input_samples(module, x.data(), 1024, 0);
        }
    };
    feed(0, 0, 4);
    // The first window takes two blocks of 1024 and each later block completes another, so 4
    // blocks give 3 results. Silence is reported as zeros rather than skipped.
    ASSERT_EQ(results.size(), 3u);
    for (const Result& r : results)
        EXPECT_TRUE(r.notes == 0 && r.semitone == 0 && r.level == 0);
    EXPECT_EQ(module->note_count, 0);
    feed(440, 0.5f, 4);  // a note after unvoiced windows
    EXPECT_EQ(module->note_count, 1);
    feed(523.25, 0.5f, 4);  // a leap of three semitones
    EXPECT_EQ(module->note_count, 2);
    // 523.25 / 8.1757989 is 64, six octaves above the reference given to create, hence 6 x 12 =
    // 72.
    EXPECT_NEAR(results.back().semitone, 72, 0.05);
    module->note_count = -1;  // the counter skips 0
    // Silence ends the running note, so the tone after it counts as a new one. A plain increment
    // from -1 would stop at 0; the expected count is 1.
    feed(0, 0, 3);
    feed(440, 0.5f, 3);
    EXPECT_EQ(module->note_count, 1);
    ptm::destroy(module);
}

TEST(PitchDetector, PublishesSemitoneAndLevelRelativeToTheReference)
{
    // Against 432 the same 440 Hz tone reads 12 x log2(440 / 432) = 0.318 semitones higher, about
    // 69.318.
    for (const auto& [reference, expected] : {std::pair{440.0, 69.0}, {432.0, 69.0 + 12 * std::log2(440.0 / 432.0)}}) {
        Tone tone = toneChain(440, 44100);
        tone.detector->setReferenceFrequency(reference);
        ASSERT_TRUE(tone.chain.stream->initialize());
        tone.chain.head->pullFrames(44100, {512, 100});
        EXPECT_NEAR(tone.detector->semitone(), expected, 0.05) << reference;
        EXPECT_GT(tone.detector->power(), 0.0f);
    }
    Tone silence = toneChain(440, 44100, 0);
    ASSERT_TRUE(silence.chain.stream->initialize());
    silence.chain.head->pullFrames(20000, {512});
    EXPECT_EQ(silence.detector->semitone(), 0.0f);
    EXPECT_EQ(silence.detector->power(), 0.0f);
    // Zeros alone could also mean that nothing was analysed; the count shows that results did
    // arrive.
    EXPECT_GT(silence.detector->resultCount(), 0u);
}

TEST(PitchDetector, AnalysisFramesSetTheTransformAndTheHop)
{
    Tone tone = toneChain(440, 44100);
    // Settings made before initialization wait for it, without complaint.
    testing::internal::CaptureStderr();
    tone.detector->setAnalysisFrames(512);
    tone.detector->setReferenceFrequency(440);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tone.detector->fftSize(), 0);
    ASSERT_TRUE(tone.chain.stream->initialize());
    // The transform is the smallest power of two holding three times the analysis frames: 1536
    // gives 2048, 3072 gives 4096 and 6144 gives 8192. Once initialized, a change takes effect at
    // once.
    EXPECT_EQ(tone.detector->fftSize(), 2048);
    tone.detector->setAnalysisFrames(1024);
    EXPECT_EQ(tone.detector->fftSize(), 4096);
    tone.detector->setAnalysisFrames(2048);
    EXPECT_EQ(tone.detector->fftSize(), 8192);
    // The window is 2 x 2048 = 4096 frames, so 4095 is one short. The next frame completes it and
    // 3 x 2048 more add three results, 4 in all.
    tone.chain.head->pullFrames(4095, {512});
    EXPECT_EQ(tone.detector->resultCount(), 0u);
    tone.chain.head->pullFrames(1 + 3 * 2048, {512});
    EXPECT_EQ(tone.detector->resultCount(), 4u);
}

TEST(PitchDetector, SmoothingIgnoresOneOctaveAndFollowsTheMajority)
{
    auto detector = QBLAudioProcessor::create<QBLPitchDetectorAudioProcessor>();
    for (int k = 0; k < 10; ++k)
        detector->didDetectSemitone(60.1f);
    EXPECT_NEAR(detector->semitone(), 60.1, 1e-4);
    detector->didDetectSemitone(72.1f);  // one wrong octave
    EXPECT_NEAR(detector->semitone(), 60.1, 1e-4);
    std::vector<float> published;
    // After the fourth 62 the ring of ten holds five 60.1, four 62 and the stray 72.1, so the old
    // pitch still wins.
    for (int k = 0; k < 6; ++k) {
        detector->didDetectSemitone(62.0f);
        published.push_back(detector->semitone());
    }
    // Ring after each: 60.1 x8 .. x3 against 62 x1 .. x6, the octave gone at the 9th result.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(published[size_t(k)], 60.1, 1e-4) << k;
    EXPECT_NEAR(published[4], 62.0, 1e-4);  // most frequent from the fifth on (5 of 62, 4 of 60.1)
    detector->setSemitoneSmoothingEnabled(false);
    detector->didDetectSemitone(50.5f);
    EXPECT_EQ(detector->semitone(), 50.5f);
}

TEST(PitchDetector, SteadyTonesAgreeWithAubio)
{
    QTemporaryDir dir;
    for (double hz : {50.0, 110.0, 262.0, 440.0, 1000.0}) {
        const QString path = dir.filePath(QString("tone%1.wav").arg(hz));
        ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-n", "-r", "44100", "-b", "32", "-e", "floating-point", path, "synth", "2", "sine",
                                  QString::number(hz), "vol", "0.5"}),
                  0);
        const QStringList lines = QString::fromUtf8(runToolForOutput("aubiopitch", {"-i", path, "-u", "midi", "-B", "8192",
                                                                                    "-H", "1024", "-p", "yinfft"}))
                                      .split('\n', Qt::SkipEmptyParts);
        // Ten lines are cut from each end to leave out the onset and the tail, so more than 20 are
        // needed for the median to have a value at all.
        ASSERT_GT(lines.size(), 20);
        std::vector<double> aubio;
        for (int k = 10; k < lines.size() - 10; ++k)
            aubio.push_back(lines[k].split(' ').value(1).toDouble());
        std::nth_element(aubio.begin(), aubio.begin() + qsizetype(aubio.size() / 2), aubio.end());
        const double aubioMedian = aubio[aubio.size() / 2];

        // A hop of 2048 reaches periods down to 46 ms (a region must close
        // within the hop).
        Tone tone = toneChain(hz, 44100);
        tone.detector->setAnalysisFrames(2048);
        ASSERT_TRUE(tone.chain.stream->initialize());
        tone.chain.head->pullFrames(44100, {512});
        EXPECT_NEAR(tone.detector->semitone(), 69 + 12 * std::log2(hz / 440), 0.05) << hz;
        // aubio's own estimate is 0.3 semitones sharp at 50 Hz.
        if (hz >= 100) {
            EXPECT_NEAR(tone.detector->semitone(), aubioMedian, 0.1) << hz;
        }
    }
}
