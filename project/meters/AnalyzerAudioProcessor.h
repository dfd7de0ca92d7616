#pragma once
// The head at the end of an analysis graph: start() pulls a fixed range of
// frames through the graph on the calling thread in 512-frame blocks and
// measures each channel on the way (energy, mean, magnitude, the ten largest
// positive, negative and absolute samples, clipped runs, beats) and, for two
// channels, how often their signs agree. results() reports it all at once.
//
// Locations are signed frames on the analysed time line: the render info's
// sample time plus the sample's index in its block, minus `latency`.
// progress() reads an atomic copy of the sample time from any thread.

#include "project/core/QBLHeadAudioProcessor.h"

#include <QVariantMap>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class Operation;
class QBLAudioBufferList;

class AnalyzerAudioProcessor : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(AnalyzerAudioProcessor)

    static constexpr uint64_t BlockFrames = 512;
    static constexpr int MaximumBeats = 1024;

    bool init(QBLErrorRef* error = nullptr) override;

    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint64_t channels) { m_numberOfChannels = channels; }
    int64_t startFrame() const { return m_startFrame; }
    void setStartFrame(int64_t frame) { m_startFrame = frame; }
    int64_t endFrame() const { return m_endFrame; }
    void setEndFrame(int64_t frame) { m_endFrame = frame; }
    // 0 puts the beat threshold at -6 dBFS, 1 at -60 dBFS.
    float beatDetectionSensitivity() const { return m_beatDetectionSensitivity; }
    void setBeatDetectionSensitivity(float sensitivity) { m_beatDetectionSensitivity = sensitivity; }
    uint64_t latency() const override { return uint64_t(m_latency); }
    void setLatency(int64_t frames) { m_latency = frames; }
    std::shared_ptr<Operation> operation() const { return m_operation.lock(); }
    void setOperation(const std::weak_ptr<Operation>& operation) { m_operation = operation; }

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    // Runs the whole range: true when the end frame was reached; false when
    // a block could not be set up (with the error) or the operation was
    // cancelled (without one).
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;

    float progress() const;
    // Valid after start() and before uninitialize().
    QVariantMap results() const;

private:
    struct TopTen {
        std::array<float, 10> values{};
        std::array<int64_t, 10> locations{};
    };
    struct Accumulator {
        TopTen positive;  // ascending
        TopTen negative;  // descending: index 9 the most negative
        TopTen peaks;     // ascending
        double sumOfSquares = 0;
        double sum = 0;
        double sumOfMagnitudes = 0;
        bool inClip = false;
        int64_t clipStart = 0;
        uint64_t clipLength = 0;
        uint64_t totalClipEvents = 0;
        std::array<int64_t, 10> clipLocations{};
        std::array<uint64_t, 10> clipLengths{};  // ascending
        int beatCount = 0;
        std::array<int64_t, MaximumBeats> beatStarts{};
        std::array<int64_t, MaximumBeats> beatLengths{};
        bool armed = true;
        int64_t pendingRelease = -1;
        bool releasePending = false;
    };

    void measureSample(Accumulator& a, float x, int64_t location) const;

    double m_sampleRate = 0;
    uint64_t m_numberOfChannels = 0;
    int64_t m_startFrame = 0;
    int64_t m_endFrame = 0;
    float m_beatDetectionSensitivity = 0.5f;
    int64_t m_latency = 0;
    std::weak_ptr<Operation> m_operation;

    std::shared_ptr<QBLAudioBufferList> m_buffer;
    std::vector<std::unique_ptr<Accumulator>> m_channels;
    std::vector<float> m_signs;  // scratch for the two sign vectors
    double m_signProductSum = 0;
    float m_beatThreshold = 0;
    float m_releaseThreshold = 0;
    int64_t m_minimumQuiet = 0;
    std::atomic<int64_t> m_sampleTime{0};
};
