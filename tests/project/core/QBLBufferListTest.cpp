/*
 * Exercises float audio buffer lists and their ring variant through their public calls, comparing
 * the results with numbers worked out by hand. Two helpers build most inputs: one gives constant
 * samples, the other a ramp that shows which frame and channel a sample came from. The tests go
 * from creation, memory layout and wrapping of platform lists through copies, gains and statistics
 * to the ring's frame addressing. Many steps build on the state left by the step before, such as a
 * changed frame count, so their order within a test matters.
 */
#include "project/core/QBLBufferList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Writes through setValue sample by sample and uses the new list unchecked, so callers must ask
// for a size that can be created.
std::shared_ptr<QBLAudioBufferList> filled(uint64_t channels, uint64_t frames, float value)
{
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f)
            list->setValue(value, f, c);
    return list;
}

// A ramp 0, 1, 2, ... in every channel, channel c offset by 10000 c.
std::shared_ptr<QBLAudioBufferList> counting(uint64_t channels, uint64_t frames)
{
    // The offset keeps channels apart while frames stay below 10000. Frame 7 of channel 1 holds
    // 10007, and such whole numbers are exact in a float, so tests can compare with EXPECT_EQ.
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f)
            list->setValue(float(f + 10000 * c), f, c);
    return list;
}

}  // namespace

TEST(QBLBufferList, NewListsAreFullSilentAndResizeWithinCapacity)
{
    auto list = QBLAudioBufferList::withChannels(2, 512);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->frames(), 512u);
    // Length and capacity count bytes of one buffer, not of the whole list: 512 frames of 4 bytes
    // are 2048, whatever the channel count.
    EXPECT_EQ(list->length(), 2048u);
    EXPECT_EQ(list->capacity(), 2048u);
    EXPECT_EQ(list->magnitude(), 0.0f);
    EXPECT_TRUE(list->freeWhenDone());
    EXPECT_EQ(list->description(), "QBLBufferList: 2 buffers, length = 2048, maxLength = 2048");

    QBLErrorRef error;
    // 513 frames need 2052 bytes, 4 more than the capacity. The refusal reports code 17 and leaves
    // the frame count as it was.
    EXPECT_FALSE(list->setFrames(513, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLBufferListErrorDomain");
    EXPECT_EQ(error->code(), 17);
    EXPECT_EQ(error->description(),
              "The length of the audio buffer could not be changed because the buffer is too small or has no memory.");
    EXPECT_EQ(list->frames(), 512u);

    auto ones = filled(2, 512, 1.0f);
    // Shrinking to 100 frames changes only the length. The memory behind it keeps its samples,
    // which is why clear() zeroes frame 99 and frame 100 still reads 1.
    ASSERT_TRUE(ones->setFrames(100));
    ones->clear();
    EXPECT_EQ(ones->valueAtFrame(99, 1), 0.0f);
    EXPECT_EQ(ones->valueAtFrame(100, 1), 1.0f);  // past the frames in use, kept
    // Reads and writes are bounded by the capacity, not the frames in use.
    ones->setValue(5.0f, 511, 0);
    // Called without a channel, valueAtFrame reads channel 0; channel 1 still holds 1 at this
    // frame.
    EXPECT_EQ(ones->valueAtFrame(511), 5.0f);
    ones->setValue(5.0f, 512, 0);
    // Frame 512 is one past the capacity, so the write has no effect and the read gives 0. Reading
    // a channel that does not exist gives 0 as well, and asking for its pointer gives null.
    EXPECT_EQ(ones->valueAtFrame(512), 0.0f);
    EXPECT_EQ(ones->valueAtFrame(0, 2), 0.0f);
    EXPECT_EQ(ones->channel(2), nullptr);
}

// Where buffers lie decides how fast loops over them run, so it is the same
// in every run: on cache lines, a list of a page or more from a page
// boundary, and buffers a whole number of pages long never at the same
// offset within a page.
TEST(QBLBufferList, BuffersLieOnCacheLinesAndPages)
{
    struct Case {
        uint64_t channels, frames;
    };
    // The sizes sit on both sides of the page rule. Three buffers of 20 bytes stay below a page in
    // total, two of 2048 bytes make exactly 4096, and buffers of 1024 or 65536 frames are whole
    // pages each.
    for (const Case& c : {Case{1, 1}, Case{3, 5}, Case{2, 512}, Case{6, 1000}, Case{4, 1024}, Case{2, 65536}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frames);
        const auto list = QBLAudioBufferList::withChannels(c.channels, c.frames);
        ASSERT_TRUE(list);
        const uintptr_t bytes = c.frames * sizeof(float);
        for (uint64_t i = 0; i < c.channels; ++i) {
            const auto at = reinterpret_cast<uintptr_t>(list->channel(i));
            EXPECT_EQ(at % 64, 0u);
            // The page rule looks at the samples of all channels together, so 2 x 512 frames
            // counts as a page although neither buffer fills one.
            if (i == 0 && c.channels * bytes >= 4096) {
                EXPECT_EQ(at % 4096, 0u);
            }
            if (i > 0) {
                const auto before = reinterpret_cast<uintptr_t>(list->channel(i - 1));
                EXPECT_GE(at - before, bytes);
                // Only the last two cases get here, with 4096 and 262144 bytes per buffer. Laid
                // end to end, such buffers would all share one offset within a page, so the layout
                // has to put something between them.
                if (bytes % 4096 == 0) {
                    EXPECT_NE(at % 4096, before % 4096);
                }
            }
        }
        EXPECT_EQ(list->magnitude(), 0.0f);
        list->setValue(1.0f, c.frames - 1, c.channels - 1);  // the last sample is the list's own
        // The source is silent but for its very last sample, so a magnitude of 1 shows that the
        // copy reaches the end of the last buffer.
        const auto copied = std::dynamic_pointer_cast<QBLAudioBufferList>(list->copy());
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->magnitude(), 1.0f);
    }
}

