#pragma once
// Buffer lists: the unit in which audio moves through the system. A
// QBLBufferList is a list of equally sized byte buffers, one per channel, in
// the platform's AudioBufferList layout; QBLAudioBufferList sees them as
// non-interleaved float channels counted in frames; QBLAudioRingBufferList is
// a float ring addressed by absolute frame.
//
// Only creation, length changes and copies report errors; every other
// operation clips its range to the frames in use and does nothing on an
// invalid channel. Nothing after creation allocates, so every operation may
// run on the render thread. A list is used by one thread at a time.

#include "platform/vector/AudioBufferList.h"
#include "project/core/QBLError.h"
#include "project/core/QBLRanges.h"

#include <QString>

#include <cstdint>
#include <memory>

QBL_DECLARE_ERROR(QBLBufferListError);

class QBLBufferList {
public:
    // `count` zero-filled buffers of `capacity` bytes, owned; full (length =
    // capacity). Null and an error on failure (codes 1 to 4).
    static std::shared_ptr<QBLBufferList> withNumberOfBuffers(uint64_t count, uint64_t capacity, QBLErrorRef* error = nullptr);
    // Wraps a list the caller owns and keeps alive (codes 5 to 10).
    static std::shared_ptr<QBLBufferList> withBufferList(AudioBufferList* list, QBLErrorRef* error = nullptr);

    virtual ~QBLBufferList();
    QBLBufferList(const QBLBufferList&) = delete;
    QBLBufferList& operator=(const QBLBufferList&) = delete;

    // A new owning list of the receiver's class with the same buffer count
    // and capacity, the receiver's length copied to position 0, full length
    // and the range tag kept.
    std::shared_ptr<QBLBufferList> copy(QBLErrorRef* error = nullptr) const;

    QString description() const;

    uint64_t numberOfBuffers() const { return m_list ? m_list->mNumberBuffers : 0; }
    uint64_t capacity() const { return m_capacity; }
    uint64_t length() const { return m_list ? m_list->mBuffers[0].mDataByteSize : 0; }
    bool freeWhenDone() const { return m_freeWhenDone; }
    AudioBufferList* audioBufferList() const { return m_list; }
    _NSLongRange range() const { return m_range; }
    void setRange(_NSLongRange range) { m_range = range; }

    // Null at or past the buffer count. Inline, as are the length changes:
    // every processor calls them on every block.
    void* bufferAtIndex(uint64_t index) const { return index < numberOfBuffers() ? m_list->mBuffers[index].mData : nullptr; }
    // Fails with 17 above the capacity, leaving the length unchanged.
    bool setLength(uint64_t bytes, QBLErrorRef* error = nullptr)
    {
        if (bytes > m_capacity) [[unlikely]]
            return failSetLength(error);
        for (uint32_t i = 0; i < m_list->mNumberBuffers; ++i)
            m_list->mBuffers[i].mDataByteSize = uint32_t(bytes);
        return true;
    }

    void clear();
    void clearBufferAtIndex(uint64_t index);
    // Byte range here; frame range in QBLAudioBufferList.
    virtual void clearRange(_NSLongRange range);
    void clearRangeOfBufferAtIndex(_NSLongRange range, uint64_t index);

    // The primitive copy, checked in this order: destination index (13),
    // source index (14), destination length (15), source length (16), source
    // data (17). Lengths are unchanged: copies never grow a list.
    bool copyRange(_NSLongRange range, uint64_t sourceIndex, const QBLBufferList& source, uint64_t position,
                   uint64_t destinationIndex, QBLErrorRef* error = nullptr);
    // Every buffer i to buffer i (11 on differing counts); stops at the first
    // failure, earlier buffers stay copied.
    bool copyRange(_NSLongRange range, const QBLBufferList& source, uint64_t position, QBLErrorRef* error = nullptr);
    // One whole buffer to position 0 (12 on differing lengths).
    bool copyBufferAtIndex(uint64_t sourceIndex, const QBLBufferList& source, uint64_t destinationIndex,
                           QBLErrorRef* error = nullptr);
    bool copyBufferList(const QBLBufferList& source, QBLErrorRef* error = nullptr);

protected:
    QBLBufferList() = default;
    bool initWithNumberOfBuffers(uint64_t count, uint64_t capacity, QBLErrorRef* error);
    bool initWithBufferList(AudioBufferList* list, QBLErrorRef* error);
    // An empty object of the receiver's class, for copy(); subclasses that
    // can be copied override it.
    virtual std::shared_ptr<QBLBufferList> newEmpty() const;

    template <class T, class... Args>
    static std::shared_ptr<T> makeOwning(QBLErrorRef* error, Args... args)
    {
        std::shared_ptr<T> list(new T);
        if (!list->initWithNumberOfBuffers(args..., error))
            return nullptr;
        return list;
    }

private:
    bool failSetLength(QBLErrorRef* error) const;

    AudioBufferList* m_list = nullptr;
    uint64_t m_capacity = 0;
    bool m_freeWhenDone = false;
    _NSLongRange m_range;
};

class QBLAudioBufferList : public QBLBufferList {
public:
    // A full, silent list of `channels` channels of `frameCapacity` floats.
    static std::shared_ptr<QBLAudioBufferList> withChannels(uint64_t channels, uint64_t frameCapacity,
                                                            QBLErrorRef* error = nullptr);

