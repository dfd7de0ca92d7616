/*
 * Holds planar audio in an AudioBufferList with one single-channel buffer per channel, either
 * allocated here or borrowed from the caller. The base class counts in bytes, and its copies all
 * end in the single-buffer copyRange(), which checks the bounds. The audio class counts in frames,
 * converts them with bytesOf() and adds gain, reversal and statistics. The ring class maps a
 * running frame position onto its slots with forEachPiece() and moves each contiguous piece
 * through the same copies.
 */
#include "project/core/QBLBufferList.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/vector/PlanarStorage.h"
#include "platform/vector/Vector.h"
#include "project/core/QBLLocalizedString.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool fail(QBLErrorRef* error, qint64 code, const char* action)
{
    // Refusals happen on render threads: build the message only when asked.
    if (!error)
        return false;
    return QBLFail<QBLBufferListError>(error, code, QBLLocalizedString(QString::fromLatin1(action)));
}

// Frames to bytes without wrapping: a saturated value fails every bound check.
uint64_t bytesOf(uint64_t frames)
{
    // 512 frames become 2048 bytes; a count above UINT64_MAX / 4 saturates.
    return frames > UINT64_MAX / sizeof(float) ? UINT64_MAX : frames * sizeof(float);
}

_NSLongRange bytesOf(_NSLongRange frames)
{
    return {bytesOf(frames.location), bytesOf(frames.length)};
}

// The part of `range` within 0 to `limit`, computed without overflow.
bool clipTo(_NSLongRange range, uint64_t limit, _NSLongRange* clipped)
{
    // Returning early keeps limit - location above 0 in the next step; *clipped is then not
    // written. {900, 200} within 1000 becomes {900, 100}.
    if (range.location >= limit || range.length == 0)
        return false;
    *clipped = {range.location, std::min(range.length, limit - range.location)};
    return true;
}

// A statistic of channel c; 0 for a channel the list does not have.
float ofChannel(const QBLAudioBufferList& list, uint64_t c, float (*statistic)(const float*, size_t))
{
    const float* data = list.channel(c);
    return data ? statistic(data, list.frames()) : 0.0f;
}

// The mean over the channels of a per-channel statistic; 0 without channels.
float meanOfChannels(const QBLAudioBufferList& list, float (QBLAudioBufferList::*statistic)(uint64_t) const)
{
    float sum = 0.0f;
    for (uint64_t c = 0; c < list.numberOfChannels(); ++c)
        sum += (list.*statistic)(c);
    return list.numberOfChannels() ? sum / static_cast<float>(list.numberOfChannels()) : 0.0f;
}

}  // namespace

// QBLBufferList

std::shared_ptr<QBLBufferList> QBLBufferList::withNumberOfBuffers(uint64_t count, uint64_t capacity, QBLErrorRef* error)
{
    return makeOwning<QBLBufferList>(error, count, capacity);
}

std::shared_ptr<QBLBufferList> QBLBufferList::withBufferList(AudioBufferList* list, QBLErrorRef* error)
{
    std::shared_ptr<QBLBufferList> result(new QBLBufferList);
    if (!result->initWithBufferList(list, error))
        return nullptr;
    return result;
}

// The members are set only after both allocations have succeeded, so a failed call leaves them
// untouched.
bool QBLBufferList::initWithNumberOfBuffers(uint64_t count, uint64_t capacity, QBLErrorRef* error)
{
    if (count == 0)
        return fail(error, 1, "QBLBufferList_action_create");
    if (capacity == 0)
        return fail(error, 2, "QBLBufferList_action_create");
    // The platform record holds 32-bit counts and sizes.
    if (count > UINT32_MAX)
        return fail(error, 3, "QBLBufferList_action_create");
    // A spare record past the last holds the buffers' block.
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, AudioBufferListSize(uint32_t(count)) + sizeof(AudioBuffer)));
    if (!list)
        return fail(error, 3, "QBLBufferList_action_create");
    // The buffers in one block, laid out the same way in every run.
    const PlanarBlock block = capacity <= UINT32_MAX ? allocatePlanar(count, capacity) : PlanarBlock{};
    // Reached for a failed allocation and for a capacity that does not fit the 32-bit
    // mDataByteSize. The list is freed here because m_list does not hold it yet.
    if (!block.block) {
        std::free(list);
        return fail(error, 4, "QBLBufferList_action_create");
    }
    list->mNumberBuffers = uint32_t(count);
    // Buffer i starts i strides after block.first. That need not be the address to free, so
    // block.block is kept separately.
    for (uint64_t i = 0; i < count; ++i)
        list->mBuffers[i] = {1, uint32_t(capacity), block.first + size_t(i) * block.stride};
    // mNumberBuffers does not count this record, so loops over the buffers do not meet it; the
    // destructor reads it.
    list->mBuffers[count] = {0, 0, block.block};
    m_list = list;
    m_capacity = capacity;
    m_freeWhenDone = true;
    return true;
}

