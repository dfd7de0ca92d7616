// The interface changes the settings of the dither, dynamics, crossfeed and
// pitch processors while other threads render them (run it under the thread
// sanitizer).

#include "project/processors/CrossfeedAudioProcessor.h"
#include "project/processors/QBLDynamicsAudioProcessor.h"
#include "project/processors/QBLPitchDetectorAudioProcessor.h"
#include "project/processors/TNZDitherAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// Four chains each get a thread that pulls blocks without pause, while the test's own thread makes
// 2000 passes of setter calls on the same processors. The moment a setting reaches a render varies
// from run to run, so the samples are checked for being finite and not for their values.
TEST(ProcessorThreads, SignalProcessorSettingsChangeWhileRendering)
{
    auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
    auto dynamics = QBLAudioProcessor::create<QBLDynamicsAudioProcessor>();
    dynamics->setCompressionEnabled(true);
    dynamics->setCompressionSlope(2);
    auto crossfeed = QBLAudioProcessor::create<CrossfeedAudioProcessor>();
    crossfeed->setEnabled(true);
    auto pitch = QBLAudioProcessor::create<QBLPitchDetectorAudioProcessor>();
    ProcessorChain chains[] = {makeProcessorChain(dither, 44100, 2, 64), makeProcessorChain(dynamics, 44100, 2, 64),
                               makeProcessorChain(crossfeed, 44100, 2, 64), makeProcessorChain(pitch, 44100, 2, 64)};
    for (ProcessorChain& chain : chains) {
        chain.generator->record = false;
        // The input stays within 0.5, so a NaN or infinity in the output cannot come from the
        // generator.
        chain.generator->signal = [](int64_t t, uint64_t c) { return float(0.5 * std::sin(0.01 * double(t + int64_t(c)))); };
        ASSERT_TRUE(chain.stream->initialize());
    }
    std::atomic<bool> done{false};
    std::atomic<int> notFinite{0};
    std::vector<std::thread> threads;
    // The reference captured is to the array element, which outlives the threads because they are
    // joined below. Each thread pulls its own chain; the two atomics are the data all of them
    // share.
    for (ProcessorChain& chain : chains)
        threads.emplace_back([&chain, &done, &notFinite] {
            while (!done) {
                const QBLAudioBufferList& out = chain.head->pull(64);
                for (uint64_t c = 0; c < out.numberOfChannels(); ++c)
                    for (uint64_t k = 0; k < 64; ++k)
                        notFinite += !std::isfinite(out.channel(c)[k]);
            }
        });
    // Noise shaping takes entry i % 5 and the amount takes the next one, so the two always differ:
    // pass 0 sets "none" and "low", pass 4 sets "medium" and "none".
    const QString strings[] = {"none", "low", "optimal", "high", "medium"};
    for (int i = 0; i < 2000; ++i) {
        dither->setBitDepth(i % 2 ? 16 : 24);
        dither->setNoiseShaping(strings[i % 5]);
        dither->setAmount(strings[(i + 1) % 5]);
        dither->setEnabled(i % 7 != 0);
        dynamics->setInputScalar(float(i % 4) * 0.5f);
        dynamics->setOutputScalar(float(i % 3) * 0.5f);
        dynamics->setEnabled(i % 5 != 0);
        dynamics->setAttackTime(0.001 * (i % 10 + 1));
        crossfeed->setSpeakerAngle(float(i % 60));
        crossfeed->setCrossfeedAmount(float(i % 3) * 0.5f);
        crossfeed->setBalance(float(i % 3) - 1.0f);
        crossfeed->setEqClipProtectionEnabled(i % 2);
        crossfeed->setEnabled(i % 9 != 0);
        // Pass 0 sets 128 frames, pass 50 sets 64, pass 100 sets 128 again, so the value
        // alternates on every such call.
        if (i % 50 == 0)
            pitch->setAnalysisFrames(i % 100 ? 64 : 128);  // re-creates the module
        pitch->setSemitoneSmoothingEnabled(i % 2);
        (void)pitch->semitone();
        (void)pitch->power();
    }
    // The render loops end on this flag alone, so it has to be set before the joins.
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(notFinite, 0);
}
