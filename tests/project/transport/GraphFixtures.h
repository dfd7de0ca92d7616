#pragma once
// Small graphs for the transport tests: a generator whose samples are their
// own sample times, and wiring helpers.

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"

#include <atomic>
#include <chrono>

// Sample k of a block at sample time t holds t + k + 1 while the transport
// runs (so that frame 0 is not silence), 0 while it is stopped.
class TimeGenerator : public QBLAudioProcessor {
public:
    QBL_CLASS(TimeGenerator)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        holding.store(true);
        while (hold.load(std::memory_order_acquire))
            ;
        holding.store(false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros.load());
        while (std::chrono::steady_clock::now() < until)
            ;
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t k = 0; k < buffer.frames(); ++k)
                buffer.channel(c)[k] = info.isRunning() ? float(info.sampleTime() + int64_t(k) + 1) : 0.0f;
        lastRunning.store(info.isRunning());
        lastSampleTime.store(info.sampleTime());
        lastReverse.store(info.isReverse());
        ++renders;
    }
    std::atomic<bool> hold{false};     // a branch that takes too long
    std::atomic<bool> holding{false};  // a render is waiting for `hold` to clear
    std::atomic<int> spinMicros{0};    // a costly branch: each render takes this long
    std::atomic<bool> lastRunning{false};
    std::atomic<int64_t> lastSampleTime{0};
    std::atomic<bool> lastReverse{false};
    std::atomic<int> renders{0};
};

inline std::shared_ptr<QBLAudioConnection> connect(QBLAudioStream& stream, QBLAudioProcessor& up, QBLAudioProcessor& down,
                                                   uint64_t inputBus = 0)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(up.outputBuses().at(0), c);
    stream.connectInputBus(down.inputBuses().at(inputBus), c);
    return c;
}

// A connection below `p` whose downstream end stays open, with a format.
inline std::shared_ptr<QBLAudioConnection> outlet(QBLAudioStream& stream, QBLAudioProcessor& p, double rate,
                                                  uint64_t channels, uint64_t maxFrames)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(p.outputBuses().at(0), c);
    c->setSampleRate(rate);
    c->setNumberOfChannels(channels);
    c->setMaxFrames(maxFrames);
    return c;
}