// Borrows the list: the caller keeps ownership and must keep the list and its data alive while
// this object uses them. Codes 5 to 10 tell the refusals apart.
bool QBLBufferList::initWithBufferList(AudioBufferList* list, QBLErrorRef* error)
{
    if (!list)
        return fail(error, 5, "QBLBufferList_action_create");
    if (list->mNumberBuffers == 0)
        return fail(error, 6, "QBLBufferList_action_create");
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        const AudioBuffer& b = list->mBuffers[i];
        if (b.mNumberChannels != 1)
            return fail(error, 7, "QBLBufferList_action_create");
        // Comparing each buffer with the one before makes all sizes equal, so buffer 0 can stand
        // for the rest in the zero check and as the capacity.
        if (i > 0 && b.mDataByteSize != list->mBuffers[i - 1].mDataByteSize)
            return fail(error, 8, "QBLBufferList_action_create");
        if (!b.mData)
            return fail(error, 9, "QBLBufferList_action_create");
    }
    if (list->mBuffers[0].mDataByteSize == 0)
        return fail(error, 10, "QBLBufferList_action_create");
    m_list = list;
    m_capacity = list->mBuffers[0].mDataByteSize;
    m_freeWhenDone = false;
    return true;
}

QBLBufferList::~QBLBufferList()
{
    // A borrowed list has no spare record, so reading one past its last buffer would leave its
    // memory.
    if (!m_freeWhenDone || !m_list)
        return;
    // The block's address is stored inside the list, so the block must be freed first.
    // mNumberBuffers must still be the count used at allocation, or the wrong record is read.
    std::free(m_list->mBuffers[m_list->mNumberBuffers].mData);  // the buffers' block
    std::free(m_list);
}

// Overridden below so that copy() yields an object of the receiver's class. The result has no list
// until it is initialized.
std::shared_ptr<QBLBufferList> QBLBufferList::newEmpty() const
{
    return std::shared_ptr<QBLBufferList>(new QBLBufferList);
}

std::shared_ptr<QBLBufferList> QBLBufferList::copy(QBLErrorRef* error) const
{
    std::shared_ptr<QBLBufferList> result = newEmpty();
    // Allocates the receiver's whole capacity, so the copy owns its memory even when the receiver
    // only borrows.
    if (!result->initWithNumberOfBuffers(numberOfBuffers(), m_capacity, error))
        return nullptr;
    // The copy stays full; bytes past the receiver's length stay zero.
    if (!result->copyRange({0, length()}, *this, 0, error))
        return nullptr;
    result->m_range = m_range;
    return result;
}

QString QBLBufferList::description() const
{
    return cocoaFormat(QStringLiteral("QBLBufferList: %d buffers, length = %d, maxLength = %lu"),
                       qulonglong(numberOfBuffers()), qulonglong(length()), qulonglong(m_capacity));
}

bool QBLBufferList::failSetLength(QBLErrorRef* error) const
{
    return fail(error, 17, "QBLBufferList_action_setLength");
}

void QBLBufferList::clear()
{
    for (uint64_t i = 0; i < numberOfBuffers(); ++i)
        clearBufferAtIndex(i);
}

void QBLBufferList::clearBufferAtIndex(uint64_t index)
{
    // Zeroes length() bytes, not the whole capacity.
    if (index < numberOfBuffers() && m_list->mBuffers[index].mData)
        std::memset(m_list->mBuffers[index].mData, 0, length());
}