TEST(QBLBufferList, CreationAndWrappingReportCodesInOrder)
{
    struct Creation {
        uint64_t count, capacity;
        qint64 code;
    };
    // With count and capacity both 0 the count is reported, so it is checked first. The last case
    // asks for 2^40 bytes in each of two buffers and expects code 4 instead of a list.
    for (const Creation& c : {Creation{0, 0, 1}, Creation{1, 0, 2}, Creation{2, uint64_t(1) << 40, 4}}) {
        QBLErrorRef error;
        EXPECT_FALSE(QBLBufferList::withNumberOfBuffers(c.count, c.capacity, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }
    // UINT64_MAX frames of 4 bytes each do not fit in a 64-bit byte count, so creation has to
    // fail.
    EXPECT_FALSE(QBLAudioBufferList::withChannels(1, UINT64_MAX));  // no wrap-around to a small size

    // A three-buffer platform list, spoiled one way per case.
    std::vector<char> storage(AudioBufferListSize(3));
    auto* raw = reinterpret_cast<AudioBufferList*>(storage.data());
    float data[3][8] = {};
    // Each case damages the shared raw list in place, so everything is restored before the next
    // one. Every buffer gets one channel and 8 floats, 32 bytes.
    auto reset = [&] {
        raw->mNumberBuffers = 3;
        for (int i = 0; i < 3; ++i)
            raw->mBuffers[i] = {1, sizeof data[i], data[i]};
    };
    struct Wrap {
        std::function<void()> spoil;
        qint64 code;
    };
    // Where a case has two faults, the expected code tells which check comes first. A null data
    // pointer in buffer 1 gives 9 although buffer 2 has a wrong size. Sizes that are all 0 agree
    // with each other, so they pass the size comparison and end in code 10.
    const Wrap cases[] = {
        {[&] { raw->mNumberBuffers = 0; }, 6},
        {[&] { raw->mBuffers[1].mNumberChannels = 2; }, 7},
        // Buffer by buffer: the second buffer's channel count is checked before
        // the third's size.
        {[&] { raw->mBuffers[1].mNumberChannels = 2, raw->mBuffers[2].mDataByteSize = 4; }, 7},
        {[&] { raw->mBuffers[2].mDataByteSize = 4; }, 8},
        {[&] { raw->mBuffers[1].mData = nullptr, raw->mBuffers[2].mDataByteSize = 4; }, 9},
        {[&] { for (int i = 0; i < 3; ++i) raw->mBuffers[i].mDataByteSize = 0; }, 10},
    };
    for (const Wrap& w : cases) {
        reset();
        w.spoil();
        QBLErrorRef error;
        EXPECT_FALSE(QBLBufferList::withBufferList(raw, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), w.code);
    }
    QBLErrorRef error;
    EXPECT_FALSE(QBLBufferList::withBufferList(nullptr, &error));
    EXPECT_EQ(error->code(), 5);

    reset();
    auto wrapped = QBLBufferList::withBufferList(raw);
    ASSERT_TRUE(wrapped);
    // A wrapped list points straight at the caller's samples, as the pointer comparison with
    // data[2] shows, and does not free them. The caller's memory must therefore outlive the list.
    EXPECT_FALSE(wrapped->freeWhenDone());
    EXPECT_EQ(wrapped->capacity(), sizeof data[0]);
    EXPECT_EQ(wrapped->bufferAtIndex(2), data[2]);
    EXPECT_EQ(wrapped->bufferAtIndex(3), nullptr);
}

TEST(QBLBufferList, CopiesCheckInOrderAndNeverGrowALength)
{
    auto source = counting(2, 512);
    auto destination = QBLAudioBufferList::withChannels(2, 1024);
    ASSERT_TRUE(destination->setFrames(512));
    QBLErrorRef error;
    // The copy would end at 450 + 100 = 550, past the 512 frames in use. It is refused although
    // the capacity is 1024: a copy does not raise the length, so the caller has to call setFrames
    // first.
    EXPECT_FALSE(destination->copyFrames({0, 100}, *source, 450, &error));
    EXPECT_EQ(error->code(), 15);
    ASSERT_TRUE(destination->setFrames(550));
    EXPECT_TRUE(destination->copyFrames({0, 100}, *source, 450, &error));
    // Source frame 0 lands on frame 450 and source frame 99 on 549, the last frame in use.
    EXPECT_EQ(destination->valueAtFrame(450, 1), 10000.0f);
    EXPECT_EQ(destination->valueAtFrame(549, 0), 99.0f);

    // The primitive copy: the first failing check wins.
    struct Case {
        _NSLongRange frames;
        uint64_t sourceChannel, position, destinationChannel;
        qint64 code;
    };
    // The destination has 550 frames, the source 512, both two channels. The order shown is
    // destination channel (13), source channel (14), room in the destination (15), range in the
    // source (16). The two UINT64_MAX cases would wrap to a small end if start and length were
    // simply added, and must fail all the same.
    const Case cases[] = {
        {{0, 1}, 9, 0, 9, 13},
        {{0, 1}, 9, 600, 1, 14},
        {{0, 1}, 0, 550, 1, 15},
        {{0, UINT64_MAX}, 0, 0, 1, 15},
        {{512, 1}, 0, 0, 1, 16},
        {{UINT64_MAX, 1}, 0, 0, 1, 16},
    };
    for (const Case& c : cases) {
        // Without the reset, an error left by the case before could pass for this one's.
        error.reset();
        EXPECT_FALSE(destination->copyFrames(c.frames, c.sourceChannel, *source, c.position, c.destinationChannel, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }

    auto mono = counting(1, 512);
    error.reset();
    // The channel counts differ, 1 against 2, which is code 11 even though a single frame would
    // fit.
    EXPECT_FALSE(destination->copyFrames({0, 1}, *mono, 0, &error));
    EXPECT_EQ(error->code(), 11);
    error.reset();
    EXPECT_FALSE(destination->copyChannel(0, *source, 0, &error));  // 550 frames against 512
    EXPECT_EQ(error->code(), 12);
    // Copying a whole channel needs equal frame counts on both sides, so the destination goes back
    // from 550 to 512 first.
    ASSERT_TRUE(destination->setFrames(512));
    EXPECT_TRUE(destination->copyChannel(1, *source, 0));
    // Source channel 1 went into channel 0, hence 10007. The full copy that follows puts 7 back.
    EXPECT_EQ(destination->valueAtFrame(7, 0), 10007.0f);
    EXPECT_TRUE(destination->copyBufferList(*source));
    EXPECT_EQ(destination->valueAtFrame(7, 0), 7.0f);
    EXPECT_EQ(destination->frames(), 512u);

    // Mixing adds the common channels over the common frames.
    auto stereo = filled(2, 4, 1.0f);
    // Holds 2.0 in one channel of 8 frames, against two channels of 4. Channel 0 becomes 1 + 2 =
    // 3, channel 1 has no partner and stays 1, and the four extra frames are ignored.
    auto ones = filled(1, 8, 2.0f);
    EXPECT_TRUE(stereo->mixAudioBufferList(*ones));
    EXPECT_EQ(stereo->valueAtFrame(3, 0), 3.0f);
    EXPECT_EQ(stereo->valueAtFrame(3, 1), 1.0f);
}

TEST(QBLBufferList, CopiesKeepTheClassFullLengthAndRange)
{
    auto ring = QBLAudioRingBufferList::withChannels(2, 16);
    ring->setValue(3.0f, 2, 1);
    ring->setValue(4.0f, 12, 1);  // beyond the length below: not copied
    ring->setRange({5, 6});
    // Only 10 of 16 frames are in use when the copy is made. The copy has the full 16 again, with
    // silence from frame 10 on, and takes over the range unchanged.
    ASSERT_TRUE(ring->setFrames(10));
    auto copy = ring->copy();
    ASSERT_TRUE(copy);
    auto typed = std::dynamic_pointer_cast<QBLAudioRingBufferList>(copy);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->frames(), 16u);
    EXPECT_EQ(typed->valueAtFrame(2, 1), 3.0f);
    EXPECT_EQ(typed->valueAtFrame(12, 1), 0.0f);
    EXPECT_EQ(typed->range(), (_NSLongRange{5, 6}));
    // A copy has the class of its source: an audio list gives an audio list, while a plain buffer
    // list does not turn into one.
    EXPECT_TRUE(std::dynamic_pointer_cast<QBLAudioBufferList>(QBLAudioBufferList::withChannels(1, 4)->copy()));
    EXPECT_FALSE(std::dynamic_pointer_cast<QBLAudioBufferList>(QBLBufferList::withNumberOfBuffers(1, 4)->copy()));
}

TEST(QBLBufferList, GainsRampsAndReversalClipToTheFramesInUse)
{
    auto list = filled(1, 4, 1.0f);
    list->fadeIn();
    // The gain at frame f of n is f / n, so a fade in over 4 frames ends at 0.75, not 1. The fade
    // out is 1 - f / n and stops at 0.25, short of silence.
    const float fadeIn[] = {0.0f, 0.25f, 0.5f, 0.75f};
    EXPECT_EQ(std::memcmp(list->channel(0), fadeIn, sizeof fadeIn), 0);
    list = filled(1, 4, 1.0f);
    list->fadeOut();
    const float fadeOut[] = {1.0f, 0.75f, 0.5f, 0.25f};
    EXPECT_EQ(std::memcmp(list->channel(0), fadeOut, sizeof fadeOut), 0);

    list = filled(2, 8, 1.0f);
    list->scaleWithRampStart(0.5f, 0.5f);
    EXPECT_EQ(list->valueAtFrame(7, 1), 0.5f);
    // A range reaching past the frames in use is clipped, also when its end
    // does not fit in 64 bits; invalid channels do nothing.
    ASSERT_TRUE(list->setFrames(6));
    // Starting at 4 with 6 frames in use, this reaches frames 4 and 5 only: 0.5 x 4 = 2 there, and
    // frame 6 keeps 0.5. Start plus length would wrap to 3 in 64 bits.
    list->scale(4.0f, 0, {4, UINT64_MAX});
    list->scale(4.0f, 5, {0, 8});
    // The range starts exactly at the end of the frames in use, so nothing is left after clipping.
    // Otherwise the ramp's first gain of 0 would silence frame 6.
    list->scaleWithRampStart(0.0f, 1.0f, 1, {6, 2});
    EXPECT_EQ(list->valueAtFrame(3, 0), 0.5f);
    EXPECT_EQ(list->valueAtFrame(4, 0), 2.0f);
    EXPECT_EQ(list->valueAtFrame(6, 0), 0.5f);
    EXPECT_EQ(list->valueAtFrame(6, 1), 0.5f);
    list->clearRangeOfChannel({5, 100}, 1);
    EXPECT_EQ(list->valueAtFrame(4, 1), 0.5f);
    EXPECT_EQ(list->valueAtFrame(5, 1), 0.0f);
    EXPECT_EQ(list->valueAtFrame(6, 1), 0.5f);

    auto ramp = counting(1, 6);
    ASSERT_TRUE(ramp->setFrames(5));
    ramp->reverseRange({1, 10});
    ramp->invert();
    // Of the ramp 0 to 5, five frames are in use. Reversing from frame 1 gives 0, 4, 3, 2, 1, then
    // the signs flip, and the sixth sample stays 5. The bytes are compared, so the first sample
    // must be a negative zero, which a comparison by value would not tell from 0.
    const float reversed[] = {-0.0f, -4.0f, -3.0f, -2.0f, -1.0f, 5.0f};
    EXPECT_EQ(std::memcmp(ramp->channel(0), reversed, sizeof reversed), 0);
}

TEST(QBLBufferList, StatisticsAndThresholdSearch)
{
    auto list = QBLAudioBufferList::withChannels(2, 16);
    list->setValue(0.5f, 10, 0);
    list->setValue(-0.25f, 11, 0);
    list->setValue(-0.75f, 3, 1);
    EXPECT_EQ(list->maximumOfChannel(0), 0.5f);
    EXPECT_EQ(list->minimum(), -0.75f);
    EXPECT_EQ(list->maximum(), 0.5f);
    EXPECT_EQ(list->magnitude(), 0.75f);
    // Energy is the sum of squares, 0.25 + 0.0625. Without a channel it is the mean over the
    // channels, silent samples adding nothing.
    EXPECT_FLOAT_EQ(list->energyOfChannel(0), 0.3125f);
    EXPECT_FLOAT_EQ(list->energy(), (0.3125f + 0.5625f) / 2);
    // The only sample set in channel 1 is -0.75, so a positive average means that magnitudes are
    // averaged, not signed values.
    EXPECT_FLOAT_EQ(list->averageOfChannel(1), 0.75f / 16);
    EXPECT_FLOAT_EQ(list->rmsOfChannel(0), std::sqrt(0.3125f / 16));
    // Across channels the mean squares are averaged before the root is taken, which differs from
    // averaging the two channels' RMS values.
    EXPECT_FLOAT_EQ(list->rms(), std::sqrt((0.3125f / 16 + 0.5625f / 16) / 2));
    EXPECT_EQ(list->magnitudeOfChannel(2), 0.0f);

    // The lowest-numbered channel with a hit answers, not the earliest frame.
    EXPECT_EQ(list->frameGreaterThanOrEqualToMagnitude(0.2f, false), 10u);
    // Frames 10 and 11 both reach 0.2 in magnitude, and the flag picks the later one.
    EXPECT_EQ(list->frameGreaterThanOrEqualToMagnitude(0.2f, 0, true), 11u);
    // Channel 0 peaks at 0.5, so the search goes on to channel 1 and finds -0.75 by its magnitude.
    EXPECT_EQ(list->frameGreaterThanOrEqualToMagnitude(0.6f, false), 3u);
    EXPECT_EQ(list->frameGreaterThanOrEqualToMagnitude(0.8f, false), QBLAudioBufferList::NotFound);
    // Every sample reaches a threshold of 0, so NotFound can only come from the missing channel 5.
    EXPECT_EQ(list->frameGreaterThanOrEqualToMagnitude(0.0f, 5, false), QBLAudioBufferList::NotFound);
    EXPECT_EQ(QBLAudioBufferList::NotFound, uint64_t(INT64_MAX));
}

TEST(QBLAudioRingBufferList, AddressesSlotsByAbsoluteFrame)
{
    auto ring = QBLAudioRingBufferList::withChannels(2, 1024);
    auto block = counting(2, 512);
    // Frame -100 belongs to slot 924, the remainder taken as non-negative, where C++ % would give
    // -100. Block frames 0 to 99 fill slots 924 to 1023, and frames 100 to 511 go on in slots 0 to
    // 411.
    ring->storeBuffer(*block, -100);
    EXPECT_EQ(ring->valueAtFrame(924, 0), 0.0f);
    EXPECT_EQ(ring->valueAtFrame(1023, 1), 10099.0f);
    EXPECT_EQ(ring->valueAtFrame(0, 0), 100.0f);
    EXPECT_EQ(ring->valueAtFrame(411, 1), 10511.0f);
    EXPECT_EQ(ring->valueAtFrame(412, 0), 0.0f);

    auto out = QBLAudioBufferList::withChannels(2, 512);
    ring->retrieveBuffer(*out, 924);
    for (uint64_t f = 0; f < 512; ++f)
        ASSERT_EQ(out->valueAtFrame(f, 1), float(f + 10000)) << f;
    // Any frame congruent to the slot reads the same, however negative.
    out->clear();
    // Going back a thousand million whole turns ends at slot 924 again, so the same block comes
    // out.
    ring->retrieveBuffer(*out, 924 - 1024 * int64_t(1) * 1000000000);
    EXPECT_EQ(out->valueAtFrame(511, 0), 511.0f);
    out->clear();
    ring->retrieveChannel(1, 0, *out, INT64_MIN);  // INT64_MIN mod 1024 is slot 0
    // Ring channel 1 was read into channel 0. Slot 0 holds block frame 100, so the sample is
    // 10100, and the other output channel stays silent.
    EXPECT_EQ(out->valueAtFrame(0, 0), 10100.0f);
    EXPECT_EQ(out->valueAtFrame(0, 1), 0.0f);

    // Single channels, and the calls that do nothing.
    auto mono = filled(1, 4, 7.0f);
    // Four frames from slot 1022 on fill 1022, 1023, 0 and 1 of ring channel 1; channel 0 is not
    // touched.
    ring->storeChannel(0, *mono, 1, 1022);
    EXPECT_EQ(ring->valueAtFrame(1023, 1), 7.0f);
    EXPECT_EQ(ring->valueAtFrame(1, 1), 7.0f);
    ring->storeBuffer(*mono, 0);  // channel counts differ
    EXPECT_EQ(ring->valueAtFrame(0, 0), 100.0f);
    // With 1025 frames for 1024 slots the block would overwrite its own start, so nothing at all
    // is stored.
    auto tooLong = filled(2, 1025, 9.0f);
    ring->storeBuffer(*tooLong, 0);
    EXPECT_EQ(ring->valueAtFrame(0, 0), 100.0f);

    // A ring whose frames were set to 0 has no slots: refused, no division.
    ASSERT_TRUE(ring->setFrames(0));
    // An empty block is not longer than an empty ring, so the length rule above does not stop
    // these calls. Finding a slot would mean a remainder by 0.
    auto empty = QBLAudioBufferList::withChannels(2, 4);
    ASSERT_TRUE(empty->setFrames(0));
    ring->storeBuffer(*empty, 5);
    ring->retrieveBuffer(*empty, -5);
    ring->retrieveChannel(0, 0, *empty, 3);
    // Setting the frames to 0 discarded nothing, so the old samples are back with the old length.
    ASSERT_TRUE(ring->setFrames(1024));
    EXPECT_EQ(ring->valueAtFrame(0, 0), 100.0f);
}
