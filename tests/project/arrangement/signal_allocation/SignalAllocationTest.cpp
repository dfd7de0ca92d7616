// The signal generators and the stream writer's recording path allocate
// nothing per block: every allocation made on a counting thread is recorded.

#include "project/arrangement/QBLFMSynthAudioGenerator.h"
#include "project/arrangement/QBLPinkNoiseAudioGenerator.h"
#include "project/arrangement/QBLSineWaveAudioGenerator.h"
#include "project/arrangement/QBLStreamWriterAudioProcessor.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "tests/project/arrangement/SignalTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

// Takes each generator by class name, sets it up and then renders 1,000 blocks with counting on.
// Notes begin before the counted stretch but change and end within it, so those two calls are held
// to the same rule as rendering. The peak shows that the blocks carried sound.
TEST(SignalAllocation, ThousandBlocksOfEveryGeneratorAllocateNothing)
{
    for (const char* name : {"QBLSineWaveAudioGenerator", "QBLSineWaveSynthAudioGenerator", "QBLFMSynthAudioGenerator",
                             "QBLPinkNoiseAudioGenerator"}) {
        const auto generator = QBLAudioProcessor::processorOfClass(QString::fromLatin1(name));
        ASSERT_TRUE(generator) << name;
        SignalRig rig(*generator, 48000, 2, 512);
        ASSERT_TRUE(generator->initializeForRender()) << name;
        // The result is null for a generator that takes no notes, and every note call below
        // depends on it.
        auto* performer = dynamic_cast<QBLMusicalNotePerformer*>(generator.get());
        // Only the FM generator passes this cast. It gets a mix on carrier 0 and a delay with
        // feedback, so that the counted blocks run with both set.
        if (auto* fm = dynamic_cast<QBLFMSynthAudioGenerator*>(generator.get())) {
            fm->carrierAtIndex(0)->setMix(1);
            fm->setDelayTime(0.25);
            fm->setDelayFeedback(0.5f);
        }
        // Both note sets are built here so that their own construction is not counted.
        const QBLMusicalNoteSet begin{QBLMusicalNote(60, -6)};
        const QBLMusicalNoteSet change{QBLMusicalNote(67, -3)};
        if (performer)
            performer->notesBegan(begin);
        float peak = 0;
        CountingAllocator::setCounting(true);
        const long before = CountingAllocator::allocations();
        for (int block = 0; block < 1000; ++block) {
            if (performer && block == 400)
                performer->notesChanged(change);
            if (performer && block == 700)
                performer->notesEnded(change);
            // Every fifth block has 512 frames and the others 300, so the size changes during the
            // run: 200 × 512 + 800 × 300 = 342,400 frames in all.
            peak = std::max(peak, rig.render(*generator, block % 5 == 0 ? 512 : 300).magnitude());
        }
        // The counter is read and counting switched off before the expectations, which may
        // allocate for their messages.
        const long after = CountingAllocator::allocations();
        CountingAllocator::setCounting(false);
        EXPECT_EQ(after - before, 0) << name;
        EXPECT_GT(peak, 0.1f) << name;
        EXPECT_TRUE(std::isfinite(peak)) << name;
    }
}

// Sets the writer up and starts it, counts over 1,000 input and render pairs, then stops it and
// checks that every frame is accounted for.
TEST(SignalAllocation, RecordingAllocatesNothingOnTheRenderThread)
{
    QTemporaryDir dir;
    auto writer = QBLAudioProcessor::create<QBLStreamWriterAudioProcessor>();
    SignalRig rig(*writer, 48000, 2, 512);
    writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
    writer->setBaseFilename(QStringLiteral("take"));
    writer->setFormat(QStringLiteral("WAVE File"));
    writer->setEncoding(kAudioFormatLinearPCM);
    writer->setWaveformClasses({QStringLiteral("QBLMinMaxWaveform")});
    // Starting comes before counting is switched on, so what it allocates is left out.
    ASSERT_TRUE(writer->startWriting());
    // The buffer is filled once and handed over for every block. Channel 1 runs one sample ahead
    // of channel 0, so the two differ.
    for (uint64_t c = 0; c < 2; ++c)
        for (uint64_t i = 0; i < 512; ++i)
            rig.buffer->channel(c)[i] = std::sin(0.01f * float(i + c));
    CountingAllocator::setCounting(true);
    const long before = CountingAllocator::allocations();
    // 512,000 frames: several buffers handed to the disk thread on the way.
    for (int block = 0; block < 1000; ++block) {
        // Each block goes in through input and is then rendered, and both calls are counted.
        writer->input(*rig.buffer, *writer->inputBus(), rig.info);
        writer->render(*rig.buffer, *writer->outputBus(), rig.info);
    }
    const long after = CountingAllocator::allocations();
    CountingAllocator::setCounting(false);
    EXPECT_EQ(after - before, 0);
    // Writing is stopped after counting has ended and before the totals are read.
    ASSERT_TRUE(writer->stopWriting());
    // The totals count each channel: 1,000 blocks × 512 frames × 2 channels = 1,024,000. Frames
    // may be dropped when the disk falls behind, but written and dropped ones must add up.
    EXPECT_EQ(writer->framesWritten() + writer->droppedFrames(), 2u * 512000u);
}