// The range is in bytes here; the audio class has a version that counts frames.
void QBLBufferList::clearRange(_NSLongRange range)
{
    for (uint64_t i = 0; i < numberOfBuffers(); ++i)
        clearRangeOfBufferAtIndex(range, i);
}

// A range that runs past the length is cut to fit, whereas copyRange() refuses it.
void QBLBufferList::clearRangeOfBufferAtIndex(_NSLongRange range, uint64_t index)
{
    _NSLongRange r;
    char* data = static_cast<char*>(bufferAtIndex(index));
    if (data && clipTo(range, length(), &r))
        std::memset(data + r.location, 0, r.length);
}

// Nothing is written until every check has passed: the two indexes, the room in the destination,
// the room in the source and the source's data. Codes 13 to 17 follow that order.
bool QBLBufferList::copyRange(_NSLongRange range, uint64_t sourceIndex, const QBLBufferList& source,
                              uint64_t position, uint64_t destinationIndex, QBLErrorRef* error)
{
    static const char* const action = "QBLBufferList_action_copyBuffers";
    if (destinationIndex >= numberOfBuffers())
        return fail(error, 13, action);
    if (sourceIndex >= source.numberOfBuffers())
        return fail(error, 14, action);
    // Compares by subtraction because a sum could overflow. With a length of 1000 and a range of
    // 300 bytes, position may be at most 700. The first test must stay first, or the subtraction
    // could wrap.
    if (range.length > length() || position > length() - range.length)
        return fail(error, 15, action);
    if (range.length > source.length() || range.location > source.length() - range.length)
        return fail(error, 16, action);
    const void* from = source.m_list->mBuffers[sourceIndex].mData;
    if (!from)
        return fail(error, 17, action);
    // memmove, since the ranges may overlap when a list copies within itself.
    if (range.length)
        std::memmove(static_cast<char*>(m_list->mBuffers[destinationIndex].mData) + position,
                     static_cast<const char*>(from) + range.location, range.length);
    return true;
}

bool QBLBufferList::copyRange(_NSLongRange range, const QBLBufferList& source, uint64_t position, QBLErrorRef* error)
{
    if (source.numberOfBuffers() != numberOfBuffers())
        return fail(error, 11, "QBLBufferList_action_copyRange");
    // Range and position are the same for every buffer, so a bad bound is refused at buffer 0,
    // before anything is written.
    for (uint64_t i = 0; i < numberOfBuffers(); ++i)
        if (!copyRange(range, i, source, position, i, error))
            return false;
    return true;
}

bool QBLBufferList::copyBufferAtIndex(uint64_t sourceIndex, const QBLBufferList& source, uint64_t destinationIndex,
                                      QBLErrorRef* error)
{
    if (source.length() != length())
        return fail(error, 12, "QBLBufferList_action_copyBuffer");
    return copyRange({0, length()}, sourceIndex, source, 0, destinationIndex, error);
}

bool QBLBufferList::copyBufferList(const QBLBufferList& source, QBLErrorRef* error)
{
    // Tested here as well as in copyRange(), so that lists differing in both count and length
    // report 11 and not 12.
    if (source.numberOfBuffers() != numberOfBuffers())
        return fail(error, 11, "QBLBufferList_action_copyRange");
    if (source.length() != length())
        return fail(error, 12, "QBLBufferList_action_copyBuffer");
    return copyRange({0, length()}, source, 0, error);
}

// QBLAudioBufferList

std::shared_ptr<QBLAudioBufferList> QBLAudioBufferList::withChannels(uint64_t channels, uint64_t frameCapacity,
                                                                     QBLErrorRef* error)
{
    std::shared_ptr<QBLAudioBufferList> list(new QBLAudioBufferList);
    if (!list->initWithChannels(channels, frameCapacity, error))
        return nullptr;
    return list;
}

std::shared_ptr<QBLBufferList> QBLAudioBufferList::newEmpty() const
{
    return std::shared_ptr<QBLBufferList>(new QBLAudioBufferList);
}

float QBLAudioBufferList::valueAtFrame(uint64_t frame, uint64_t c) const
{
    const float* data = channel(c);
    // The limit is the capacity, not frames(), so samples beyond the current length can still be
    // read; outside it the result is 0.
    return data && frame < frameCapacity() ? data[frame] : 0.0f;
}

