#pragma once
// Scrubbing: while enabled, every output channel is rendered by a granular
// scrub engine that moves a source position at the scrub rate and asks for
// source audio around it; the processor pulls those frames from its input
// with its own sample times. While disabled it passes its input through
// (after the engines have faded out).
//
// The render thread only try-locks the enabled lock (a block that finds it
// taken is silent); the rate and the reported location are atomics. Each
// source range is pulled once and shared by every channel's engine, so
// stateful effects upstream run once per range.

#include "project/core/QBLAudioProcessor.h"
#include "project/processors/ScrubberAudioProcessorEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QBLAudioBufferList;
class QBLAudioStreamRenderInfo;

class ScrubberAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(ScrubberAudioProcessor)
    static constexpr uint64_t InputCapacity = 4101;

    ScrubberAudioProcessor();
    ~ScrubberAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Main thread: the owner of the scrub rate calls this whenever the rate
    // changes. The rate is clamped to +-maximumRate (NaN counts as 0);
    // reverse follows the sign of the rate as given.
    void scrubRateDidChange(double rate);

    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    // Switching off makes the engines fade out.
    void setEnabled(bool enabled);
    uint64_t style() const { return m_style; }
    // Reaches the engines with the next setLocation.
    void setStyle(uint64_t style) { m_style = style; }
    double maximumRate() const { return m_maximumRate; }
    // A maximum that is not a finite number is ignored.
    void setMaximumRate(double rate);
    // Ignored while enabled: restarts every engine at the position.
    void setLocation(double seconds);
    // Seconds; 0 without engines.
    double location() const { return m_location.load(std::memory_order_acquire); }
    bool isReverse() const { return m_reverse.load(std::memory_order_relaxed); }

    // Tests.
    const gse__engine* engine(uint64_t channel) const
    {
        return channel < m_engines.size() ? m_engines[channel].get() : nullptr;
    }
    // Blocks rendered silent because the enabled lock was taken.
    uint64_t skippedBlocks() const { return m_skippedBlocks.load(std::memory_order_relaxed); }

    // The engines' source request: frames of `channel` from `first` on.
    void getAudio(uint64_t channel, float* destination, int64_t first, uint64_t frames);

private:
    static int sourceRequest(gse__engine* engine, void* userData, float* destination, int32_t frames, int64_t first);
    double outputRate() const;

    std::atomic<bool> m_enabled{false};
    uint64_t m_style = 1;
    double m_maximumRate = 1.0;
    std::vector<std::unique_ptr<gse__engine>> m_engines;
    bool m_didScrub = false;
    std::shared_ptr<QBLAudioBufferList> m_inputBuffer;
    QBLAudioStreamRenderInfo* m_renderInfo = nullptr;
    std::atomic<bool> m_reverse{false};
    std::mutex m_enabledLock;
    std::atomic<double> m_location{0};
    std::atomic<uint64_t> m_skippedBlocks{0};
    double m_sampleRate = 0;

    // Ranges pulled in the block being rendered, kept until every channel's
    // engine has taken its copy. Requests are at most 2048 frames.
    static constexpr size_t CachedRanges = 16;
    static constexpr uint64_t CachedFrames = 2048;
    struct PulledRange {
        int64_t first = 0;
        uint64_t frames = 0;
        uint64_t order = 0;
        uint64_t takenBy = 0;  // channels that have taken it
        bool used = false;
    };
    PulledRange m_pulled[CachedRanges];
    std::vector<float> m_pulledSamples;        // [range][channel][frame]
    std::vector<std::vector<char>> m_taken;    // [range][channel]
    uint64_t m_pullCount = 0;
};