    uint64_t numberOfChannels() const { return numberOfBuffers(); }
    uint64_t frames() const { return length() / sizeof(float); }
    uint64_t frameCapacity() const { return capacity() / sizeof(float); }
    // Frames beyond what bytes can count saturate, and fail.
    bool setFrames(uint64_t frames, QBLErrorRef* error = nullptr)
    {
        return setLength(frames > UINT64_MAX / sizeof(float) ? UINT64_MAX : frames * sizeof(float), error);
    }

    // Null when out of range.
    float* channel(uint64_t channel) const { return static_cast<float*>(bufferAtIndex(channel)); }
    // Bounded by the capacity, not the frames in use; 0 (or nothing) outside.
    float valueAtFrame(uint64_t frame, uint64_t channel = 0) const;
    void setValue(float value, uint64_t frame, uint64_t channel = 0);

    void clearChannel(uint64_t channel) { clearBufferAtIndex(channel); }
    void clearRange(_NSLongRange frames) override;
    void clearRangeOfChannel(_NSLongRange frames, uint64_t channel);

    bool copyFrames(_NSLongRange frames, const QBLAudioBufferList& source, uint64_t position,
                    QBLErrorRef* error = nullptr);
    bool copyChannel(uint64_t sourceChannel, const QBLAudioBufferList& source, uint64_t destinationChannel,
                     QBLErrorRef* error = nullptr);
    bool copyFrames(_NSLongRange frames, uint64_t sourceChannel, const QBLAudioBufferList& source, uint64_t position,
                    uint64_t destinationChannel, QBLErrorRef* error = nullptr);

    // Adds the common channels over the common frames; always succeeds.
    bool mixAudioBufferList(const QBLAudioBufferList& other, QBLErrorRef* error = nullptr);

    void scale(float gain, uint64_t channel, _NSLongRange range);
    void scale(float gain);
    void scale(float gain, _NSLongRange range);
    void scale(float gain, uint64_t channel);
    // Gains start, start + step, ... with step = (end - start) / N: the last
    // gain is end - step.
    void scaleWithRampStart(float start, float end, uint64_t channel, _NSLongRange range);
    void scaleWithRampStart(float start, float end);
    void scaleWithRampStart(float start, float end, _NSLongRange range);
    void fadeIn() { scaleWithRampStart(0.0f, 1.0f); }
    void fadeOut() { scaleWithRampStart(1.0f, 0.0f); }
    void invert();
    void reverseChannel(uint64_t channel, _NSLongRange range);
    void reverseRange(_NSLongRange range);
    void reverse();

    // Over the frames in use; 0 for a channel out of range.
    float maximumOfChannel(uint64_t channel) const;
    float minimumOfChannel(uint64_t channel) const;
    float magnitudeOfChannel(uint64_t channel) const;
    float rmsOfChannel(uint64_t channel) const;
    float averageOfChannel(uint64_t channel) const;
    float energyOfChannel(uint64_t channel) const;
    float maximum() const;
    float minimum() const;
    float magnitude() const;
    float rms() const;
    float average() const;
    float energy() const;

    static constexpr uint64_t NotFound = uint64_t(INT64_MAX);
    // First frame (last when backwards) whose magnitude is at least m;
    // NotFound when none. The whole-list form answers the lowest-numbered
    // channel that has a hit.
    uint64_t frameGreaterThanOrEqualToMagnitude(float m, uint64_t channel, bool backwards) const;
    uint64_t frameGreaterThanOrEqualToMagnitude(float m, bool backwards) const;

protected:
    QBLAudioBufferList() = default;
    friend class QBLBufferList;
    std::shared_ptr<QBLBufferList> newEmpty() const override;
    bool initWithChannels(uint64_t channels, uint64_t frameCapacity, QBLErrorRef* error)
    {
        return initWithNumberOfBuffers(channels, frameCapacity > UINT64_MAX / sizeof(float) ? UINT64_MAX : frameCapacity * sizeof(float), error);
    }
    // The frames of `range` that lie within 0 to frames; false when none.
    bool clip(_NSLongRange range, _NSLongRange* clipped) const;
};

// A ring of R = frames() frames addressed by absolute (signed) frame: frame f
// lives in slot f mod R. Nothing is done for lists longer than the ring, for
// differing channel counts in the whole-list forms, or for a ring of length 0.
class QBLAudioRingBufferList : public QBLAudioBufferList {
public:
    static std::shared_ptr<QBLAudioRingBufferList> withChannels(uint64_t channels, uint64_t frameCapacity,
                                                                QBLErrorRef* error = nullptr);

    void storeBuffer(const QBLAudioBufferList& list, int64_t frame);
    void retrieveBuffer(QBLAudioBufferList& list, int64_t frame) const;
    void storeChannel(uint64_t channel, const QBLAudioBufferList& list, uint64_t toChannel, int64_t frame);
    void retrieveChannel(uint64_t channel, uint64_t toChannel, QBLAudioBufferList& list, int64_t frame) const;

protected:
    QBLAudioRingBufferList() = default;
    friend class QBLBufferList;
    std::shared_ptr<QBLBufferList> newEmpty() const override;

private:
    // Calls copy(listPosition, ringSlot, frames) for each of the (at most two)
    // pieces of n frames starting at `frame`.
    template <class Copy>
    void forEachPiece(uint64_t n, int64_t frame, Copy copy) const;
};