void QBLAudioBufferList::setValue(float value, uint64_t frame, uint64_t c)
{
    float* data = channel(c);
    // Same limit as valueAtFrame(); a write outside it is dropped.
    if (data && frame < frameCapacity())
        data[frame] = value;
}

bool QBLAudioBufferList::clip(_NSLongRange range, _NSLongRange* clipped) const
{
    return clipTo(range, frames(), clipped);
}

void QBLAudioBufferList::clearRange(_NSLongRange range)
{
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        clearRangeOfChannel(range, c);
}

void QBLAudioBufferList::clearRangeOfChannel(_NSLongRange range, uint64_t c)
{
    _NSLongRange r;
    float* data = channel(c);
    if (data && clip(range, &r))
        Vector::clear(data + r.location, r.length);
}

// Saturated byte counts make an oversized range fail in copyRange() instead of wrapping round to a
// small one that would pass.
bool QBLAudioBufferList::copyFrames(_NSLongRange frames, const QBLAudioBufferList& source, uint64_t position,
                                    QBLErrorRef* error)
{
    return copyRange(bytesOf(frames), source, bytesOf(position), error);
}

bool QBLAudioBufferList::copyChannel(uint64_t sourceChannel, const QBLAudioBufferList& source,
                                     uint64_t destinationChannel, QBLErrorRef* error)
{
    return copyBufferAtIndex(sourceChannel, source, destinationChannel, error);
}

bool QBLAudioBufferList::copyFrames(_NSLongRange frames, uint64_t sourceChannel, const QBLAudioBufferList& source,
                                    uint64_t position, uint64_t destinationChannel, QBLErrorRef* error)
{
    return copyRange(bytesOf(frames), sourceChannel, source, bytesOf(position), destinationChannel, error);
}

// Adds only what both lists have and leaves the rest of this one alone: mixing 256 mono frames
// into 512 stereo frames changes the first 256 of channel 0. It has no failing case, so the error
// is not used.
bool QBLAudioBufferList::mixAudioBufferList(const QBLAudioBufferList& other, QBLErrorRef*)
{
    const uint64_t channels = std::min(numberOfChannels(), other.numberOfChannels());
    const uint64_t n = std::min(frames(), other.frames());
    for (uint64_t c = 0; c < channels; ++c) {
        float* d = channel(c);
        const float* s = other.channel(c);
        if (d && s)
            Vector::add(d, s, d, n);
    }
    return true;
}

void QBLAudioBufferList::scale(float gain, uint64_t c, _NSLongRange range)
{
    _NSLongRange r;
    float* data = channel(c);
    if (data && clip(range, &r))
        Vector::scale(data + r.location, gain, data + r.location, r.length);
}

void QBLAudioBufferList::scale(float gain)
{
    scale(gain, _NSLongRange{0, frames()});
}

void QBLAudioBufferList::scale(float gain, _NSLongRange range)
{
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        scale(gain, c, range);
}

void QBLAudioBufferList::scale(float gain, uint64_t c)
{
    scale(gain, c, _NSLongRange{0, frames()});
}

void QBLAudioBufferList::scaleWithRampStart(float start, float end, uint64_t c, _NSLongRange range)
{
    if (start == end) {
        scale(start, c, range);
        return;
    }
    _NSLongRange r;
    float* data = channel(c);
    if (!data || !clip(range, &r))
        return;
    // Dividing by the length stops the ramp one step short of end: 0 to 1 over 4 frames gives 0,
    // 0.25, 0.5 and 0.75, so a following ramp can start at 1 without repeating a gain. The clipped
    // length is used, which clip() guarantees is not 0, so a range cut at the end of the list
    // still ramps the whole way in fewer frames.
    const float step = (end - start) / static_cast<float>(r.length);
    // The gain is computed per sample: no temporary, however long the range.
    Vector::multiplyRamp(data + r.location, start, step, data + r.location, r.length);
}

void QBLAudioBufferList::scaleWithRampStart(float start, float end)
{
    scaleWithRampStart(start, end, _NSLongRange{0, frames()});
}

