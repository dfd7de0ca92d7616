// The interface changes the fader's level and automation list and the
// sum-channels tables while other threads render (run it under the thread
// sanitizer).

#include "platform/foundation/IndexSet.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/SumChannelsAudioProcessor.h"
#include "tests/project/processors/FaderTestSupport.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(ProcessorThreads, LevelsAutomationsAndTablesChangeWhileRendering)
{
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    auto sum = QBLAudioProcessor::create<SumChannelsAudioProcessor>();
    ProcessorChain faderChain = makeProcessorChain(fader, 1000, 2, 64);
    ProcessorChain sumChain = makeProcessorChain(sum, 1000, 2, 64);
    for (ProcessorChain* chain : {&faderChain, &sumChain}) {
        // Recording would add an entry to `requests` at every pull for as long as the threads run.
        chain->generator->record = false;
        chain->generator->signal = [](int64_t, uint64_t) { return 1.0f; };
        ASSERT_TRUE(chain->stream->initialize());
    }

    // Every level and automation value lies in [0, 1], so no sample may leave
    // the range they allow.
    std::atomic<bool> done{false};
    std::atomic<int> outOfRange{0};
    const auto render = [&](ProcessorChain& chain, float low, float high) {
        // `low` and `high` are copied because they are parameters of `render` and gone once it
        // returns. The chain, `done` and `outOfRange` belong to the test, which joins both threads
        // before it ends.
        return std::thread([&chain, &done, &outOfRange, low, high] {
            auto& info = chain.head->info();
            // Time wraps at 640 frames, 0.64 s at this rate, so the automations, which start
            // between 0 and 0.4 s and last 0.1 s, are passed again and again. Every other block is
            // rendered as real time.
            for (int64_t t = 0; !done; t = (t + 64) % 640) {
                info.setSampleTime(t);
                info.setRealtime(t % 128 == 0);
                const QBLAudioBufferList& out = chain.head->pull(64);
                // The range test is negated so that NaN, which fails both comparisons, counts as
                // out of range.
                for (uint64_t c = 0; c < out.numberOfChannels(); ++c)
                    for (uint64_t k = 0; k < 64; ++k)
                        if (!(out.channel(c)[k] >= low && out.channel(c)[k] <= high))
                            ++outOfRange;
            }
        });
    };
    std::thread faderThread = render(faderChain, 0.0f, 1.0f);
    std::thread sumThread = render(sumChain, -2.0f, 2.0f);  // two channels at levels up to 1

    for (int i = 0; i < 2000; ++i) {
        fader->setScalar(float(i % 11) / 10.0f);
        // Even rounds insert a scalar of 0.5, odd ones a gain of -6 dB, about 0.501. Every third
        // round inserts at the front, the others at the end.
        fader->insertAutomations({std::make_shared<FaderTestAutomation>(i % 2 ? "gain" : "scalar", 0.05 * (i % 9), 0.1,
                                                                        [i](double) { return i % 2 ? -6.0f : 0.5f; })},
                                 IndexSet(IndexSet::Index(i % 3 == 0 ? 0 : fader->countOfAutomations())));
        // A sixth automation triggers the removal of the first three, so the list keeps growing
        // and shrinking under the render thread.
        if (fader->countOfAutomations() > 5)
            fader->removeAutomationsAtIndexes(IndexSet(IndexSet::Range{0, 3}));
        sum->setValue(float(i % 5) / 4.0f, QString("inputChannel.%1.scalar").arg(i % 2));
        sum->setValue(i % 3 == 0, QString("inputChannel.%1.invertPhase").arg(i % 2));
        sum->setValue(i % 4 != 0, "autoLevel");
        sum->setValue(i % 2, "outputChannelIndex");
    }
    done = true;
    faderThread.join();
    sumThread.join();
    EXPECT_EQ(outOfRange.load(), 0);
}
