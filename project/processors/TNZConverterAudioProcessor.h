#pragma once
// Converts the sample rate of a pull stream with the library converter
// TNZSRCP<double>: its output runs at the rate of its output connection, and
// it asks its input for audio at inSampleRate. Output blocks of any size are
// filled from a FIFO of converted frames; each refill asks the converter how
// many input frames exactly one block of output needs and pulls that many.
// Render initialization only.

#include "project/processors/QBLConverterAudioProcessor.h"
#include "project/core/QBLAudioProcessor.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

QBL_DECLARE_ERROR(TNZConverterAudioProcessorError);

class QBLAudioBufferList;
class TNZConverterEngine;

class TNZConverterAudioProcessor : public QBLAudioProcessor, public QBLConverterAudioProcessor {
public:
    QBL_CLASS(TNZConverterAudioProcessor)

    TNZConverterAudioProcessor();
    ~TNZConverterAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;

    // 0 means the output rate, filled in at initialization. Refused (false,
    // no error) while initialized.
    double inSampleRate() const override { return m_inSampleRate; }
    bool setInSampleRate(double rate, QBLErrorRef* error = nullptr) override;
    // 0...1, mapped to the converter's qualities 0...4; ignored while
    // initialized.
    float quality() const { return m_quality; }
    void setQuality(float quality);
    // "linearPhase" or "minimumPhase".
    QString filterType() const { return m_filterType; }
    void setFilterType(const QString& filterType) { m_filterType = filterType; }
    // Offline (the jobs): the converter may run through an FFT, which asks
    // for its input in blocks of thousands of frames. Set before
    // initialization.
    bool isOfflineRender() const { return m_offlineRender; }
    void setOfflineRender(bool offline) { m_offlineRender = offline; }
    // Drops the converter's latency from the start of each run.
    bool isLatencyCompensationEnabled() const { return m_latencyCompensationEnabled.load(std::memory_order_relaxed); }
    void setLatencyCompensationEnabled(bool enabled) { m_latencyCompensationEnabled.store(enabled, std::memory_order_relaxed); }

    // Adds "inSampleRate", "quality", "filterType" and
    // "latencyCompensationEnabled".
    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    // The converter's latency in output frames.
    uint64_t latency() const override { return m_latency; }

    // Stopped blocks are silent: the converter holds input it pulled ahead
    // of the stop, which must not sound. With fadesOutOnStop the first
    // stopped block fades out instead (the generator's anti-click on stop)
    // when the rates differ.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    bool fadesOutOnStop() const { return m_fadesOutOnStop.load(std::memory_order_relaxed); }
    void setFadesOutOnStop(bool fades) { m_fadesOutOnStop.store(fades, std::memory_order_relaxed); }

    // The first block since the last initialization or reset that broke the
    // frame contract (longer than the output's maximum frames, another channel
    // count): it rendered silence from that point. None when every block kept
    // it. Built on the caller's thread, never on the render thread.
    QBLErrorRef renderError() const;

private:
    struct Setup {
        double inRate = 0;
        double outRate = 0;
        unsigned maxFrames = 0;
        unsigned channels = 0;
        int quality = 0;
        int filter = 0;
        bool offline = false;
        bool operator==(const Setup&) const = default;
    };

    int qualityCode() const;
    void restart();
    void failRender(QBLAudioBufferList& buffer, uint64_t written, int code);
    void convert(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);

    double m_inSampleRate = 0;
    bool m_offlineRender = false;
    std::unique_ptr<TNZConverterEngine> m_engine;
    float m_quality = 0.5f;
    QString m_filterType;
    std::atomic<bool> m_latencyCompensationEnabled{false};
    bool m_didCompensate = false;
    uint64_t m_latencyCursor = 0;  // output frames dropped so far in this run
    // Output frames converted ahead of the run's first block, from the
    // input before it, dropped before the latency.
    uint64_t m_ahead = 0;
    double m_historyFrames = 0;  // the filter's reach into the past, output frames
    std::shared_ptr<QBLAudioBufferList> m_inputBuffer;
    std::shared_ptr<QBLAudioBufferList> m_renderedBuffer;  // its range: frames still to deliver
    int64_t m_nextRequestSampleTime = INT64_MAX;
    int64_t m_expectedSampleTime = 0;
    std::atomic<bool> m_fadesOutOnStop{false};
    bool m_wasRunning = false;  // render thread and initialization only

    Setup m_setup;
    double m_outSampleRate = 0;
    uint64_t m_latency = 0;
    std::atomic<int> m_renderErrorCode{0};
};
