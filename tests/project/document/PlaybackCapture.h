#pragma once
// Test support: what a null output device plays, captured cycle by cycle on
// its IO thread together with the conductor's frame at the end of each
// cycle, so a test can find where a start frame sounds; and the capture
// written as WAVE for sox.
//
// The IO thread writes into storage made up front and publishes its counts
// with release stores; the test thread reads only what was published. A
// capture that runs out of room stops capturing (and counts what it lost).

#include "platform/audiodevice/AudioHardwareTypes.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class QBLConductorAudioProcessor;

class PlaybackCapture {
public:
    struct Cycle {
        int64_t end = 0;             // capture frames up to the end of the cycle
        int64_t conductorFrame = 0;  // the conductor's frame after the cycle
        bool running = false;        // the conductor ran at the end of the cycle
    };

    // Captures `device` (a null output device) from now on, at most
    // `capacity` frames; the conductor may be none.
    PlaybackCapture(AudioObjectID device, std::shared_ptr<QBLConductorAudioProcessor> conductor, int64_t capacity);
    ~PlaybackCapture();
    PlaybackCapture(const PlaybackCapture&) = delete;
    PlaybackCapture& operator=(const PlaybackCapture&) = delete;

    // Removes the hook; returns once the IO thread no longer writes.
    void stop();

    // Waits (bounded) until at least `frames` frames are captured.
    bool waitForFrames(int64_t frames, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    int64_t frames() const { return m_frames.load(std::memory_order_acquire); }
    int64_t lostFrames() const { return m_lost.load(std::memory_order_acquire); }
    // The device's channels across its streams, in order.
    uint32_t channels() const { return m_channels.load(std::memory_order_acquire); }
    // Channel `channel` of the captured frames.
    std::vector<float> channel(uint32_t channel) const;
    std::vector<Cycle> cycles() const;

    // The capture frame at which the conductor, running from `startFrame`,
    // rendered that frame: found from the first cycle that ended running
    // past it (which must not jump). -1 when it never got there. What a
    // hinge before the conductor passes on sounds its delay() later.
    int64_t frameOfConductorStart(int64_t startFrame) const;

    // 32-bit float WAVE of frames [first, first + count) (clipped to what
    // was captured).
    bool writeWave(const QString& path, double sampleRate, int64_t first = 0, int64_t count = -1) const;

private:
    void cycle(const AudioBufferList* output);

    AudioObjectID m_device;
    std::shared_ptr<QBLConductorAudioProcessor> m_conductor;
    int64_t m_capacity;
    uint32_t m_width = 0;          // channels kept per frame: the device's at the start
    std::vector<float> m_samples;  // interleaved, m_width per frame
    std::vector<Cycle> m_cycles;
    std::atomic<int64_t> m_frames{0};
    std::atomic<size_t> m_cycleCount{0};
    std::atomic<int64_t> m_lost{0};
    std::atomic<uint32_t> m_channels{0};
    bool m_hooked = false;
};

// sox's `stat` of a WAVE file from `start` seconds on; the value of one of
// its lines ("Maximum amplitude", "RMS     amplitude", ...), NaN when sox
// fails or prints no such line.
double soxStat(const QString& path, double start, const QString& line);