void QBLAudioBufferList::scaleWithRampStart(float start, float end, _NSLongRange range)
{
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        scaleWithRampStart(start, end, c, range);
}

void QBLAudioBufferList::invert()
{
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        if (float* data = channel(c))
            Vector::negate(data, data, frames());
}

// The range is cut before it is mirrored: {2, 10} on 6 frames reverses frames 2 to 5.
void QBLAudioBufferList::reverseChannel(uint64_t c, _NSLongRange range)
{
    _NSLongRange r;
    float* data = channel(c);
    if (data && clip(range, &r))
        Vector::reverse(data + r.location, r.length);
}

void QBLAudioBufferList::reverseRange(_NSLongRange range)
{
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        reverseChannel(c, range);
}

void QBLAudioBufferList::reverse()
{
    reverseRange({0, frames()});
}

float QBLAudioBufferList::maximumOfChannel(uint64_t c) const
{
    return ofChannel(*this, c, Vector::maximum);
}

float QBLAudioBufferList::minimumOfChannel(uint64_t c) const
{
    return ofChannel(*this, c, Vector::minimum);
}

float QBLAudioBufferList::magnitudeOfChannel(uint64_t c) const
{
    return ofChannel(*this, c, Vector::maximumMagnitude);
}

float QBLAudioBufferList::rmsOfChannel(uint64_t c) const
{
    return ofChannel(*this, c, Vector::rms);
}

float QBLAudioBufferList::averageOfChannel(uint64_t c) const
{
    return ofChannel(*this, c, Vector::meanMagnitude);
}

float QBLAudioBufferList::energyOfChannel(uint64_t c) const
{
    return ofChannel(*this, c, Vector::sumOfSquares);
}

float QBLAudioBufferList::maximum() const
{
    // The start value loses to any number, and it is the result when there are no channels.
    // std::max keeps m when the other value is NaN, so such a channel is passed over.
    float m = -std::numeric_limits<float>::infinity();
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        m = std::max(m, maximumOfChannel(c));
    return m;
}

float QBLAudioBufferList::minimum() const
{
    // Mirrors maximum(): plus infinity without channels.
    float m = std::numeric_limits<float>::infinity();
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        m = std::min(m, minimumOfChannel(c));
    return m;
}

float QBLAudioBufferList::magnitude() const
{
    float m = 0.0f;
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        m = std::max(m, magnitudeOfChannel(c));
    return m;
}

// Averages the squares, not the channel values: 0.3 and 0.4 give sqrt((0.09 + 0.16) / 2), about
// 0.354. Equal weights are right because the channels have the same number of frames.
float QBLAudioBufferList::rms() const
{
    float sumOfSquares = 0.0f;
    for (uint64_t c = 0; c < numberOfChannels(); ++c) {
        const float r = rmsOfChannel(c);
        sumOfSquares += r * r;
    }
    return numberOfChannels() ? std::sqrt(sumOfSquares / static_cast<float>(numberOfChannels())) : 0.0f;
}

float QBLAudioBufferList::average() const
{
    return meanOfChannels(*this, &QBLAudioBufferList::averageOfChannel);
}

// The mean of the channels' sums of squares, not their total: 2 and 4 give 3.
float QBLAudioBufferList::energy() const
{
    return meanOfChannels(*this, &QBLAudioBufferList::energyOfChannel);
}

uint64_t QBLAudioBufferList::frameGreaterThanOrEqualToMagnitude(float m, uint64_t c, bool backwards) const
{
    const float* data = channel(c);
    // Comparing with the channel's peak first spares a scan that could find nothing.
    if (!data || m > magnitudeOfChannel(c))
        return NotFound;
    const uint64_t n = frames();
    // A NaN compares false and never matches.
    if (backwards) {
        // Tests before it decrements, so i runs from n - 1 down to 0 and the unsigned count is
        // safe for n = 0 too.
        for (uint64_t i = n; i-- > 0;)
            if (std::fabs(data[i]) >= m)
                return i;
    } else {
        for (uint64_t i = 0; i < n; ++i)
            if (std::fabs(data[i]) >= m)
                return i;
    }
    return NotFound;
}

