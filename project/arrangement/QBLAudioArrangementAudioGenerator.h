#pragma once
// The source of every layer's chain: plays the layer's arrangement, one
// output channel per arrangement channel. Offline pulls render the channels
// directly; realtime pulls copy from three read-ahead windows that filler
// threads render (QBLAudioGeneratorPlaybackWindows), so the device thread
// never reads a file. Look-ahead follows the forward jumps of the render
// info's conductor. The first and last block of a running period can fade.
//
// Threads: the arrangement and the settings change on the main thread. The
// channel list is taken when the generator is initialized, prepared or
// given an arrangement; fillers and offline pulls use that list. The end of
// the content is measured under the channels' locks at every fill and
// published for the render thread.

#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLAudioGeneratorPlaybackWindows.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QBLAudioArrangement;
class QBLAudioArrangementChannel;
class QBLAudioGeneratorFillQueue;

QBL_DECLARE_ERROR(QBLAudioFileArrangerAudioGeneratorError);

class QBLAudioArrangementAudioGeneratorPlaybackBuffer : public QBLAudioGeneratorPlaybackBuffer {
public:
    static std::shared_ptr<QBLAudioArrangementAudioGeneratorPlaybackBuffer> withChannels(uint64_t channels, uint64_t frames)
    {
        return makeBuffer<QBLAudioArrangementAudioGeneratorPlaybackBuffer>(channels, frames);
    }
};

class QBLAudioArrangementAudioGenerator : public QBLAudioGenerator,
                                          private QBLAudioGeneratorPlaybackWindows::Source {
public:
    QBL_CLASS(QBLAudioArrangementAudioGenerator)
    using PlaybackBuffer = QBLAudioArrangementAudioGeneratorPlaybackBuffer;

    QBLAudioArrangementAudioGenerator();
    ~QBLAudioArrangementAudioGenerator() override;
    // A new empty arrangement, windows of 1 s.
    bool init(QBLErrorRef* error = nullptr) override;

    // Code 1 when the arrangement's channel count is not the output's.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    // Main thread, before the transport starts: windows around the frame
    // at seconds x rate (truncated), the one holding it filled on return.
    void prepareForPlaybackFromLocation(double seconds);
    void prepareForPlaybackFromFrame(int64_t frame);
    std::shared_ptr<PlaybackBuffer> playbackBufferForRole(const QString& role) const;
    std::shared_ptr<PlaybackBuffer> playbackBufferForFrame(uint64_t frame) const;
    void asynchronouslyLoadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer);
    void loadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer);

    std::shared_ptr<QBLAudioArrangement> arrangement() const { return m_arrangement; }
    void setArrangement(const std::shared_ptr<QBLAudioArrangement>& arrangement);
    // Seconds; takes effect at the next initialization.
    double playbackBufferLength() const { return m_playbackBufferLength; }
    void setPlaybackBufferLength(double seconds) { m_playbackBufferLength = seconds; }
    bool antiClickOnStart() const { return m_antiClickOnStart.load(std::memory_order_relaxed); }
    void setAntiClickOnStart(bool on) { m_antiClickOnStart.store(on, std::memory_order_relaxed); }
    bool antiClickOnStop() const { return m_antiClickOnStop.load(std::memory_order_relaxed); }
    void setAntiClickOnStop(bool on) { m_antiClickOnStop.store(on, std::memory_order_relaxed); }
    bool lastRunningState() const { return m_windows.lastRunningState(); }

    // The fillers (the shared high-priority threads by default); a queue
    // without threads lets tests fill on command.
    std::shared_ptr<QBLAudioGeneratorFillQueue> filler() const { return m_windows.filler(); }
    void setFiller(std::shared_ptr<QBLAudioGeneratorFillQueue> filler) { m_windows.setFiller(std::move(filler)); }
    // The end of the content in output frames, as last measured.
    int64_t endFrame() const { return m_end.load(std::memory_order_acquire); }
    uint64_t droppedFills() const { return m_windows.droppedFills(); }

private:
    using ChannelList = std::vector<std::shared_ptr<QBLAudioArrangementChannel>>;
    void fillWindow(QBLAudioGeneratorPlaybackBuffer& buffer, int64_t first) override;
    std::shared_ptr<QBLConductorAudioProcessor> lookaheadConductor(QBLConductorAudioProcessor* seen) override;
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> newBuffer(uint64_t channels, uint64_t frames) override;
    void takeChannels();
    std::shared_ptr<const ChannelList> channelList() const;
    // Under the channels' locks.
    int64_t measureEnd(const ChannelList& channels, double rate) const;

    std::shared_ptr<QBLAudioArrangement> m_arrangement;
    double m_playbackBufferLength = 1.0;
    std::atomic<bool> m_antiClickOnStart{false};
    std::atomic<bool> m_antiClickOnStop{false};
    std::atomic<int64_t> m_end{0};
    std::atomic<double> m_rate{0};
    mutable std::mutex m_channelsLock;  // guards the pointer only
    std::shared_ptr<const ChannelList> m_channels;
    QBLAudioGeneratorPlaybackWindows m_windows;
};