// The lowest channel with a match decides, not the earliest frame: matches at 500 in channel 0 and
// at 20 in channel 1 return 500.
uint64_t QBLAudioBufferList::frameGreaterThanOrEqualToMagnitude(float m, bool backwards) const
{
    for (uint64_t c = 0; c < numberOfChannels(); ++c) {
        const uint64_t frame = frameGreaterThanOrEqualToMagnitude(m, c, backwards);
        if (frame != NotFound)
            return frame;
    }
    return NotFound;
}

// QBLAudioRingBufferList

std::shared_ptr<QBLAudioRingBufferList> QBLAudioRingBufferList::withChannels(uint64_t channels, uint64_t frameCapacity,
                                                                             QBLErrorRef* error)
{
    std::shared_ptr<QBLAudioRingBufferList> list(new QBLAudioRingBufferList);
    if (!list->initWithChannels(channels, frameCapacity, error))
        return nullptr;
    return list;
}

std::shared_ptr<QBLBufferList> QBLAudioRingBufferList::newEmpty() const
{
    return std::shared_ptr<QBLBufferList>(new QBLAudioRingBufferList);
}

// Cuts n frames from timeline position `frame` into runs that do not cross the ring's end, and
// calls copy(offset, slot, count) for each. Since n may not exceed the ring, there are at most
// two. In a ring of 1000, 300 frames from 2900 become (0, 900, 100) and (100, 0, 200). A longer
// request copies nothing at all.
template <class Copy>
void QBLAudioRingBufferList::forEachPiece(uint64_t n, int64_t frame, Copy copy) const
{
    const uint64_t ring = frames();
    // A ring of no frames has no slots.
    if (ring == 0 || n > ring)
        return;
    // The remainder takes the sign of the dividend, so a position before 0 needs the correction:
    // -100 in a ring of 1000 gives -100 and then slot 900.
    const int64_t remainder = frame % int64_t(ring);
    uint64_t slot = uint64_t(remainder < 0 ? remainder + int64_t(ring) : remainder);
    uint64_t done = 0;
    // For n = 0 the body runs once with a count of 0, which the copies accept.
    do {
        const uint64_t k = std::min(n - done, ring - slot);
        copy(done, slot, k);
        done += k;
        slot += k;
        if (slot == ring)
            slot = 0;
    } while (done < n);
}

// Overwrites the frames stored one ring length earlier. Lists with a different channel count are
// ignored without an error.
void QBLAudioRingBufferList::storeBuffer(const QBLAudioBufferList& list, int64_t frame)
{
    if (list.numberOfChannels() != numberOfChannels())
        return;
    // position counts within the list and slot within the ring; storing writes at slot, and the
    // retrieving methods swap the two.
    forEachPiece(list.frames(), frame, [&](uint64_t position, uint64_t slot, uint64_t k) {
        copyFrames({position, k}, list, slot);
    });
}

// Nothing here checks that the wanted frames are still held. In a ring of 1000 filled up to frame
// 5000, asking for 3900 returns frame 4900, which shares its slot.
void QBLAudioRingBufferList::retrieveBuffer(QBLAudioBufferList& list, int64_t frame) const
{
    if (list.numberOfChannels() != numberOfChannels())
        return;
    forEachPiece(list.frames(), frame, [&](uint64_t position, uint64_t slot, uint64_t k) {
        list.copyFrames({slot, k}, *this, position);
    });
}

// The channel counts may differ here, as a single channel moves. A bad index is refused in
// copyRange(), and that result is not passed on.
void QBLAudioRingBufferList::storeChannel(uint64_t c, const QBLAudioBufferList& list, uint64_t toChannel, int64_t frame)
{
    forEachPiece(list.frames(), frame, [&](uint64_t position, uint64_t slot, uint64_t k) {
        copyFrames({position, k}, c, list, slot, toChannel);
    });
}

// c is the ring's channel and toChannel the list's, the reverse of storeChannel().
void QBLAudioRingBufferList::retrieveChannel(uint64_t c, uint64_t toChannel, QBLAudioBufferList& list, int64_t frame) const
{
    forEachPiece(list.frames(), frame, [&](uint64_t position, uint64_t slot, uint64_t k) {
        list.copyFrames({slot, k}, c, *this, position, toChannel);
    });
}
